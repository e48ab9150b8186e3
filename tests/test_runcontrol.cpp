// A mailing run against a stand-in window and a recording mail component: the
// address list, the order of steps, the reports, a run that never dies halfway,
// and the delivery record that lets an interrupted run go on where it stopped.

#include "fakerunwindow.h"
#include "filefaults.h"
#include "lists/unsubscribe.h"
#include "mailing/deliveryrecord.h"
#include "mailing/runcontrol.h"
#include "mailing/runtexts.h"
#include "mailing/sendlog.h"
#include "mailing/throughput.h"
#include "recordfiles.h"
#include "recordingmail.h"
#include "scratchuserstore.h"
#include "smtp/mailingmark.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

const QString& kReading = RunText::kReading;
const QString& kWait = RunText::kWaiting;
const QString& kDone = RunText::kFinished;
// The last word of a real mailing: what it did, and the name of its record, whatever
// the minute made it.
QString Done(const QString& counts)
{
    return QStringLiteral("Fertig: %1. Versandprotokoll: <Protokoll>").arg(counts);
}
const QString& kNoAddress = RunText::kNoAddress;

QString Serving(int i, int n, const QString& address, bool test = false)
{
    return RunText::Serving(i, n, address, test);
}

// One report box as "address:style".
QString Reported(const QString& address, int style)
{
    return address + QLatin1Char(':') + QString::number(style);
}

class FakeWindow : public FakeRunWindow
{
public:
    bool throwOnRead = false;

    MessageInputs ReadMessageInputs() const override
    {
        if (throwOnRead)
            throw std::runtime_error("Fenster nicht lesbar");
        return inputs;
    }
};

const QTimer& SendTimer(const MailingRun& run)
{
    return *run.findChild<QTimer*>(QStringLiteral("SendTimer"));
}

// The record of the newest run over the window's address file; empty without one.
QString RecordPathOf(const FakeWindow& window)
{
    const std::optional<FoundRecord> found = FindNewestRecord(window.addressFile);
    return found ? found->path : QString();
}

// The window's status texts with the record's file name put as "<Protokoll>".
QStringList Statuses(const FakeWindow& window)
{
    QStringList statuses = window.statuses;
    const QString name = QFileInfo(RecordPathOf(window)).fileName();
    if (!name.isEmpty())
        statuses.replaceInStrings(name, QStringLiteral("<Protokoll>"));
    return statuses;
}

// Per recipient a result: a@… accepted, anything with "greylist" refused for now,
// "unknown" an unknown outcome, "fail" refused for good, "broken" failed without a
// reply.
SubmissionResult ResultFor(const QString& recipient)
{
    if (recipient.contains(QLatin1String("greylist")))
        return RecordingMail::Refused(SmtpStage::Rcpt,
                                      QStringLiteral("450 4.2.0 Greylisted, try again later"));
    if (recipient.contains(QLatin1String("broken")))
        return SubmissionResult{.reason = QStringLiteral("Keine Verbindung zum Server.")};
    if (recipient.contains(QLatin1String("unknown")))
        return RecordingMail::FateUnknown();
    if (recipient.contains(QLatin1String("fail")))
        return RecordingMail::Refused(SmtpStage::Rcpt, QStringLiteral("550 5.1.1 no such user"));
    return RecordingMail::Accepted(QStringLiteral("250 2.0.0 queued"));
}

// The rows of a record after its header, each as "address: outcome".
QStringList Outcomes(const QString& record)
{
    QStringList outcomes;
    const PythonRecord read = ReadRecordWithPython(record);
    for (const QStringList& entry : read.Entries())
        outcomes << entry.value(0) + QStringLiteral(": ") + entry.value(1);
    return outcomes;
}

// The arguments of every call of operation, each joined by "|", in order.
QStringList Arguments(const RecordingMail& mail, const QString& operation)
{
    QStringList arguments;
    for (const RecordedCall& call : mail.calls) {
        if (call.operation == operation)
            arguments << call.values.join(u'|');
    }
    return arguments;
}

} // namespace

class TestRunControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void textsAreTheProgramsOwn();
    void addressFileHandling_data();
    void addressFileHandling();
    void messageComesFromTheWindowUnchanged();
    void progressShares();
    void testMailing();
    void secondRunStartsAfresh();
    void reports_data();
    void reports();
    void failedAddressNotRetried();
    void emptyList_data();
    void emptyList();
    void firstEntryAtOncePaceFromThroughput();
    void busyStepDropsTicks();
    void componentErrorsBecomeFailedDeliveries_data();
    void componentErrorsBecomeFailedDeliveries();
    void abandonInsideReport();
    void abandonInsideSend();
    void badAddressFiles_data();
    void badAddressFiles();
    void incrementStopsAtTheTop();
    void recordOfARun();
    void resume_data();
    void resume();
    void noResumeForAnotherNewsletter_data();
    void noResumeForAnotherNewsletter();
    void editedListResumesByAddress();
    void failuresAreRetriedOnResume();
    void crashDuringSubmission();
    void recordFolderCannotBeWritten();
    void recordThatCannotBeContinuedStopsTheRun();
    void attachmentDuringTheRun_data();
    void attachmentDuringTheRun();
    void longListIsReadWhileTheWindowLives();
    void waitsOutARefusalOfTheSender();
    void stopsForTheDayAndGoesOnLater();
    void endsDuringAWait();
    void givesUpAfterRefusalsWithoutEnd();
    void testMailingNeverWaits();
    void finishedRunOffersWhatItLeftOpen();
    void secondMailingToTheListIsRefused();
    void lockGoesWhereTheRecordGoes();
    void recordThatCannotBeRead_data();
    void recordThatCannotBeRead();
    void recordWithoutItsState();
    void haltKeepsWhatBecameOfTheMessage_data();
    void haltKeepsWhatBecameOfTheMessage();
    void finishThatCannotBeWritten();
    void listMovedWithItsRecord();
    void csvListFillsEachMessage();
    void unsubscribedAreNeverSent();
    void unreadableUnsubscribeListStopsTheStart();
    void undeliverableAreSkipped();
    void testMailingShowsTheFirstRow();

private:
    QString WriteFile(const QByteArray& bytes, const QString& name = QStringLiteral("adressen.txt"));
    // A real mailing over list that the program left ("&Ende") while stopAt was
    // being submitted; duringSend runs inside that submission.
    void InterruptedRun(FakeWindow& window, const QByteArray& list = "a@x\r\nb@x\r\nc@x\r\nd@x\r\ne@x\r\n",
                        const QString& stopAt = QStringLiteral("c@x"),
                        const std::function<void(const MailingRun&)>& duringSend = {});
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_fallback;
    std::unique_ptr<RecordFallbackFolderOverride> m_fallbackFolder;
    ScratchUserStore m_store;
};

void TestRunControl::init()
{
    // Every test its own folder: a record left by one must not be offered to the next,
    // nor a server's pace learned by one.
    m_fallbackFolder.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    m_fallback = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_fallback->isValid());
    m_fallbackFolder =
        std::make_unique<RecordFallbackFolderOverride>(m_fallback->filePath("Quorvel-Versand"));
    m_store.Renew();
}

