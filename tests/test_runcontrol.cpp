// A mailing run against a stand-in window and a recording mail component: the
// address list, the order of steps, the reports, and a run that never dies halfway.

#include "desktoprecorder.h"
#include "mailing/runcontrol.h"
#include "mailing/throughput.h"
#include "recordingmail.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <stdexcept>

namespace {

const QString kWait = QStringLiteral("Versand läuft, warte auf nächsten SMTP-Zugriff ");
const QString kDone = QStringLiteral("Fertig.");
const QString kNoAddress =
    QStringLiteral("Die Adressliste enthält keine Adresse. Es wurde keine Email verschickt.");

QString Serving(int i, int n, const QString& address, bool test = false)
{
    return (test ? QStringLiteral("Test-") : QString()) +
           QStringLiteral("Versand läuft, aktuelle Adresse (%1 von %2): ").arg(i).arg(n) + address +
           QLatin1Char(' ');
}

// One report box as "address:style".
QString Reported(const QString& address, int style)
{
    return address + QLatin1Char(':') + QString::number(style);
}

class FakeWindow : public RunWindow
{
public:
    MessageInputs inputs;
    QString addressFile;
    QString throughput = QStringLiteral("ungebremst");
    bool ignoreErrors = false;
    bool throwOnRead = false;

    QStringList statuses;
    QList<float> progress;
    QList<bool> enabledCalls;

    FakeWindow()
    {
        inputs.senderName = QStringLiteral("Absender Name");
        inputs.senderAddress = QStringLiteral("absender@example.org");
        inputs.subject = QStringLiteral("Betreff %1");
        inputs.text = QStringLiteral("Zeile 1\r\nZeile 2\\n");
        inputs.attachmentPath = QString();
        inputs.server = QStringLiteral("127.0.0.1:2525");
        inputs.login = QStringLiteral("user");
        inputs.password = QStringLiteral("geheim");
    }

    MessageInputs ReadMessageInputs() const override
    {
        if (throwOnRead)
            throw std::runtime_error("Fenster nicht lesbar");
        return inputs;
    }
    QString AddressFilePath() const override { return addressFile; }
    QString SelectedThroughputText() const override { return throughput; }
    bool IgnoreErrors() const override { return ignoreErrors; }
    void SetInputsEnabled(bool enabled) override { enabledCalls.append(enabled); }
    void SetStatusText(const QString& text) override { statuses.append(text); }
    void DrawProgress(float fraction) override { progress.append(fraction); }
};

// Serves every entry by calling the step directly, as the ticks would.
void DriveToEnd(MailingRun& run)
{
    for (int guard = 0; run.IsRunning() && guard < 100000; ++guard)
        run.SendStep();
}

} // namespace

class TestRunControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void splitAddressList_data();
    void splitAddressList();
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

private:
    QString WriteFile(const QByteArray& bytes, const QString& name = QStringLiteral("adressen.txt"));
    QTemporaryDir m_dir;
};

void TestRunControl::init()
{
    QVERIFY(m_dir.isValid());
}

QString TestRunControl::WriteFile(const QByteArray& bytes, const QString& name)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

void TestRunControl::splitAddressList_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("entries");
    // clang-format off
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("one line break") << "\r\n" << QStringList{};
    QTest::newRow("only Ctrl+Z") << "\x1a" << QStringList{};
    QTest::newRow("one entry without break") << "a@x" << QStringList{"a@x"};
    QTest::newRow("two lines") << "a@x\r\nb@x\r\n" << QStringList{"a@x", "b@x"};
    QTest::newRow("one pair removed only") << "a@x\r\n\r\n" << QStringList{"a@x", ""};
    QTest::newRow("two line breaks alone") << "\r\n\r\n" << QStringList{"", ""};
    QTest::newRow("Ctrl+Z after the last break") << "a@x\r\nb@x\r\n\x1a" << QStringList{"a@x", "b@x", ""};
    QTest::newRow("Ctrl+Z inside a line dropped") << "a@\x1ax\r\n" << QStringList{"a@x"};
    QTest::newRow("lone CR splits") << "a@x\rb@x" << QStringList{"a@x", "b@x"};
    QTest::newRow("blanks kept") << " a@x \r\n" << QStringList{" a@x "};
    QTest::newRow("lone LF ends a line") << "a@x\nb@x\n" << QStringList{"a@x", "b@x"};
    QTest::newRow("lone LF, extra break") << "a@x\nb@x\n\n" << QStringList{"a@x", "b@x", ""};
    QTest::newRow("LF-only file of one break") << "\n" << QStringList{};
    // clang-format on
}