QString TestRunControl::WriteFile(const QByteArray& bytes, const QString& name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// The status texts as the user reads them, letter for letter: the tests below take
// them from the run's own texts.
void TestRunControl::textsAreTheProgramsOwn()
{
    QCOMPARE(RunText::kWaiting, QStringLiteral("Versand läuft, warte auf nächsten SMTP-Zugriff "));
    QCOMPARE(RunText::kFinished, QStringLiteral("Fertig."));
    QCOMPARE(RunText::kReading, QStringLiteral("Adressliste wird gelesen "));
    QCOMPARE(RunText::kNoAddress,
             QStringLiteral("Die Adressliste enthält keine Adresse. Es wurde keine Email verschickt."));
    QCOMPARE(RunText::Serving(3, 120, QStringLiteral(" a@x "), false),
             QStringLiteral("Versand läuft, aktuelle Adresse (3 von 120):  a@x  "));
    QCOMPARE(RunText::Serving(1, 1, QStringLiteral("a@x"), true),
             QStringLiteral("Test-Versand läuft, aktuelle Adresse (1 von 1): a@x "));
    QCOMPARE(RunText::TimeLeft(0), QStringLiteral("0 s"));
    QCOMPARE(RunText::TimeLeft(1), QStringLiteral("1 s"));
    QCOMPARE(RunText::TimeLeft(59001), QStringLiteral("1 min 0 s"));
    QCOMPARE(RunText::TimeLeft(3600000), QStringLiteral("60 min 0 s"));
}

void TestRunControl::addressFileHandling_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QStringList>("statuses");
    // clang-format off
    QTest::newRow("two lines") << QByteArray("a@x.de\r\nb@x.de\r\n") << QStringList{"a@x.de", "b@x.de"} << 0 << QStringList{Serving(1, 2, "a@x.de"), kWait, Serving(2, 2, "b@x.de"), kDone};
    QTest::newRow("extra line break: third, empty entry") << QByteArray("a@x.de\r\nb@x.de\r\n\r\n") << QStringList{"a@x.de", "b@x.de"} << 1 << QStringList{Serving(1, 3, "a@x.de"), kWait, Serving(2, 3, "b@x.de"), kWait, kDone};
    QTest::newRow("Ctrl+Z after the last break") << QByteArray("a@x.de\r\nb@x.de\r\n\x1a") << QStringList{"a@x.de", "b@x.de"} << 1 << QStringList{Serving(1, 3, "a@x.de"), kWait, Serving(2, 3, "b@x.de"), kWait, kDone};
    QTest::newRow("capitals, then small letters: second skipped") << QByteArray("A@X.DE\r\na@x.de\r\n") << QStringList{"A@X.DE"} << 1 << QStringList{Serving(1, 2, "A@X.DE"), kWait, kDone};
    QTest::newRow("leading blank: a repeat") << QByteArray("a@x.de\r\n a@x.de\r\n") << QStringList{"a@x.de"} << 1 << QStringList{Serving(1, 2, "a@x.de"), kWait, kDone};
    QTest::newRow("one address in five spellings: one message") << QByteArray("anna@example.org\r\nAnna@Example.org\r\nanna@example.org \r\n anna@example.org\r\nanna@example.org\t") << QStringList{"anna@example.org"} << 4 << QStringList{Serving(1, 5, "anna@example.org"), kWait, kWait, kWait, kWait, kDone};
    QTest::newRow("no @: skipped without a word") << QByteArray("nobody\r\na@x.de") << QStringList{"a@x.de"} << 1 << QStringList{kWait, Serving(2, 2, "a@x.de"), kDone};
    QTest::newRow("repeat after others") << QByteArray("a@x.de\r\nb@x.de\r\nA@x.De\r\nb@x.de") << QStringList{"a@x.de", "b@x.de"} << 2 << QStringList{Serving(1, 4, "a@x.de"), kWait, Serving(2, 4, "b@x.de"), kWait, kWait, kDone};
    QTest::newRow("tab inside an entry is no false repeat") << QByteArray("a@x\tb@x\r\nb@x\r\na@x") << QStringList{"a@x\tb@x", "b@x", "a@x"} << 0 << QStringList{Serving(1, 3, "a@x\tb@x"), kWait, Serving(2, 3, "b@x"), kWait, Serving(3, 3, "a@x"), kDone};
    QTest::newRow("UTF-8 file with BOM") << QByteArray("\xEF\xBB\xBFj\xC3\xBCrgen@x.de\r\n") << QStringList{QString::fromUtf8("jürgen@x.de")} << 0 << QStringList{Serving(1, 1, QString::fromUtf8("jürgen@x.de")), kDone};
    QTest::newRow("Windows-1252 file") << QByteArray("j\xFCrgen@x.de\r\n") << QStringList{QString::fromUtf8("jürgen@x.de")} << 0 << QStringList{Serving(1, 1, QString::fromUtf8("jürgen@x.de")), kDone};
    QTest::newRow("UTF-8 file with one Windows-1252 line") << QByteArray("anna@b\xC3\xBC" "cher.example\r\nrene@caf\xE9.example\r\n") << QStringList{QString::fromUtf8("anna@bücher.example"), QString::fromUtf8("rene@café.example")} << 0 << QStringList{Serving(1, 2, QString::fromUtf8("anna@bücher.example")), kWait, Serving(2, 2, QString::fromUtf8("rene@café.example")), kDone};
    QTest::newRow("two empty lines: nothing served, run ends") << QByteArray("\r\n\r\n\r\n") << QStringList{} << 3 << QStringList{kWait, kWait, kDone};
    // clang-format on
}

void TestRunControl::addressFileHandling()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, sent);
    QFETCH(int, skipped);
    QFETCH(QStringList, statuses);
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile(file);
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), sent);
    // A real mailing reads its list first and ends naming its record.
    statuses.prepend(kReading);
    statuses.last() = Done(QStringLiteral("%1 gesendet").arg(sent.size()) +
                           (skipped > 0 ? QStringLiteral(", %1 übersprungen").arg(skipped) : QString()));
    QCOMPARE(Statuses(window), statuses);
    QCOMPARE(window.boxes.size(), 0); // successes are not reported in a real mailing
    QCOMPARE(window.beeps, 1);
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QVERIFY(!run.IsRunning());
    QVERIFY(!SendTimer(run).isActive());
    QCOMPARE(window.progress.last(), 0.0f);
}

void TestRunControl::messageComesFromTheWindowUnchanged()
{
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile(" Kunde <k@x.de>\r\n");
    window.inputs.attachmentPath = WriteFile("anhang", "anhang.bin");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    const QList<QPair<QString, QStringList>> expected{
        {"silent", {"true"}},
        {"Logging", {"true"}},
        {"Account",
         {window.inputs.account.senderName, window.inputs.account.senderAddress, window.inputs.account.server,
          window.inputs.account.login, window.inputs.account.password}},
        {"AddRecipient", {"k@x.de", "Kunde"}},
        {"Subject", {window.inputs.subject}},
        {"body", {window.inputs.text}},
        {"ListUnsubscribe", {"true"}},
        {"ListTag", {QString::fromLatin1(ListTag(window.addressFile))}},
        {"AddAttachment", {window.inputs.attachmentPath}},
        {"Send", {window.inputs.account.server}},
        {"Log", {}},
    };
    QCOMPARE(mail.calls.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(mail.calls[i].operation, expected[i].first);
        QCOMPARE(mail.calls[i].values, expected[i].second);
    }
}

void TestRunControl::progressShares()
{
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nnothing\r\n\r\nd@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.progress, (QList<float>{0.25f, 0.5f, 0.75f, 1.0f, 0.0f}));
}

void TestRunControl::testMailing()
{
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = m_dir->filePath("fehlt.txt"); // not read in a test mailing
    MailingRun run(window);
    run.StartRun(RunMode::TestMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList{window.inputs.account.senderAddress});
    QCOMPARE(window.statuses, (QStringList{Serving(1, 1, window.inputs.account.senderAddress, true), kDone}));
    QCOMPARE(window.boxes.size(), 1); // reported also on success
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::Information);
    QCOMPARE(window.beeps, 0);
}

void TestRunControl::secondRunStartsAfresh()
{
    RecordingMail mail;
    FakeWindow window;
    MailingRun run(window);
    run.StartRun(RunMode::TestMailing);
    DriveToEnd(run);
    run.StartRun(RunMode::TestMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList(2, window.inputs.account.senderAddress));
    QCOMPARE(window.statuses.count(Serving(1, 1, window.inputs.account.senderAddress, true)), 2);
}

void TestRunControl::reports_data()
{
    QTest::addColumn<RunMode>("mode");
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<QString>("sender");       // the address of a test mailing
    QTest::addColumn<QStringList>("reported"); // per address a@x (succeeds) and b@x (fails)
    const QString failed = Reported("b@x", MsgBoxStyle::Critical);
    const QString succeeded = Reported("a@x", MsgBoxStyle::Information);
    // clang-format off
    QTest::newRow("real, errors reported") << RunMode::RealMailing << false << "a@x" << QStringList{failed};
    QTest::newRow("real, errors ignored") << RunMode::RealMailing << true << "a@x" << QStringList{};
    QTest::newRow("test") << RunMode::TestMailing << false << "a@x" << QStringList{succeeded};
    QTest::newRow("test, ignoring does not apply") << RunMode::TestMailing << true << "a@x" << QStringList{succeeded};
    QTest::newRow("test, failure") << RunMode::TestMailing << false << "b@x" << QStringList{failed};
    // clang-format on
}

void TestRunControl::reports()
{
    QFETCH(RunMode, mode);
    QFETCH(bool, ignore);
    QFETCH(QString, sender);
    QFETCH(QStringList, reported);
    RecordingMail mail;
    mail.resultFor = [](const QString& recipient) {
        return recipient == QLatin1String("b@x")
                   ? RecordingMail::Refused(SmtpStage::Rcpt, RecordingMail::kRefusal)
                   : RecordingMail::Accepted("250 OK");
    };
    FakeWindow window;
    window.ignoreErrors = ignore;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    window.inputs.account.senderAddress = sender;
    MailingRun run(window);
    run.StartRun(mode);
    DriveToEnd(run);
    QStringList boxes;
    for (const RecordedBox& box : window.boxes) {
        QCOMPARE(box.title, QStringLiteral("Quorvel - Sendeprotokoll"));
        const QString address = box.text.section(QLatin1Char(' '), 3, 3);
        boxes.append(Reported(address, box.style));
        const bool failed = box.style == MsgBoxStyle::Critical;
        const QString reason = QStringLiteral("Fehler: Der Server hat die Nachricht nicht angenommen. (") +
                               RecordingMail::kRefusal + u')';
        QCOMPARE(box.text, QStringLiteral("Die Email an ") + address + QStringLiteral(" konnte ") +
                               (failed ? QStringLiteral("nicht") : QStringLiteral("problemlos")) +
                               QStringLiteral(" verschickt werden:\r\r") +
                               (failed ? reason : QStringLiteral("250 OK")));
        QCOMPARE(box.details, failed ? RecordingMail::kRefusal + QStringLiteral("\r\n") + reason +
                                           QStringLiteral("\r\n1 of 1 servers failed")
                                     : QStringLiteral("250 OK\r\n"));
    }
    QCOMPARE(boxes, reported);
    QCOMPARE(Statuses(window).last(),
             mode == RunMode::TestMailing ? kDone : Done(QStringLiteral("1 gesendet, 1 abgelehnt")));
}