void TestRunControl::splitAddressList()
{
    QFETCH(QString, source);
    QFETCH(QStringList, entries);
    QCOMPARE(SplitAddressList(source), entries);
}

void TestRunControl::addressFileHandling_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("statuses");
    // clang-format off
    QTest::newRow("two lines") << QByteArray("a@x.de\r\nb@x.de\r\n") << QStringList{"a@x.de", "b@x.de"} << QStringList{Serving(1, 2, "a@x.de"), kWait, Serving(2, 2, "b@x.de"), kDone};
    QTest::newRow("extra line break: third, empty entry") << QByteArray("a@x.de\r\nb@x.de\r\n\r\n") << QStringList{"a@x.de", "b@x.de"} << QStringList{Serving(1, 3, "a@x.de"), kWait, Serving(2, 3, "b@x.de"), kWait, kDone};
    QTest::newRow("Ctrl+Z after the last break") << QByteArray("a@x.de\r\nb@x.de\r\n\x1a") << QStringList{"a@x.de", "b@x.de"} << QStringList{Serving(1, 3, "a@x.de"), kWait, Serving(2, 3, "b@x.de"), kWait, kDone};
    QTest::newRow("capitals, then small letters: second skipped") << QByteArray("A@X.DE\r\na@x.de\r\n") << QStringList{"A@X.DE"} << QStringList{Serving(1, 2, "A@X.DE"), kWait, kDone};
    QTest::newRow("leading blank: both sent") << QByteArray("a@x.de\r\n a@x.de\r\n") << QStringList{"a@x.de", " a@x.de"} << QStringList{Serving(1, 2, "a@x.de"), kWait, Serving(2, 2, " a@x.de"), kDone};
    QTest::newRow("no @: skipped without a word") << QByteArray("nobody\r\na@x.de") << QStringList{"a@x.de"} << QStringList{kWait, Serving(2, 2, "a@x.de"), kDone};
    QTest::newRow("repeat after others") << QByteArray("a@x.de\r\nb@x.de\r\nA@x.De\r\nb@x.de") << QStringList{"a@x.de", "b@x.de"} << QStringList{Serving(1, 4, "a@x.de"), kWait, Serving(2, 4, "b@x.de"), kWait, kWait, kDone};
    QTest::newRow("tab inside an entry is no false repeat") << QByteArray("a@x\tb@x\r\nb@x\r\na@x") << QStringList{"a@x\tb@x", "b@x", "a@x"} << QStringList{Serving(1, 3, "a@x\tb@x"), kWait, Serving(2, 3, "b@x"), kWait, Serving(3, 3, "a@x"), kDone};
    QTest::newRow("UTF-8 file with BOM") << QByteArray("\xEF\xBB\xBFj\xC3\xBCrgen@x.de\r\n") << QStringList{QString::fromUtf8("jürgen@x.de")} << QStringList{Serving(1, 1, QString::fromUtf8("jürgen@x.de")), kDone};
    QTest::newRow("Windows-1252 file") << QByteArray("j\xFCrgen@x.de\r\n") << QStringList{QString::fromUtf8("jürgen@x.de")} << QStringList{Serving(1, 1, QString::fromUtf8("jürgen@x.de")), kDone};
    QTest::newRow("two empty lines: nothing served, run ends") << QByteArray("\r\n\r\n\r\n") << QStringList{} << QStringList{kWait, kWait, kDone};
    // clang-format on
}