void TestRunControl::failedAddressNotRetried()
{
    RecordingMail mail;
    mail.resultFor = [](const QString&) {
        return RecordingMail::Refused(SmtpStage::Rcpt, RecordingMail::kRefusal);
    };
    FakeWindow window;
    window.addressFile = WriteFile("b@x\r\nB@X\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList{"b@x"});
    QCOMPARE(window.boxes.size(), 1);
}

void TestRunControl::emptyList_data()
{
    QTest::addColumn<RunMode>("mode");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("sender");
    // clang-format off
    QTest::newRow("empty file") << RunMode::RealMailing << QByteArray() << "s@x";
    QTest::newRow("file of one line break") << RunMode::RealMailing << QByteArray("\r\n") << "s@x";
    QTest::newRow("file of Ctrl+Z") << RunMode::RealMailing << QByteArray("\x1a") << "s@x";
    QTest::newRow("test with empty sender address") << RunMode::TestMailing << QByteArray("a@x\r\n") << "";
    // clang-format on
}

void TestRunControl::emptyList()
{
    QFETCH(RunMode, mode);
    QFETCH(QByteArray, file);
    QFETCH(QString, sender);
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile(file);
    window.inputs.account.senderAddress = sender;
    MailingRun run(window);
    run.StartRun(mode);
    QTRY_VERIFY(!run.IsRunning());
    QCOMPARE(mail.instances, 0);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].text, kNoAddress);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
    QCOMPARE(window.boxes[0].title, QStringLiteral("Quorvel"));
    QCOMPARE(window.beeps, 0);
    QCOMPARE(window.statuses,
             mode == RunMode::TestMailing ? QStringList{kDone} : (QStringList{kReading, kDone}));
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QCOMPARE(window.progress, QList<float>{0.0f});
    QCOMPARE(RecordFiles(m_dir->path()), QStringList{}); // no address, no record
    QVERIFY(!run.IsRunning());
    QVERIFY(!SendTimer(run).isActive());
    run.SendStep(); // a late tick finds nothing to read
    QCOMPARE(mail.instances, 0);
}

void TestRunControl::firstEntryAtOncePaceFromThroughput()
{
    RecordingMail mail;
    FakeWindow window;
    window.throughput = ThroughputItems().last(); // "1 Emails/min"
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    // Without waiting for a tick: the first message goes out as soon as the list is read.
    QTRY_COMPARE(window.statuses.last(), kWait);
    QCOMPARE(SendTimer(run).interval(), 60000);
    QVERIFY(SendTimer(run).isActive());
    QCOMPARE(mail.Recipients(), QStringList{"a@x"});
    run.SendStep(); // the next tick
    QTRY_VERIFY(!run.IsRunning());
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x"}));
    QVERIFY(!SendTimer(run).isActive());
}

// Ticks that arrive while a report box is open inside a step are dropped, not
// queued: after the box the run waits for the next tick as usual.
void TestRunControl::busyStepDropsTicks()
{
    RecordingMail mail;
    mail.resultFor = [](const QString&) {
        return RecordingMail::Refused(SmtpStage::Rcpt, RecordingMail::kRefusal);
    };
    FakeWindow window;
    window.throughput = QStringLiteral("ungebremst"); // 100 ms
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun run(window);
    int boxesSeen = 0;
    QList<int> instancesInBox;
    window.whileOpen = [&](const RecordedBox&) {
        ++boxesSeen;
        if (boxesSeen == 1) {
            run.SendStep(); // a tick delivered directly
            run.SendStep();
            QTest::qWait(450); // and about four real ticks of the pacing timer
        }
        instancesInBox.append(mail.instances);
    };
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY_WITH_TIMEOUT(!run.IsRunning(), 5000);
    // None of the ticks of a box started another step: while each box was open, only
    // its own message had been handed over.
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x", "c@x"}));
    QCOMPARE(instancesInBox, (QList<int>{1, 2, 3}));
    QCOMPARE(Statuses(window).last(), Done(QStringLiteral("0 gesendet, 3 abgelehnt")));
    QVERIFY(!SendTimer(run).isActive());
    QCOMPARE(window.beeps, 1);
}

void TestRunControl::componentErrorsBecomeFailedDeliveries_data()
{
    QTest::addColumn<QString>("throwAt");
    QTest::addColumn<bool>("windowThrows");
    QTest::addColumn<QString>("errorText");
    // clang-format off
    QTest::newRow("component cannot be created") << "create" << false << "Mail.Message ist nicht verfügbar";
    QTest::newRow("AddRecipient raises") << "AddRecipient" << false << "Mail.Message ist nicht verfügbar";
    QTest::newRow("Send raises") << "Send" << false << "Mail.Message ist nicht verfügbar";
    QTest::newRow("Log raises") << "Log" << false << "Mail.Message ist nicht verfügbar";
    QTest::newRow("window cannot be read") << "" << true << "Fenster nicht lesbar";
    // clang-format on
}

void TestRunControl::componentErrorsBecomeFailedDeliveries()
{
    QFETCH(QString, throwAt);
    QFETCH(bool, windowThrows);
    QFETCH(QString, errorText);
    RecordingMail mail;
    mail.throwAt = throwAt;
    FakeWindow window;
    window.throwOnRead = windowThrows;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 2); // the run went on with the next address
    for (const QString& address : {QStringLiteral("a@x"), QStringLiteral("b@x")}) {
        const RecordedBox& box = window.boxes[address == QLatin1String("a@x") ? 0 : 1];
        QCOMPARE(box.text, QStringLiteral("Die Email an ") + address +
                               QStringLiteral(" konnte nicht verschickt werden:\r\rFehler: ") + errorText);
        QCOMPARE(box.details,
                 QStringLiteral("Fehler: ") + errorText + QStringLiteral("\r\n1 of 1 servers failed"));
        QCOMPARE(box.style, MsgBoxStyle::Critical);
        QCOMPARE(box.title, QStringLiteral("Quorvel - Sendeprotokoll"));
    }
    QCOMPARE(Statuses(window).last(), Done(QStringLiteral("0 gesendet, 2 fehlgeschlagen")));
    QCOMPARE(window.beeps, 1);

    // Ignored in a real mailing like any failed delivery.
    window.boxes.clear();
    window.ignoreErrors = true;
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(Statuses(window).last(), Done(QStringLiteral("0 gesendet, 2 fehlgeschlagen")));
}

void TestRunControl::abandonInsideReport()
{
    RecordingMail mail;
    mail.resultFor = [](const QString&) {
        return RecordingMail::Refused(SmtpStage::Rcpt, RecordingMail::kRefusal);
    };
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun run(window);
    window.whileOpen = [&](const RecordedBox&) { run.Abandon(); };
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY(!run.IsRunning());
    QTest::qWait(100); // whatever the box's close would have set off
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY(!SendTimer(run).isActive());
    QVERIFY(!run.IsRunning());
    run.SendStep(); // a tick that was already on its way
    run.FinishRun();
    QCOMPARE(mail.instances, 1);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.beeps, 0);
    QVERIFY(window.statuses.filter(QRegularExpression("^Fertig")).isEmpty());
    QCOMPARE(window.enabledCalls, QList<bool>{false});
    run.StartRun(RunMode::RealMailing); // the program is ending: no new run either
    QCOMPARE(mail.instances, 1);
}

void TestRunControl::abandonInsideSend()
{
    RecordingMail mail;
    mail.resultFor = [](const QString&) {
        return RecordingMail::Refused(SmtpStage::Rcpt, RecordingMail::kRefusal);
    };
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\n");
    MailingRun run(window);
    mail.duringSend = [&](const QString&) { run.Abandon(); };
    run.StartRun(RunMode::RealMailing);
    QTRY_COMPARE(mail.instances, 1);
    QTRY_COMPARE(mail.alive, 0);
    QVERIFY(!run.IsRunning());
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(window.beeps, 0);
    QVERIFY(window.statuses.filter(QRegularExpression("^Fertig")).isEmpty());
}

void TestRunControl::badAddressFiles_data()
{
    QTest::addColumn<QString>("kind");
    // clang-format off
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("hidden") << "hidden";
    QTest::newRow("unreadable") << "unreadable";
    QTest::newRow("binary") << "binary";
    QTest::newRow("many repeats") << "repeats";
    // clang-format on
}