void TestRunControl::addressFileHandling()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, statuses);
    RecordingMail mail;
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile(file);
    MailingRun run(window);
    run.Mode = RunMode::RealMailing;
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), sent);
    QCOMPARE(window.statuses, statuses);
    QCOMPARE(desktop.boxes.size(), 0); // successes are not reported in a real mailing
    QCOMPARE(desktop.beeps, 1);
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QVERIFY(!run.IsRunning());
    QVERIFY(!run.StepBusy);
    QVERIFY(!run.SendTimer.isActive());
    QCOMPARE(window.progress.last(), 0.0f);
}

void TestRunControl::messageComesFromTheWindowUnchanged()
{
    RecordingMail mail;
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile(" Kunde <k@x.de>\r\n");
    window.inputs.attachmentPath = WriteFile("anhang", "anhang.bin");
    MailingRun run(window);
    run.Mode = RunMode::RealMailing;
    run.StartRun();
    DriveToEnd(run);
    const QString e = QStringLiteral(" Kunde <k@x.de>");
    const QList<QPair<QString, QStringList>> expected{
        {"silent", {"true"}},
        {"Logging", {"true"}},
        {"FromName", {window.inputs.senderName}},
        {"From", {window.inputs.senderAddress}},
        {"AddRecipient", {e, e}},
        {"Subject", {window.inputs.subject}},
        {"body", {window.inputs.text}},
        {"MailServerUserName", {window.inputs.login}},
        {"MailServerPassWord", {window.inputs.password}},
        {"AddAttachment", {window.inputs.attachmentPath}},
        {"Send", {window.inputs.server}},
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
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nnothing\r\n\r\nd@x\r\n");
    MailingRun run(window);
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(window.progress, (QList<float>{0.25f, 0.5f, 0.75f, 1.0f, 0.0f}));
}

void TestRunControl::testMailing()
{
    RecordingMail mail;
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = m_dir.filePath("fehlt.txt"); // not read in a test mailing
    MailingRun run(window);
    run.Mode = RunMode::TestMailing;
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList{window.inputs.senderAddress});
    QCOMPARE(window.statuses, (QStringList{Serving(1, 1, window.inputs.senderAddress, true), kDone}));
    QCOMPARE(desktop.boxes.size(), 1); // reported also on success
    QCOMPARE(desktop.boxes[0].style, MsgBoxStyle::Information);
    QCOMPARE(desktop.beeps, 0);
}

void TestRunControl::secondRunStartsAfresh()
{
    RecordingMail mail;
    DesktopRecorder desktop;
    FakeWindow window;
    MailingRun run(window);
    run.Mode = RunMode::TestMailing;
    run.StartRun();
    DriveToEnd(run);
    run.Mode = RunMode::TestMailing;
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList(2, window.inputs.senderAddress));
    QCOMPARE(run.AddressIndex, 1);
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
    mail.logFor = [](const QString& recipient) {
        return recipient == QLatin1String("b@x") ? RecordingMail::kFailureLog : RecordingMail::kSuccessLog;
    };
    DesktopRecorder desktop;
    FakeWindow window;
    window.ignoreErrors = ignore;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    window.inputs.senderAddress = sender;
    MailingRun run(window);
    run.Mode = mode;
    run.StartRun();
    DriveToEnd(run);
    QStringList boxes;
    for (const RecordedBox& box : desktop.boxes) {
        QCOMPARE(box.title, QStringLiteral("Quorvel - Sendeprotokoll"));
        const QString address = box.text.section(QLatin1Char(' '), 3, 3);
        boxes.append(Reported(address, box.style));
        const bool failed = box.style == MsgBoxStyle::Critical;
        QCOMPARE(box.text, QStringLiteral("Die Email an ") + address + QStringLiteral(" konnte ") +
                               (failed ? QStringLiteral("nicht") : QStringLiteral("problemlos")) +
                               QStringLiteral(" verschickt werden:\r\r") +
                               (failed ? QStringLiteral("550 Mailbox unavailable\r\n1 of 1 servers failed")
                                       : QStringLiteral("250 OK\r\n")));
    }
    QCOMPARE(boxes, reported);
    QCOMPARE(window.statuses.last(), kDone);
}

void TestRunControl::failedAddressNotRetried()
{
    RecordingMail mail;
    mail.logFor = [](const QString&) { return RecordingMail::kFailureLog; };
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile("b@x\r\nB@X\r\n");
    MailingRun run(window);
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(mail.Recipients(), QStringList{"b@x"});
    QCOMPARE(desktop.boxes.size(), 1);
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
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile(file);
    window.inputs.senderAddress = sender;
    MailingRun run(window);
    run.Mode = mode;
    run.StartRun();
    QCOMPARE(mail.instances, 0);
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.boxes[0].text, kNoAddress);
    QCOMPARE(desktop.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
    QCOMPARE(desktop.boxes[0].title, QStringLiteral("Quorvel"));
    QCOMPARE(desktop.beeps, 0);
    QCOMPARE(window.statuses, QStringList{kDone});
    QCOMPARE(window.enabledCalls, (QList<bool>{false, true}));
    QCOMPARE(window.progress, QList<float>{0.0f});
    QVERIFY(!run.IsRunning());
    QVERIFY(!run.SendTimer.isActive());
    run.SendStep(); // a late tick finds nothing to read
    QCOMPARE(mail.instances, 0);
}

void TestRunControl::firstEntryAtOncePaceFromThroughput()
{
    RecordingMail mail;
    DesktopRecorder desktop;
    FakeWindow window;
    window.throughput = ThroughputItems().last(); // "1 Emails/min"
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    MailingRun run(window);
    run.StartRun();
    QCOMPARE(run.SendTimer.interval(), 60000);
    QVERIFY(run.SendTimer.isActive());
    QCOMPARE(mail.Recipients(), QStringList{"a@x"}); // without waiting for a tick
    QCOMPARE(window.statuses.last(), kWait);
    QVERIFY(!run.StepBusy);
    run.SendStep(); // the next tick
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x"}));
    QVERIFY(!run.IsRunning());
    QVERIFY(!run.SendTimer.isActive());
}

// Ticks that arrive while a report box is open inside a step are dropped, not
// queued: after the box the run waits for the next tick as usual.
void TestRunControl::busyStepDropsTicks()
{
    RecordingMail mail;
    mail.logFor = [](const QString&) { return RecordingMail::kFailureLog; };
    DesktopRecorder desktop;
    FakeWindow window;
    window.throughput = QStringLiteral("ungebremst"); // 100 ms
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun run(window);
    connect(&run.SendTimer, &QTimer::timeout, &run, &MailingRun::SendStep);
    int boxesSeen = 0;
    QList<int> instancesInBox;
    QList<bool> busyInBox;
    desktop.whileOpen = [&](const RecordedBox&) {
        ++boxesSeen;
        busyInBox.append(run.StepBusy);
        if (boxesSeen == 1) {
            run.SendStep(); // a tick delivered directly
            run.SendStep();
            QTest::qWait(450); // and about four real ticks of the pacing timer
        }
        instancesInBox.append(mail.instances);
    };
    run.StartRun();
    // The first step has ended; none of the ticks of its box has started another.
    QCOMPARE(mail.instances, 1);
    QCOMPARE(run.AddressIndex, 1);
    QVERIFY(!run.StepBusy);
    QTRY_VERIFY_WITH_TIMEOUT(!run.IsRunning(), 5000);
    QCOMPARE(mail.Recipients(), (QStringList{"a@x", "b@x", "c@x"}));
    QCOMPARE(instancesInBox, (QList<int>{1, 2, 3}));
    QCOMPARE(busyInBox, (QList<bool>{true, true, true}));
    QCOMPARE(window.statuses.last(), kDone);
    QVERIFY(!run.StepBusy);
    QVERIFY(!run.SendTimer.isActive());
    QCOMPARE(desktop.beeps, 1);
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
    DesktopRecorder desktop;
    FakeWindow window;
    window.throwOnRead = windowThrows;
    window.addressFile = WriteFile("a@x\r\nb@x\r\n");
    MailingRun run(window);
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(desktop.boxes.size(), 2); // the run went on with the next address
    for (const QString& address : {QStringLiteral("a@x"), QStringLiteral("b@x")}) {
        const RecordedBox& box = desktop.boxes[address == QLatin1String("a@x") ? 0 : 1];
        QCOMPARE(box.text, QStringLiteral("Die Email an ") + address +
                               QStringLiteral(" konnte nicht verschickt werden:\r\r") + errorText +
                               QStringLiteral("\r\n1 of 1 servers failed"));
        QCOMPARE(box.style, MsgBoxStyle::Critical);
        QCOMPARE(box.title, QStringLiteral("Quorvel - Sendeprotokoll"));
    }
    QCOMPARE(window.statuses.last(), kDone);
    QCOMPARE(desktop.beeps, 1);

    // Ignored in a real mailing like any failed delivery.
    desktop.boxes.clear();
    window.ignoreErrors = true;
    run.StartRun();
    DriveToEnd(run);
    QCOMPARE(desktop.boxes.size(), 0);
    QCOMPARE(window.statuses.last(), kDone);
}