void TestRunControl::badAddressFiles()
{
    QFETCH(QString, kind);
    RecordingMail mail;
    FakeWindow window;
    QString path;
    bool expectEmpty = true;
    std::optional<UnreadablePath> unreadable;
    if (kind == QLatin1String("missing")) {
        path = m_dir->filePath("gibt-es-nicht.txt");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkpath("ordner"));
        path = m_dir->filePath("ordner");
    } else if (kind == QLatin1String("hidden")) {
        path = WriteFile("a@x\r\n", ".versteckt");
    } else if (kind == QLatin1String("unreadable")) {
        path = WriteFile("a@x\r\n", "gesperrt.txt");
        unreadable.emplace(path);
        QVERIFY(unreadable->isUnreadable());
    } else if (kind == QLatin1String("binary")) {
        QByteArray bytes;
        quint32 seed = 12345;
        for (int i = 0; i < 50000; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes.append(char(seed >> 24));
        }
        bytes.replace('\r', "@\r"); // plenty of entries with "@", some repeating
        path = WriteFile(bytes, "binaer.bin");
        expectEmpty = false;
    } else {
        QByteArray bytes;
        for (int i = 0; i < 1000; ++i)
            bytes += (i % 2 ? "X@Y.Z\r\n" : "x@y.z\r\n");
        path = WriteFile(bytes);
        expectEmpty = false;
    }
    window.addressFile = path;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QVERIFY(!run.IsRunning());
    QVERIFY(window.statuses.last().startsWith(QStringLiteral("Fertig")));
    if (expectEmpty) {
        QCOMPARE(mail.instances, 0);
        QCOMPARE(window.boxes.size(), 1);
        QCOMPARE(window.boxes[0].text, kNoAddress);
        return;
    }
    QStringList lower;
    for (const QString& recipient : mail.Recipients())
        lower.append(recipient.toLower());
    QCOMPARE(QSet<QString>(lower.begin(), lower.end()).size(), lower.size()); // nothing sent twice
    QVERIFY(mail.instances > 0);
}

void TestRunControl::incrementStopsAtTheTop()
{
    qint32 counter = 41;
    Increment(counter);
    QCOMPARE(counter, 42);
    counter = std::numeric_limits<qint32>::max();
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, Increment(counter));
    QCOMPARE(counter, std::numeric_limits<qint32>::max());
}

void TestRunControl::InterruptedRun(FakeWindow& window, const QByteArray& list, const QString& stopAt,
                                    const std::function<void(const MailingRun&)>& duringSend)
{
    RecordingMail mail;
    mail.resultFor = ResultFor;
    window.ignoreErrors = true;
    window.addressFile = WriteFile(list);
    MailingRun run(window);
    mail.duringSend = [&](const QString& recipient) {
        if (recipient != stopAt)
            return;
        if (duringSend)
            duringSend(run);
        run.Abandon();
    };
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    // What became of the message under way still goes on record.
    QTRY_COMPARE(mail.alive, 0);
    QCOMPARE(mail.Recipients().last(), stopAt);
    QVERIFY(!run.IsRunning());
    window.boxes.clear();
    window.beeps = 0;
}

// One row per entry as the run reaches it, each outcome with the reply it rests on.
void TestRunControl::recordOfARun()
{
    RecordingMail mail;
    mail.resultFor = ResultFor;
    FakeWindow window;
    window.ignoreErrors = true;
    window.addressFile = WriteFile(
        "a@x\r\nfail@x\r\ngreylist@x\r\nunknown@x\r\n A@X\r\nkein-at\r\n\r\n=cmd@x\r\nj\xC3\xBCrgen@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);

    const QString name = QFileInfo(RecordPathOf(window)).fileName();
    QVERIFY2(
        QRegularExpression("^adressen-versand-\\d{4}-\\d\\d-\\d\\d-\\d{4}\\.csv$").match(name).hasMatch(),
        qPrintable(name));
    QCOMPARE(QFileInfo(RecordPathOf(window)).absolutePath(), QFileInfo(window.addressFile).absolutePath());
    QCOMPARE(window.statuses.last(),
             QStringLiteral("Fertig: 3 gesendet, 1 abgelehnt, 1 vorübergehend abgelehnt, 1 unsicher, "
                            "3 übersprungen. Versandprotokoll: ") +
                 name);
    const PythonRecord read = ReadRecordWithPython(RecordPathOf(window));
    QVERIFY(read.read && read.byteOrderMark && read.crLfLines);
    const QList<QStringList> expected{
        {"a@x", "gesendet", "250 2.0.0 queued"},
        {"fail@x", "abgelehnt", "550 5.1.1 no such user"},
        {"greylist@x", "vorübergehend abgelehnt", "450 4.2.0 Greylisted, try again later"},
        {"unknown@x", "unsicher", kOutcomeUnknownNote},
        {"A@X", "übersprungen: doppelt", ""},
        {"kein-at", "übersprungen: keine Adresse", ""},
        {"", "übersprungen: keine Adresse", ""},
        {"'=cmd@x", "gesendet", "250 2.0.0 queued"},
        {"jürgen@x", "gesendet", "250 2.0.0 queued"},
    };
    QCOMPARE(read.Entries(), expected);
    QVERIFY(FindNewestRecord(window.addressFile)->state->finished);
}

void TestRunControl::resume_data()
{
    QTest::addColumn<RunWindow::Answer>("answer");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("records");
    // clang-format off
    QTest::newRow("Ja: the open addresses, same record") << RunWindow::Answer::Yes << QStringList{"d@x", "e@x"} << 1;
    QTest::newRow("Nein: all again, a new record") << RunWindow::Answer::No << QStringList{"a@x", "b@x", "c@x", "d@x", "e@x"} << 2;
    QTest::newRow("Abbrechen: nothing") << RunWindow::Answer::Cancel << QStringList{} << 1;
    // clang-format on
}

// Started again after "&Ende": the question, and what each answer does.
void TestRunControl::resume()
{
    QFETCH(RunWindow::Answer, answer);
    QFETCH(QStringList, sent);
    QFETCH(int, records);
    FakeWindow window;
    InterruptedRun(window);
    const QString first = m_dir->filePath(RecordFiles(m_dir->path()).value(0));
    const PythonRecord before = ReadRecordWithPython(first);
    QCOMPARE(before.rows.size(), 4);
    const QDateTime last = QDateTime::fromString(before.rows.last().value(0), Qt::ISODate);

    RecordingMail mail;
    window.answers = {answer};
    window.statuses.clear();
    window.enabledCalls.clear();
    window.throughput = ThroughputItems().last(); // a tick a minute
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    // The settled addresses take no step: the first open one goes out at once, long
    // before the first tick.
    if (answer != RunWindow::Answer::Cancel)
        QTRY_COMPARE(window.statuses.count(kWait), 1);
    QCOMPARE(mail.Recipients(), sent.mid(0, 1));
    DriveToEnd(run);

    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].text,
             QStringLiteral(
                 "Ein früherer Versand dieses Newsletters an diese Adressliste wurde am %1 um %2 nach 3 "
                 "von 5 Adressen unterbrochen.\r\rSollen jetzt nur die 2 noch offenen Adressen "
                 "angeschrieben werden?\r\r„Nein“ verschickt den Newsletter noch einmal an alle Adressen.")
                 .arg(last.toString("dd.MM.yyyy"), last.toString("HH:mm")));
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question);
    QCOMPARE(window.boxes[0].title, QStringLiteral("Quorvel"));
    QCOMPARE(mail.Recipients(), sent);
    QCOMPARE(RecordFiles(m_dir->path()).size(), records);
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QVERIFY(!run.IsRunning());
    // While the question is open, the status bar no longer says that the list is being read.
    QCOMPARE(window.statuses.mid(0, 2), (QStringList{kReading, QString()}));
    if (answer == RunWindow::Answer::Cancel) {
        QCOMPARE(window.statuses, (QStringList{kReading, QString(), QString()}));
        QCOMPARE(window.beeps, 0);
        QVERIFY(!FindNewestRecord(window.addressFile)->state->finished);
        return;
    }
    QCOMPARE(Statuses(window).last(), Done(answer == RunWindow::Answer::Yes ? QStringLiteral("2 gesendet")
                                                                            : QStringLiteral("5 gesendet")));
    QVERIFY(FindNewestRecord(window.addressFile)->state->finished);
    QCOMPARE(RecordPathOf(window) == first, answer == RunWindow::Answer::Yes);
    const QStringList all{"a@x: gesendet", "b@x: gesendet", "c@x: gesendet", "d@x: gesendet",
                          "e@x: gesendet"};
    QCOMPARE(Outcomes(RecordPathOf(window)), all);
}

void TestRunControl::noResumeForAnotherNewsletter_data()
{
    QTest::addColumn<QString>("change");
    // clang-format off
    QTest::newRow("subject") << "subject";
    QTest::newRow("text") << "text";
    QTest::newRow("sender name") << "sender name";
    QTest::newRow("sender address") << "sender address";
    QTest::newRow("attachment content") << "attachment";
    QTest::newRow("the run got to its end") << "finished";
    // clang-format on
}

void TestRunControl::noResumeForAnotherNewsletter()
{
    QFETCH(QString, change);
    FakeWindow window;
    window.inputs.attachmentPath = WriteFile("eins", "rundbrief.pdf");
    if (change == QLatin1String("finished")) {
        RecordingMail mail;
        window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\nd@x\r\ne@x\r\n");
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        DriveToEnd(run);
    } else {
        InterruptedRun(window);
    }
    if (change == QLatin1String("subject"))
        window.inputs.subject += QLatin1Char('!');
    else if (change == QLatin1String("text"))
        window.inputs.text += QStringLiteral("\r\nPS");
    else if (change == QLatin1String("sender name"))
        window.inputs.account.senderName = QStringLiteral("Jemand anderes");
    else if (change == QLatin1String("sender address"))
        window.inputs.account.senderAddress = QStringLiteral("anders@example.org");
    else if (change == QLatin1String("attachment"))
        WriteFile("zwei", "rundbrief.pdf");

    RecordingMail mail;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x", "c@x", "d@x", "e@x"}));
    QCOMPARE(RecordFiles(m_dir->path()).size(), 2);
}

// Addresses, not line numbers: lines moved, one added, one in other letters.
void TestRunControl::editedListResumesByAddress()
{
    FakeWindow window;
    InterruptedRun(window);
    WriteFile("E@X\r\n b@x\r\nneu@x\r\nd@x\r\nA@x\r\nc@X\r\n");
    RecordingMail mail;
    window.answers = {RunWindow::Answer::Yes};
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("nach 3 von 5 Adressen")),
             qPrintable(window.boxes[0].text));
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("nur die 3 noch offenen")),
             qPrintable(window.boxes[0].text));
    QCOMPARE(mail.Recipients(), (QStringList{"E@X", "neu@x", "d@x"}));
    QCOMPARE(Outcomes(RecordPathOf(window)),
             (QStringList{"a@x: gesendet", "b@x: gesendet", "c@x: gesendet", "E@X: gesendet",
                          "neu@x: gesendet", "d@x: gesendet"}));
}

// What the server refused for now, and what failed without its word, is open
// again; what it refused for good, or what may have arrived, is not.
void TestRunControl::failuresAreRetriedOnResume()
{
    FakeWindow window;
    InterruptedRun(window, "greylist@x\r\nfail@x\r\nbroken@x\r\nunknown@x\r\nok@x\r\nletzte@x\r\n",
                   QStringLiteral("ok@x"));
    RecordingMail mail;
    window.answers = {RunWindow::Answer::Yes};
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nach 5 von 6 Adressen")), "the question");
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nur die 3 noch offenen")), "the question");
    QCOMPARE(mail.Recipients(), (QStringList{"greylist@x", "broken@x", "letzte@x"}));
    QCOMPARE(Outcomes(RecordPathOf(window)),
             (QStringList{"greylist@x: vorübergehend abgelehnt", "fail@x: abgelehnt",
                          "broken@x: fehlgeschlagen", "unknown@x: unsicher", "ok@x: gesendet",
                          "greylist@x: gesendet", "broken@x: gesendet", "letzte@x: gesendet"}));
}

// The record as a kill left it in the middle of a submission: that address is of
// unknown fate, never sent again; the others go on.
void TestRunControl::crashDuringSubmission()
{
    FakeWindow window;
    QTemporaryDir snapshot;
    QString record;
    InterruptedRun(window, "a@x\r\nb@x\r\nc@x\r\nd@x\r\ne@x\r\n", QStringLiteral("c@x"),
                   [&](const MailingRun&) {
                       record = RecordPathOf(window);
                       for (const QString& suffix : {QStringLiteral(".csv"), QStringLiteral(".stand")})
                           QFile::copy(record.chopped(4) + suffix, snapshot.filePath("kopie" + suffix));
                   });
    for (const QString& suffix : {QStringLiteral(".csv"), QStringLiteral(".stand")}) {
        QFile::remove(record.chopped(4) + suffix);
        QVERIFY(QFile::copy(snapshot.filePath("kopie" + suffix), record.chopped(4) + suffix));
    }
    RecordingMail mail;
    window.answers = {RunWindow::Answer::Yes};
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nach 3 von 5 Adressen")), "the question");
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nur die 2 noch offenen")), "the question");
    QCOMPARE(mail.Recipients(), (QStringList{"d@x", "e@x"}));
    QCOMPARE(RecordPathOf(window), record);
    const PythonRecord read = ReadRecordWithPython(record);
    QCOMPARE(read.rows.size(), 6);
    QCOMPARE(read.rows[3].mid(1, 2), (QStringList{"c@x", "unsicher"}));
    QVERIFY2(read.rows[3].value(3).contains(QStringLiteral("unbekannt")), qPrintable(read.rows[3].value(3)));
    QCOMPARE(Outcomes(record).filter(QStringLiteral("gesendet")).size(), 4);
}

void TestRunControl::recordFolderCannotBeWritten()
{
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    UnwritablePath folder(m_dir->path());
    if (!folder.isUnwritable())
        QSKIP("no way to keep this folder from being written here");
    RecordingMail mail;
    {
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        DriveToEnd(run);
        QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x"}));
        QCOMPARE(QFileInfo(RecordPathOf(window)).absolutePath(), m_fallback->filePath("Quorvel-Versand"));
        // Not next to the address file: the whole path, so that the user finds it.
        QCOMPARE(window.statuses.last(),
                 "Fertig: 2 gesendet. Versandprotokoll: " + QDir::toNativeSeparators(RecordPathOf(window)));
        QCOMPARE(Outcomes(RecordPathOf(window)), (QStringList{"a@x: gesendet", "b@x: gesendet"}));
    }
    // Neither folder: no lock either, so that two windows could send to the list at
    // once; the run says why and does not start.
    UnwritablePath fallback(m_fallback->filePath("Quorvel-Versand"));
    window.statuses.clear();
    window.enabledCalls.clear();
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(!run.IsRunning());
    QCOMPARE(mail.Recipients().size(), 2);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Critical);
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("Sperrdatei")), qPrintable(window.boxes[0].text));
    QCOMPARE(window.statuses, QStringList());
    QCOMPARE(window.enabledCalls, QList<bool>());
}

// Going on without putting each outcome on disk could send twice later: the run stops.
void TestRunControl::recordThatCannotBeContinuedStopsTheRun()
{
    FakeWindow window;
    InterruptedRun(window);
    const QString record = m_dir->filePath(RecordFiles(m_dir->path()).value(0));
    UnwritablePath file(record);
    if (!file.isUnwritable())
        QSKIP("no way to keep this file from being written here");
    RecordingMail mail;
    window.answers = {RunWindow::Answer::Yes};
    window.enabledCalls.clear();
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.instances, 0);
    QCOMPARE(window.statuses.last(),
             QStringLiteral("Versand angehalten: Das Versandprotokoll „%1“ ließ sich nicht weiterschreiben.")
                 .arg(QDir::toNativeSeparators(record)));
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QVERIFY(!run.IsRunning());
    // Whoever comes back to the computer reads why it stopped.
    QCOMPARE(window.beeps, 1);
    QCOMPARE(window.boxes.size(), 2); // the question, then the reason
    QCOMPARE(window.boxes[1].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
    QVERIFY2(window.boxes[1].text.contains(QDir::toNativeSeparators(record)),
             qPrintable(window.boxes[1].text));
}

void TestRunControl::attachmentDuringTheRun_data()
{
    QTest::addColumn<QString>("attachment");
    QTest::addColumn<bool>("deletedAfterFirst");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("attached"); // messages with AddAttachment
    QTest::addColumn<QStringList>("outcomes");
    // clang-format off
    QTest::newRow("deleted during the run: the rest fails") << "rundbrief.pdf" << true << QStringList{"a@x"} << 1 << QStringList{"a@x: gesendet", "b@x: fehlgeschlagen"};
    QTest::newRow("missing at the start (the user said Yes): sent without") << "fehlt.pdf" << false << QStringList{"a@x", "b@x"} << 0 << QStringList{"a@x: gesendet", "b@x: gesendet"};
    QTest::newRow("hidden counts as missing, at the start and at each step") << ".rundbrief.pdf" << false << QStringList{"a@x", "b@x"} << 0 << QStringList{"a@x: gesendet", "b@x: gesendet"};
    // clang-format on
}