void TestRunControl::abandonInsideReport()
{
    RecordingMail mail;
    mail.logFor = [](const QString&) { return RecordingMail::kFailureLog; };
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\nb@x\r\nc@x\r\n");
    MailingRun run(window);
    desktop.whileOpen = [&](const RecordedBox&) { run.Abandon(); };
    run.StartRun();
    QCOMPARE(desktop.boxes.size(), 1);
    QVERIFY(!run.SendTimer.isActive());
    QVERIFY(!run.IsRunning());
    run.SendStep(); // a tick that was already on its way
    run.FinishRun();
    QCOMPARE(mail.instances, 1);
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.beeps, 0);
    QVERIFY(!window.statuses.contains(kDone));
    QCOMPARE(window.enabledCalls, QList<bool>{false});
    run.StartRun(); // the program is ending: no new run either
    QCOMPARE(mail.instances, 1);
}

void TestRunControl::abandonInsideSend()
{
    RecordingMail mail;
    mail.logFor = [](const QString&) { return RecordingMail::kFailureLog; };
    DesktopRecorder desktop;
    FakeWindow window;
    window.addressFile = WriteFile("a@x\r\n");
    MailingRun run(window);
    mail.duringSend = [&](const QString&) { run.Abandon(); };
    run.Mode = RunMode::RealMailing;
    run.StartRun();
    QCOMPARE(mail.instances, 1);
    QCOMPARE(desktop.boxes.size(), 0);
    QCOMPARE(desktop.beeps, 0);
    QVERIFY(!window.statuses.contains(kDone));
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
    DesktopRecorder desktop;
    FakeWindow window;
    QString path;
    bool expectEmpty = true;
    if (kind == QLatin1String("missing")) {
        path = m_dir.filePath("gibt-es-nicht.txt");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir.path()).mkpath("ordner"));
        path = m_dir.filePath("ordner");
    } else if (kind == QLatin1String("hidden")) {
        path = WriteFile("a@x\r\n", ".versteckt");
    } else if (kind == QLatin1String("unreadable")) {
        path = WriteFile("a@x\r\n", "gesperrt.txt");
        QFile::setPermissions(path, QFileDevice::Permissions());
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission");
    } else if (kind == QLatin1String("binary")) {
        QByteArray bytes;
        quint32 seed = 12345;
        for (int i = 0; i < 200000; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes.append(char(seed >> 24));
        }
        bytes.replace('\r', "@\r"); // plenty of entries with "@", some repeating
        path = WriteFile(bytes, "binaer.bin");
        expectEmpty = false;
    } else {
        QByteArray bytes;
        for (int i = 0; i < 20000; ++i)
            bytes += (i % 2 ? "X@Y.Z\r\n" : "x@y.z\r\n");
        path = WriteFile(bytes);
        expectEmpty = false;
    }
    window.addressFile = path;
    MailingRun run(window);
    run.StartRun();
    DriveToEnd(run);
    QVERIFY(!run.IsRunning());
    QCOMPARE(window.statuses.last(), kDone);
    if (expectEmpty) {
        QCOMPARE(mail.instances, 0);
        QCOMPARE(desktop.boxes.size(), 1);
        QCOMPARE(desktop.boxes[0].text, kNoAddress);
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

QTEST_MAIN(TestRunControl)
#include "test_runcontrol.moc"