void TestRunControl::attachmentDuringTheRun()
{
    QFETCH(QString, attachment);
    QFETCH(bool, deletedAfterFirst);
    QFETCH(QStringList, sent);
    QFETCH(int, attached);
    QFETCH(QStringList, outcomes);
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    window.inputs.attachmentPath = m_dir->filePath(attachment);
    if (attachment != QLatin1String("fehlt.pdf"))
        WriteFile("%PDF", attachment);
    RecordingMail mail;
    mail.duringSend = [&](const QString&) {
        if (deletedAfterFirst)
            QFile::remove(window.inputs.attachmentPath);
    };
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), sent);
    int withAttachment = 0;
    for (const RecordedCall& call : mail.calls)
        withAttachment += call.operation == QLatin1String("AddAttachment");
    QCOMPARE(withAttachment, attached);
    QCOMPARE(Outcomes(RecordPathOf(window)), outcomes);
    if (!deletedAfterFirst) {
        QCOMPARE(window.boxes.size(), 0);
        return;
    }
    const QString reason =
        QStringLiteral("Der Anhang „%1“ ist nicht mehr vorhanden; die Nachricht wurde nicht "
                       "verschickt.")
            .arg(window.inputs.attachmentPath);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::Critical);
    QCOMPARE(window.boxes[0].text,
             QStringLiteral("Die Email an b@x konnte nicht verschickt werden:\r\rFehler: ") + reason);
    QCOMPARE(ReadRecordWithPython(RecordPathOf(window)).rows.value(2).value(3), reason);
}

// The status says that the list is being read, and the window handles its events
// meanwhile; the first message goes out after.
void TestRunControl::longListIsReadWhileTheWindowLives()
{
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += "leser" + QByteArray::number(i) + "@example.org\r\n";
    FakeWindow window;
    window.addressFile = WriteFile(bytes);
    RecordingMail mail;
    mail.recordCalls = false;
    MailingRun run(window);
    int ticks = 0;
    int ticksBeforeFirstMessage = -1;
    QStringList statusesAtFirstTick;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [&] {
        if (ticks++ == 0)
            statusesAtFirstTick = window.statuses;
    });
    mail.duringSend = [&](const QString&) {
        if (ticksBeforeFirstMessage < 0)
            ticksBeforeFirstMessage = ticks;
        run.Abandon();
    };
    ticker.start();
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY_WITH_TIMEOUT(mail.instances > 0, 30000);
    QVERIFY(ticksBeforeFirstMessage > 0);
    QCOMPARE(statusesAtFirstTick, QStringList{kReading});
    QCOMPARE(mail.instances, 1);
}

namespace {

using namespace std::chrono_literals;

const QString kTryLater = QStringLiteral("451 4.7.1 Try again later");
const QString kQuota = QStringLiteral("550 5.4.5 Daily user sending quota exceeded.");

// Waits that take milliseconds instead of seconds.
Pacing::Limits QuickWaits()
{
    return {.waits = {30ms, 60ms}, .giveUpAfter = 1h};
}

// Refuses the sender for now the first `times` messages to recipient, then accepts.
std::function<SubmissionResult(const QString&)> RefusedFirst(const QString& refused, int times,
                                                             SmtpStage stage = SmtpStage::Mail)
{
    auto left = std::make_shared<int>(times);
    return [=](const QString& recipient) {
        if (recipient == refused && (*left)-- > 0)
            return RecordingMail::Refused(stage, kTryLater);
        return RecordingMail::Accepted();
    };
}

} // namespace

// The server refuses the sender for now: the run says so while it waits, then tries
// the same address again, and no report comes for it.
void TestRunControl::waitsOutARefusalOfTheSender()
{
    const Pacing::LimitsOverride waits(QuickWaits());
    RecordingMail mail;
    mail.resultFor = RefusedFirst(QStringLiteral("b@x"), 2, SmtpStage::Rcpt);
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY_WITH_TIMEOUT(!run.IsRunning(), 5000);
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x", "b@x", "b@x", "c@x"}));
    QCOMPARE(window.boxes.size(), 0);
    const QStringList waiting = window.statuses.filter(QStringLiteral("Warten auf den Server"));
    QVERIFY2(!waiting.isEmpty(), qPrintable(window.statuses.join(u'|')));
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^Warten auf den Server bis \\d\\d:\\d\\d:\\d\\d Uhr \\(noch 1 s\\): Er nimmt "
                           "vorerst keine Nachrichten an \\(„451 4\\.7\\.1 Try again later“\\) $"))
            .match(waiting.first())
            .hasMatch(),
        qPrintable(waiting.first()));
    QCOMPARE(Statuses(window).last(), Done(QStringLiteral("3 gesendet")));
    QCOMPARE(Outcomes(RecordPathOf(window)),
             (QStringList{"a@x: gesendet", "b@x: vorübergehend abgelehnt", "b@x: vorübergehend abgelehnt",
                          "b@x: gesendet", "c@x: gesendet"}));
    QCOMPARE(window.beeps, 1);
}

// A quota for the day: the run stops at once and says why; nothing else is recorded
// as failed, and the next start goes on with exactly the rest.
void TestRunControl::stopsForTheDayAndGoesOnLater()
{
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\nd@x\r\ne@x\r\n");
    {
        RecordingMail mail;
        mail.resultFor = [](const QString& recipient) {
            return recipient == QLatin1String("a@x") || recipient == QLatin1String("b@x")
                       ? RecordingMail::Accepted()
                       : RecordingMail::Refused(SmtpStage::Mail, kQuota);
        };
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        QTRY_VERIFY_WITH_TIMEOUT(!run.IsRunning(), 5000);
        QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x", "c@x"}));
    }
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("„") + kQuota + QStringLiteral("“")),
             qPrintable(window.boxes[0].text));
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("später mit „Mailing starten“")),
             qPrintable(window.boxes[0].text));
    QCOMPARE(window.beeps, 1);
    QVERIFY2(Statuses(window).last().startsWith(QStringLiteral("Versand angehalten: Der Server nimmt heute")),
             qPrintable(window.statuses.last()));
    QCOMPARE(Outcomes(RecordPathOf(window)),
             (QStringList{"a@x: gesendet", "b@x: gesendet", "c@x: vorübergehend abgelehnt"}));

    // The next day.
    window.boxes.clear();
    window.answers = {RunWindow::Answer::Yes};
    RecordingMail mail;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nur die 3 noch offenen")),
             qPrintable(window.boxes.value(0).text));
    QCOMPARE(mail.Recipients(), (QStringList{"c@x", "d@x", "e@x"}));
}

void TestRunControl::endsDuringAWait()
{
    const Pacing::LimitsOverride waits({.waits = {1h}, .giveUpAfter = 2h});
    RecordingMail mail;
    mail.resultFor = RefusedFirst(QStringLiteral("b@x"), 1);
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY(!window.statuses.filter(QStringLiteral("Warten auf den Server")).isEmpty());
    QVERIFY2(window.statuses.last().contains(QStringLiteral("(noch 60 min 0 s)")),
             qPrintable(window.statuses.last()));
    run.Abandon();
    QTest::qWait(200);
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x"}));
    QVERIFY(!run.IsRunning());
    QCOMPARE(window.beeps, 0);

    // What the wait left is open for the next start.
    window.answers = {RunWindow::Answer::Yes};
    RecordingMail again;
    MailingRun next(window);
    next.StartRun(RunMode::RealMailing);
    DriveToEnd(next);
    QCOMPARE(again.Recipients(), (QStringList{"b@x", "c@x"}));
}

void TestRunControl::givesUpAfterRefusalsWithoutEnd()
{
    const Pacing::LimitsOverride waits({.waits = {20ms}, .giveUpAfter = 150ms});
    RecordingMail mail;
    mail.resultFor = [](const QString&) { return RecordingMail::Refused(SmtpStage::Greeting, kTryLater); };
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY_WITH_TIMEOUT(!run.IsRunning(), 5000);
    QVERIFY(mail.Recipients().size() > 2);
    QCOMPARE(mail.Recipients().filter(QStringLiteral("b@x")).size(), 0); // never past the refused one
    QCOMPARE(window.beeps, 1);
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY2(window.boxes[0].text.contains(kTryLater), qPrintable(window.boxes[0].text));
    QVERIFY2(
        window.statuses.last().startsWith(QStringLiteral("Versand angehalten: Der Server hat zwei Stunden")),
        qPrintable(window.statuses.last()));
}

void TestRunControl::testMailingNeverWaits()
{
    const Pacing::LimitsOverride waits({.waits = {1h}, .giveUpAfter = 2h});
    RecordingMail mail;
    mail.resultFor = [](const QString&) { return RecordingMail::Refused(SmtpStage::Mail, kTryLater); };
    FakeWindow window;
    MailingRun run(window);
    run.StartRun(RunMode::TestMailing);
    QTRY_VERIFY(!run.IsRunning());
    QCOMPARE(mail.instances, 1);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::Critical);
    QCOMPARE(window.statuses.last(), kDone);
}

// A run that got to its end with addresses refused for now offers just those on the
// next start; those refused for good it does not offer again.
void TestRunControl::finishedRunOffersWhatItLeftOpen()
{
    FakeWindow window;
    window.ignoreErrors = true;
    window.addressFile = WriteFile("a@x\r\ngreylist1@x\r\nfail@x\r\ngreylist2@x\r\ne@x\r\n");
    {
        RecordingMail mail;
        mail.resultFor = ResultFor;
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        DriveToEnd(run);
        QCOMPARE(Statuses(window).last(),
                 Done(QStringLiteral("2 gesendet, 1 abgelehnt, 2 vorübergehend abgelehnt")));
    }
    window.answers = {RunWindow::Answer::Yes};
    RecordingMail mail;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY2(
        window.boxes[0].text.contains(QStringLiteral("zu Ende; 2 Adressen haben den Newsletter noch nicht "
                                                     "erhalten")),
        qPrintable(window.boxes[0].text));
    QCOMPARE(mail.Recipients(), (QStringList{"greylist1@x", "greylist2@x"}));
    QCOMPARE(RecordFiles(m_dir->path()).size(), 1);

    // All of it reached: a new start is a new mailing, without a question.
    window.boxes.clear();
    RecordingMail third;
    MailingRun last(window);
    last.StartRun(RunMode::RealMailing);
    DriveToEnd(last);
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(third.Recipients().size(), 5);
}

// A second mailing to a list that is being sent to is refused, and nothing happens;
// once the first ends, the list is free again.
void TestRunControl::secondMailingToTheListIsRefused()
{
    const Pacing::LimitsOverride waits({.waits = {1h}, .giveUpAfter = 2h});
    RecordingMail mail;
    mail.resultFor = RefusedFirst(QStringLiteral("b@x"), 1);
    FakeWindow first;
    first.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun running(first);
    running.StartRun(RunMode::RealMailing);
    QTRY_VERIFY(!first.statuses.filter(QStringLiteral("Warten auf den Server")).isEmpty()); // it waits

    FakeWindow second;
    second.addressFile = first.addressFile;
    MailingRun other(second);
    other.StartRun(RunMode::RealMailing);
    QVERIFY(!other.IsRunning());
    QCOMPARE(second.boxes.size(), 1);
    QCOMPARE(second.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
    QVERIFY2(second.boxes[0].text.contains(QStringLiteral("läuft gerade ein Mailing")),
             qPrintable(second.boxes[0].text));
    QCOMPARE(second.statuses, QStringList());
    QCOMPARE(second.enabledCalls, QList<bool>());
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x"}));
    QCOMPARE(RecordFiles(m_dir->path()).size(), 1);

    running.Abandon();
    second.answers = {RunWindow::Answer::Yes};
    other.StartRun(RunMode::RealMailing);
    DriveToEnd(other);
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x", "b@x", "c@x"}));
}

void TestRunControl::lockGoesWhereTheRecordGoes()
{
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\n");
    UnwritablePath folder(m_dir->path());
    QVERIFY(folder.isUnwritable());
    RecordingMail mail;
    QStringList locks;
    mail.duringSend = [&](const QString&) {
        locks =
            QDir(m_fallback->filePath("Quorvel-Versand")).entryList({QStringLiteral("*.lock")}, QDir::Files);
    };
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList{"a@x"});
    QCOMPARE(locks.size(), 1);
    QVERIFY2(locks[0].startsWith(QStringLiteral("adressen.txt-")), qPrintable(locks[0]));
    // Released at the end.
    QCOMPARE(QDir(m_fallback->filePath("Quorvel-Versand")).entryList({QStringLiteral("*.lock")}, QDir::Files),
             QStringList());
}

void TestRunControl::recordThatCannotBeRead_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<RunWindow::Answer>("answer");
    QTest::addColumn<QStringList>("sent");
    // clang-format off
    QTest::newRow("garbled, Ja: all, after the question") << "garbled" << RunWindow::Answer::Yes << QStringList{"a@x", "b@x", "c@x", "d@x", "e@x"};
    QTest::newRow("garbled, Nein: nothing") << "garbled" << RunWindow::Answer::No << QStringList{};
    QTest::newRow("deleted, its state left: Abbrechen, nothing") << "deleted" << RunWindow::Answer::Cancel << QStringList{};
    QTest::newRow("deleted, its state left: Ja, all") << "deleted" << RunWindow::Answer::Yes << QStringList{"a@x", "b@x", "c@x", "d@x", "e@x"};
    // clang-format on
}

// A record of this list that cannot be understood is never a reason to send to
// everyone: the question names it first.
void TestRunControl::recordThatCannotBeRead()
{
    QFETCH(QString, damage);
    QFETCH(RunWindow::Answer, answer);
    QFETCH(QStringList, sent);
    FakeWindow window;
    InterruptedRun(window);
    const QString record = RecordPathOf(window);
    if (damage == QLatin1String("garbled"))
        QVERIFY(!WriteFile("Dies ist kein Versandprotokoll.\r\n\xff\xfe\r\n", QFileInfo(record).fileName())
                     .isEmpty());
    else
        QVERIFY(QFile::remove(record));
    RecordingMail mail;
    window.answers = {answer};
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY2(window.boxes[0].text.startsWith(
                 QStringLiteral("Ein früheres Versandprotokoll dieser Adressliste lässt "
                                "sich nicht lesen")),
             qPrintable(window.boxes[0].text));
    QVERIFY2(window.boxes[0].text.contains(QDir::toNativeSeparators(record)),
             qPrintable(window.boxes[0].text));
    QCOMPARE(mail.Recipients(), sent);
}

// Without its state file a record still says who got the newsletter.
void TestRunControl::recordWithoutItsState()
{
    FakeWindow window;
    InterruptedRun(window);
    const QString record = RecordPathOf(window);
    QVERIFY(QFile::remove(record.chopped(4) + QStringLiteral(".stand")));
    RecordingMail mail;
    window.answers = {RunWindow::Answer::Yes};
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("Zustandsdatei fehlt")),
             qPrintable(window.boxes[0].text));
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("nur die 2 noch offenen")),
             qPrintable(window.boxes[0].text));
    QCOMPARE(mail.Recipients(), (QStringList{"d@x", "e@x"}));
    QCOMPARE(RecordPathOf(window), record);
    QVERIFY(FindNewestRecord(window.addressFile)->state.has_value());
}

// A write that fails after the message went out: the run stops, says why, and the
// next start completes that row with what really became of the message.
void TestRunControl::haltKeepsWhatBecameOfTheMessage_data()
{
    QTest::addColumn<SubmissionResult>("result"); // of the message whose row fails
    QTest::addColumn<QString>("outcome");
    QTest::newRow("sent") << RecordingMail::Accepted(QStringLiteral("250 2.0.0 queued")) << "gesendet";
    QTest::newRow("an address that fits no envelope")
        << SubmissionResult{.outcome = SubmissionOutcome::InvalidAddress,
                            .stage = SmtpStage::Mail,
                            .reason = QStringLiteral("Die Empfängeradresse ist ungültig.")}
        << "übersprungen: ungültige Adresse";
}

void TestRunControl::haltKeepsWhatBecameOfTheMessage()
{
    QFETCH(SubmissionResult, result);
    QFETCH(QString, outcome);
    QByteArray list;
    for (int i = 0; i < 30; ++i)
        list += "leser" + QByteArray::number(i) + "@x\r\n";
    FakeWindow window;
    window.addressFile = WriteFile(list);
    std::unique_ptr<FileSizeLimit> full;
    {
        RecordingMail mail;
        mail.resultFor = [&](const QString& recipient) {
            return recipient == QLatin1String("leser20@x") ? result : ResultFor(recipient);
        };
        mail.duringSend = [&](const QString& recipient) {
            if (recipient == QLatin1String("leser20@x"))
                full = std::make_unique<FileSizeLimit>(QFileInfo(RecordPathOf(window)).size());
        };
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        DriveToEnd(run);
        full.reset();
        QCOMPARE(mail.Recipients().size(), 21);
    }
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Versand angehalten: Das Versandprotokoll")),
             qPrintable(window.statuses.last()));
    QCOMPARE(window.beeps, 1);
    QCOMPARE(window.boxes.size(), 1);

    window.boxes.clear();
    window.answers = {RunWindow::Answer::Yes};
    RecordingMail mail;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients().size(), 9);
    QCOMPARE(mail.Recipients().first(), QStringLiteral("leser21@x"));
    const QStringList outcomes = Outcomes(RecordPathOf(window));
    QCOMPARE(outcomes.value(20), QStringLiteral("leser20@x: ") + outcome);
    QCOMPARE(outcomes.filter(QStringLiteral("unsicher")), QStringList());
}

void TestRunControl::finishThatCannotBeWritten()
{
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    std::unique_ptr<UnwritablePath> folder;
    RecordingMail mail;
    mail.duringSend = [&](const QString& recipient) {
        if (recipient == QLatin1String("b@x"))
            folder = std::make_unique<UnwritablePath>(m_dir->path());
    };
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    folder.reset();
    // The lock file too could not be removed; a new start of the program takes it over.
    QFile::remove(window.addressFile + QStringLiteral(".lock"));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 2 gesendet.")),
             qPrintable(window.statuses.last()));
    QVERIFY2(window.statuses.last().endsWith(QStringLiteral("ließ sich darin nicht vermerken)")),
             qPrintable(window.statuses.last()));
    // The next start asks nothing about an interrupted run with nothing open.
    window.boxes.clear();
    RecordingMail again;
    MailingRun next(window);
    next.StartRun(RunMode::RealMailing);
    DriveToEnd(next);
    QCOMPARE(window.boxes.size(), 0);
}

// A folder moved between the runs: the record goes on, and the end names it by its
// file name, as it lies next to the list.
void TestRunControl::listMovedWithItsRecord()
{
    FakeWindow window;
    InterruptedRun(window, "a@x\r\nb@x\r\nc@x\r\n", QStringLiteral("b@x"));
    // InterruptedRun wrote the list to the test folder; the list and its record move.
    const QString moved = m_dir->filePath(QStringLiteral("neu"));
    QVERIFY(QDir().mkpath(moved));
    for (const QString& name : QDir(m_dir->path()).entryList(QDir::Files))
        QVERIFY(QFile::rename(m_dir->filePath(name), moved + u'/' + name));
    window.addressFile = moved + QStringLiteral("/adressen.txt");
    window.answers = {RunWindow::Answer::Yes};
    RecordingMail mail;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList{"c@x"});
    QCOMPARE(Statuses(window).last(), Done(QStringLiteral("1 gesendet")));
}

QUORVEL_TEST_MAIN(TestRunControl)
#include "test_runcontrol.moc"

// A CSV as Excel saves it: each message gets its row's salutation in subject and text
// and its name in To:; the record and the status bar name the address alone.
void TestRunControl::csvListFillsEachMessage()
{
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile("Anrede;Vorname;Nachname;E-Mail\r\n"
                                   "Frau;Anna;M\xFCller;anna@x.de\r\n"
                                   "Herr;Bernd;;bernd@x.de\r\n"
                                   "Frau;Cem;Yilmaz;\r\n"
                                   "Herr;Dirk;Doppel;ANNA@x.de\r\n",
                                   QStringLiteral("kunden.csv"));
    window.inputs.subject = QStringLiteral("Neues für {Vorname}");
    window.inputs.text = QStringLiteral("Hallo {Anrede} {Nachname},\r\n{{Abmelden}}");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(Arguments(mail, "AddRecipient"), (QStringList{"anna@x.de|Anna Müller", "bernd@x.de|Bernd"}));
    QCOMPARE(Arguments(mail, "Subject"), (QStringList{"Neues für Anna", "Neues für Bernd"}));
    QCOMPARE(Arguments(mail, "body"),
             (QStringList{"Hallo Frau Müller,\r\n{Abmelden}", "Hallo Herr ,\r\n{Abmelden}"}));
    QCOMPARE(Arguments(mail, "ListUnsubscribe"), (QStringList{"true", "true"}));
    // The tag of the list's name: its bounces and replies are known by it.
    QCOMPARE(Arguments(mail, "ListTag"), (QStringList{"af6de492831a", "af6de492831a"}));
    QCOMPARE(Statuses(window),
             (QStringList{kReading, Serving(1, 4, "anna@x.de"), kWait, Serving(2, 4, "bernd@x.de"), kWait,
                          kWait, Done("2 gesendet, 2 übersprungen")}));
    QCOMPARE(Outcomes(RecordPathOf(window)),
             (QStringList{"anna@x.de: gesendet", "bernd@x.de: gesendet", ": übersprungen: keine Adresse",
                          "ANNA@x.de: übersprungen: doppelt"}));
}

// Whoever is on the unsubscribe list next to the address file gets nothing, in any
// spelling; the record and the last count name them, and a resumed run leaves them be.
void TestRunControl::unsubscribedAreNeverSent()
{
    FakeWindow window;
    window.ignoreErrors = true;
    window.addressFile = WriteFile("a@x\r\nBernd <b@x>\r\nc@x\r\nB@X\r\nbroken@x\r\n");
    QCOMPARE(UnsubscribeListPath(window.addressFile), m_dir->filePath("adressen-abmeldungen.txt"));
    WriteFile("\"Bernd, B.\" <b@x>\r\nC@x \r\n", QStringLiteral("adressen-abmeldungen.txt"));
    {
        RecordingMail mail;
        mail.resultFor = ResultFor;
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        DriveToEnd(run);
        QCOMPARE(mail.Recipients(), (QStringList{"a@x", "broken@x"}));
        QCOMPARE(Statuses(window).last(), Done("1 gesendet, 1 fehlgeschlagen, 3 abgemeldet"));
        QCOMPARE(
            Outcomes(RecordPathOf(window)),
            (QStringList{"a@x: gesendet", "b@x: übersprungen: abgemeldet", "c@x: übersprungen: abgemeldet",
                         "B@X: übersprungen: abgemeldet", "broken@x: fehlgeschlagen"}));
    }
    // Going on with the run tries the failed one again, and only that one, even with
    // the unsubscribe list gone.
    QVERIFY(QFile::remove(m_dir->filePath("adressen-abmeldungen.txt")));
    RecordingMail again;
    window.answers = {RunWindow::Answer::Yes};
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(again.Recipients(), QStringList{"broken@x"});
}

// Sending to someone who unsubscribed cannot be undone: a list that is there but
// cannot be read stops the start, and a box says why.
void TestRunControl::unreadableUnsubscribeListStopsTheStart()
{
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\n", QStringLiteral("kunden.csv"));
    const QString unsubscribeList = WriteFile("b@x\r\n", QStringLiteral("kunden-abmeldungen.txt"));
    const UnreadablePath unreadable(unsubscribeList);
    QVERIFY(unreadable.isUnreadable());
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QTRY_VERIFY(!run.IsRunning());
    QCOMPARE(mail.instances, 0);
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::Critical);
    QVERIFY2(window.boxes[0].text.startsWith(QStringLiteral("Die Abmeldeliste „%1“ lässt sich nicht lesen. "
                                                            "Der Versand wurde nicht gestartet")
                                                 .arg(unsubscribeList)),
             qPrintable(window.boxes[0].text));
    QCOMPARE(window.statuses.last(),
             QStringLiteral("Versand nicht gestartet: Die Abmeldeliste „%1“ lässt sich nicht lesen.")
                 .arg(unsubscribeList));
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QCOMPARE(window.beeps, 0);
    QCOMPARE(RecordPathOf(window), QString());
}

// An address whose mail came back as undeliverable is skipped, in any spelling, and so
// are its repeats; one that unsubscribed as well counts as unsubscribed. A list of
// undeliverable addresses that cannot be read holds nothing up: sending to them
// again costs reputation, not a broken promise.
void TestRunControl::undeliverableAreSkipped()
{
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nTot <dead@x>\r\nboth@x\r\nDEAD@X\r\n");
    WriteFile("dead@x\r\nboth@x\r\n", QStringLiteral("adressen-unzustellbar.txt"));
    WriteFile("Both@x\r\n", QStringLiteral("adressen-abmeldungen.txt"));
    {
        RecordingMail mail;
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        DriveToEnd(run);
        QCOMPARE(mail.Recipients(), QStringList{"a@x"});
        QCOMPARE(Statuses(window).last(), Done("1 gesendet, 1 abgemeldet, 2 unzustellbar"));
        QCOMPARE(Outcomes(RecordPathOf(window)),
                 (QStringList{"a@x: gesendet", "dead@x: übersprungen: unzustellbar",
                              "both@x: übersprungen: abgemeldet", "DEAD@X: übersprungen: unzustellbar"}));
    }
    window.addressFile = WriteFile("a@x\r\ndead@x\r\n", QStringLiteral("kunden.txt"));
    const UnreadablePath unreadable(WriteFile("dead@x\r\n", QStringLiteral("kunden-unzustellbar.txt")));
    QVERIFY(unreadable.isUnreadable());
    RecordingMail mail;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "dead@x"}));
}

// "&Test" goes to the sender, with the message and To: name of the list's first row
// that holds an address, and offers no unsubscribing.
void TestRunControl::testMailingShowsTheFirstRow()
{
    RecordingMail mail;
    FakeWindow window;
    window.addressFile = WriteFile("Vorname,Nachname,E-Mail\r\nOhne,Adresse,\r\nJ\xF6rg,Muster,j@x.de\r\n",
                                   QStringLiteral("kunden.csv"));
    window.inputs.subject = QStringLiteral("Für {Vorname}");
    window.inputs.text = QStringLiteral("Hallo {Vorname} {Nachname}");
    MailingRun run(window);
    run.StartRun(RunMode::TestMailing);
    DriveToEnd(run);
    QCOMPARE(Arguments(mail, "AddRecipient"),
             QStringList{window.inputs.account.senderAddress + "|Jörg Muster"});
    QCOMPARE(Arguments(mail, "Subject"), QStringList{"Für Jörg"});
    QCOMPARE(Arguments(mail, "body"), QStringList{"Hallo Jörg Muster"});
    QCOMPARE(Arguments(mail, "ListUnsubscribe"), QStringList{});
    QCOMPARE(Arguments(mail, "ListTag"), QStringList{});
    QCOMPARE(window.statuses, (QStringList{Serving(1, 1, window.inputs.account.senderAddress, true), kDone}));
}
