// A real mailing run over real SMTP against a server that limits its sender as
// providers do (aiosmtpd: fixed windows, token buckets, a limit that changes, a
// throttle window, a daily quota, a full mailbox, a server that refuses every other
// message, an idle limit). Waits and windows are shortened through the pace's seam
// where a test says so; the server's own limits run on its clock. Whatever happens,
// no address is lost and none gets the newsletter twice.

#include "deliverycounts.h"
#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/pacing.h"
#include "mailing/runcontrol.h"
#include "mailing/serverpace.h"
#include "recordfiles.h"
#include "scratchuserstore.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kSent = QStringLiteral("gesendet");
const QString kDeferred = QStringLiteral("vorübergehend abgelehnt");
const QString kThrottled =
    QStringLiteral("451 4.7.1 Too many messages in a short time; sending is paused, try again later");

QStringList Addresses(int count)
{
    QStringList addresses;
    for (int i = 1; i <= count; ++i)
        addresses << QStringLiteral("kunde%1@example.org").arg(i);
    return addresses;
}

// How often each address arrived at server, by its lower case.
QMap<QString, int> Received(const TestSmtpServer& server)
{
    QMap<QString, int> received;
    for (const TestSmtpServer::Message& message : server.messages()) {
        for (const QString& recipient : message.recipients)
            ++received[recipient.toLower()];
    }
    return received;
}

// The record's rows as "address: outcome: reply".
QStringList Rows(const QString& addressFile)
{
    const std::optional<FoundRecord> found = FindNewestRecord(addressFile);
    QStringList rows;
    if (!found)
        return rows;
    for (const QStringList& entry : ReadRecordWithPython(found->path).Entries())
        rows << entry.join(QStringLiteral(": "));
    return rows;
}

// The outcomes the record gives one address, in order.
QStringList OutcomesOf(const QString& addressFile, const QString& address)
{
    QStringList outcomes;
    for (const QString& row : Rows(addressFile)) {
        if (row.startsWith(address + QStringLiteral(": ")))
            outcomes << row.section(QStringLiteral(": "), 1, 1);
    }
    return outcomes;
}

} // namespace

class TestProviderLimits : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void learnsTheServersAllowance_data();
    void learnsTheServersAllowance();
    void secondRunStartsAtTheRememberedPace();
    void throttleWindowIsWaitedOut();
    void senderRefusedForNowAtEachStage_data();
    void senderRefusedForNowAtEachStage();
    void dailyQuotaStopsAndTheNextStartSendsTheRest();
    void recipientsRefusedForNowAreOfferedAgain();
    void serverThatRefusesEveryOtherMessage();
    void waitLongerThanTheServersIdleLimit();
    void paceSlowedBelowTheIdleLimitClosesTheConnection();
    void endDuringAWaitLeavesTheRestOpen();

private:
    // A window for a run of the addresses against server, with "Fehler ignorieren" as given.
    void Prepare(FakeRunWindow& window, const TestSmtpServer& server, const QStringList& addresses);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecordFallbackFolderOverride> m_fallback;
    // What a run learns of a server stays out of the user's store, and out of the next test.
    ScratchUserStore m_store;
};

void TestProviderLimits::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_fallback = std::make_unique<RecordFallbackFolderOverride>(m_dir->filePath(QStringLiteral("Versand")));
    m_store.Renew();
}

void TestProviderLimits::cleanup()
{
    // The override gives back what was there before it: none is left for the next test.
    m_fallback.reset();
}

void TestProviderLimits::Prepare(FakeRunWindow& window, const TestSmtpServer& server,
                                 const QStringList& addresses)
{
    window.inputs.account.senderName = QStringLiteral("Jörg Müller");
    window.inputs.account.senderAddress = QStringLiteral("versand@example.org");
    window.inputs.subject = QStringLiteral("Neuigkeiten für März");
    window.inputs.text = QStringLiteral("Liebe Leserin, lieber Leser,\r\n\r\nhier sind die Neuigkeiten.\r\n");
    window.inputs.account.server = server.serverText();
    window.inputs.account.login.clear();
    window.inputs.account.password.clear();
    if (window.addressFile.isEmpty()) {
        window.addressFile = m_dir->filePath(QStringLiteral("kunden.txt"));
        QFile list(window.addressFile);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write((addresses.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    }
}

namespace {

const QString kUser = QStringLiteral("versand");
const QString kPassword = QStringLiteral("Geh3im!Wort");

struct PaceShape
{
    TestSmtpServer::Options server{};
    std::optional<Pacing::Limits> limits{}; // the pace's windows, shortened with the server's
};

} // namespace

Q_DECLARE_METATYPE(PaceShape)

void TestProviderLimits::learnsTheServersAllowance_data()
{
    QTest::addColumn<PaceShape>("shape");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<double>("idealSeconds"); // of a client that knows the limit, at "ungebremst"
    QTest::addColumn<double>("leastShare");   // of the allowance used
    QTest::addColumn<int>("mostRefusals");
    QTest::addColumn<QString>("learned"); // the status while the learned pace applies
    using namespace std::chrono_literals;
    const auto pace = [](int count, const char* unit) {
        return QStringLiteral("Der Server erlaubt etwa %1 Nachrichten pro %2 – Versand im Takt des Servers")
            .arg(count)
            .arg(QLatin1String(unit));
    };
    // A fixed window lets its count go at once and as many again once it is over; the
    // rest of the list then fits in at once. The real minute: the windows the pace
    // knows are the real ones.
    QTest::newRow("fixed window, 20 a minute")
        << PaceShape{.server = {.windowCount = 20, .windowSeconds = 60}} << 30 << 60 + 9 * 0.1 << 0.9 << 2
        << pace(20, "Minute");
    QTest::newRow("fixed window, 30 a minute")
        << PaceShape{.server = {.windowCount = 30, .windowSeconds = 60}} << 40 << 60 + 9 * 0.1 << 0.9 << 2
        << pace(30, "Minute");
    // An hour of 100 shortened to 30 s, the minute to 12 s: the window is still found
    // only when the server goes on refusing once the "minute" is over.
    QTest::newRow("fixed window, 100 an hour, shortened")
        << PaceShape{.server = {.windowCount = 100, .windowSeconds = 30},
                     .limits = Pacing::Limits{.windows = {12s, 30s}}}
        << 120 << 30 + 19 * 0.1 << 0.85 << 3 << pace(200, "Minute");
    // A bucket lets its burst go at once, then one per refill.
    QTest::newRow("token bucket, 120 a minute")
        << PaceShape{.server = {.bucketPerMinute = 120, .bucketBurst = 5}} << 60 << 55 / 2.0 << 0.75 << 3
        << QString();
    QTest::newRow("token bucket, 60 a minute")
        << PaceShape{.server = {.bucketPerMinute = 60, .bucketBurst = 5}} << 40 << 35.0 << 0.75 << 3
        << QString();
    // 30 per 10 s, then 20 once 45 went through: 30, 20, 20 and 20 in four windows.
    // The fall costs a refusal and a window spread too thinly.
    QTest::newRow("a limit that falls in the middle of the run")
        << PaceShape{.server = {.windowCount = 30,
                                .windowSeconds = 10,
                                .limitChangesAfter = 45,
                                .laterWindowCount = 20},
                     .limits = Pacing::Limits{.windows = {10s, 1h}}}
        << 90 << 30 + 9 * 0.1 << 0.6 << 4 << pace(120, "Minute");
}

// "ungebremst" against each shape of limit: every address reached once, in time near
// the ideal, with few refusals, one login however many waits, and the status saying
// what the server allows while the run keeps to it.
void TestProviderLimits::learnsTheServersAllowance()
{
    QFETCH(PaceShape, shape);
    QFETCH(int, addresses);
    QFETCH(double, idealSeconds);
    QFETCH(double, leastShare);
    QFETCH(int, mostRefusals);
    QFETCH(QString, learned);
    std::optional<Pacing::LimitsOverride> limits;
    if (shape.limits)
        limits.emplace(*shape.limits);
    TestSmtpServer::Options options = shape.server;
    options.user = kUser;
    options.password = kPassword;
    options.pipelining = true;
    TestSmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QStringList list = Addresses(addresses);
    FakeRunWindow window;
    Prepare(window, server, list);
    window.inputs.account.login = kUser;
    window.inputs.account.password = kPassword;
    window.ignoreErrors = false;
    MailingRun run(window);
    QElapsedTimer clock;
    clock.start();
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 240000));
    const double seconds = double(clock.elapsed()) / 1000.0;

    QCOMPARE(Received(server), Once(list));
    QCOMPARE(window.boxes.size(), 0);
    const TestSmtpServer::Events events = server.events();
    QVERIFY2(idealSeconds / seconds >= leastShare,
             qPrintable(QStringLiteral("%1 s, ideal %2 s").arg(seconds).arg(idealSeconds)));
    QVERIFY2(events.refusedMails >= 1 && events.refusedMails <= mostRefusals,
             qPrintable(QString::number(events.refusedMails)));
    // One login, however many waits; a connection serves 100 messages at most, refused ones counted.
    QCOMPARE(events.authExchanges,
             (addresses + events.refusedMails + SmtpSession::kMaxMessagesPerConnection - 1) /
                 SmtpSession::kMaxMessagesPerConnection);
    if (!learned.isEmpty())
        QVERIFY2(window.statuses.contains(learned), qPrintable(window.statuses.join(u'\n')));
    else
        QVERIFY2(!window.statuses.filter(QStringLiteral("Der Server erlaubt etwa ")).isEmpty(),
                 qPrintable(window.statuses.join(u'\n')));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: %1 gesendet. ").arg(addresses)),
             qPrintable(window.statuses.last()));
}

// What the first run learned, the second to the same server starts with: no refusal
// at its start, and the pace in the status from its first message on.
void TestProviderLimits::secondRunStartsAtTheRememberedPace()
{
    TestSmtpServer server({.pipelining = true, .bucketPerMinute = 60, .bucketBurst = 5});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    FakeRunWindow window;
    Prepare(window, server, Addresses(20));
    MailingRun first(window);
    first.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(first, 60000));
    const int refusedInTheFirst = server.events().refusedMails;
    QVERIFY(refusedInTheFirst >= 1);
    const std::optional<RememberedPace> remembered = RememberedPaceFor(server.serverText());
    QVERIFY(remembered);
    QCOMPARE(remembered->allowance.refill, Allowance::Refill::Steady);
    QVERIFY2(remembered->allowance.PerMinute() > 40 && remembered->allowance.PerMinute() <= 63,
             qPrintable(QString::number(remembered->allowance.PerMinute())));

    // Another list, so that the second run is a mailing of its own.
    window.addressFile = m_dir->filePath(QStringLiteral("kunden2.txt"));
    QFile list(window.addressFile);
    QVERIFY(list.open(QIODevice::WriteOnly));
    const QStringList second =
        Addresses(20).replaceInStrings(QStringLiteral("kunde"), QStringLiteral("leser"));
    list.write((second.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    list.close();
    window.statuses.clear();
    MailingRun next(window);
    next.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(next, 60000));
    QCOMPARE(server.events().refusedMails, refusedInTheFirst);
    const qsizetype firstServed = std::find_if(window.statuses.cbegin(), window.statuses.cend(),
                                               [](const QString& status) {
                                                   return status.startsWith(QStringLiteral(
                                                       "Versand läuft, aktuelle Adresse (1 von 20)"));
                                               }) -
                                  window.statuses.cbegin();
    QVERIFY2(
        firstServed > 0 &&
            window.statuses.value(firstServed + 1).startsWith(QStringLiteral("Der Server erlaubt etwa ")),
        qPrintable(window.statuses.join(u'\n')));
    QVERIFY2(window.statuses.filter(QStringLiteral("Versand läuft, warte")).isEmpty(),
             qPrintable(window.statuses.join(u'\n')));
    QCOMPARE(Received(server).size(), 40);
}

// The server pauses the sender after every 4 messages: the run waits, tries the
// same address again, and says so in the status bar, but shows no box for it, even
// with "Fehler ignorieren" off.
void TestProviderLimits::throttleWindowIsWaitedOut()
{
    const Pacing::LimitsOverride waits({.waits = {400ms}, .giveUpAfter = 2h});
    TestSmtpServer server({.pipelining = true, .throttleAfter = 4, .throttleSeconds = 0.35});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QStringList addresses = Addresses(10);
    FakeRunWindow window;
    Prepare(window, server, addresses);
    window.ignoreErrors = false;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 20000));

    QCOMPARE(Received(server), Once(addresses));
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(window.beeps, 1);
    QVERIFY2(!window.statuses.filter(QStringLiteral("(„") + kThrottled + QStringLiteral("“)")).isEmpty(),
             qPrintable(window.statuses.join(u'|')));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 10 gesendet. Versandprotokoll: ")),
             qPrintable(window.statuses.last()));
    // Each address sent once, after as many refusals as the server gave it.
    const QStringList rows = Rows(window.addressFile);
    const QString refusedRow = QStringLiteral(": ") + kDeferred + QStringLiteral(": ") + kThrottled;
    QCOMPARE(rows.filter(refusedRow).size(), server.events().refusedMails);
    QVERIFY(rows.contains(addresses[4] + refusedRow));
    for (const QString& address : addresses) {
        const QStringList outcomes = OutcomesOf(window.addressFile, address);
        QCOMPARE(outcomes.count(kSent), 1);
        QCOMPARE(outcomes.last(), kSent);
    }
}

void TestProviderLimits::senderRefusedForNowAtEachStage_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("waitedFor"); // the address that is refused and tried again; -1: none
    // A server that closes a connection that served a message before it took MAIL
    // FROM is taken for one that closed it while idle: the message goes over a new
    // connection at once.
    // clang-format off
    QTest::newRow("Gmail, greeting") << "greeting" << 0 << "421 4.7.0 Try again later, closing connection." << 0;
    QTest::newRow("Gmail, login") << "AUTH" << 0 << "454 4.7.0 Too many login attempts, please try again later." << 0;
    QTest::newRow("Postfix, MAIL FROM") << "MAIL" << 2 << "450 4.7.1 Error: too much mail from 127.0.0.1" << 2;
    QTest::newRow("closing, MAIL FROM") << "MAIL" << 2 << "421 4.7.0 Try again later, closing connection." << -1;
    QTest::newRow("Strato, RCPT TO") << "RCPT" << 2 << "450 4.7.0 Transmit rate limit exceeded, try again later" << 2;
    QTest::newRow("per session, RCPT TO") << "RCPT" << 2 << "452 4.4.5 Too many messages in this session" << 2;
    QTest::newRow("Microsoft 365, after the data") << "END" << 2 << "450 4.4.2 Message submission rate for this client has exceeded the configured limit" << 2;
    QTest::newRow("IONOS, after the data") << "END" << 2 << "450 Mail send limit exceeded" << 2;
    // clang-format on
}

// A refusal of the sender for now wherever it comes, once: the run goes on with a
// new connection and reaches every address once, without a box.
void TestProviderLimits::senderRefusedForNowAtEachStage()
{
    QFETCH(QString, stage);
    QFETCH(int, skip);
    QFETCH(QString, reply);
    QFETCH(int, waitedFor);
    const Pacing::LimitsOverride waits({.waits = {50ms}, .giveUpAfter = 2h, .probeAfter = 50ms});
    TestSmtpServer server({.user = QStringLiteral("versand"),
                           .password = QStringLiteral("Geh3im!Wort"),
                           .pipelining = true,
                           .stageReplies = {{.stage = stage, .reply = reply, .skip = skip, .count = 1}}});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QStringList addresses = Addresses(4);
    FakeRunWindow window;
    Prepare(window, server, addresses);
    window.inputs.account.login = QStringLiteral("versand");
    window.inputs.account.password = QStringLiteral("Geh3im!Wort");
    window.ignoreErrors = false;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 20000));
    QCOMPARE(Received(server), Once(addresses));
    QCOMPARE(window.boxes.size(), 0);
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 4 gesendet. ")),
             qPrintable(window.statuses.last()));
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QStringList outcomes = OutcomesOf(window.addressFile, addresses[i]);
        QCOMPARE(outcomes, (i == waitedFor ? QStringList{kDeferred, kSent} : QStringList{kSent}));
    }
    if (waitedFor >= 0) {
        QVERIFY2(Rows(window.addressFile)
                     .contains(addresses[waitedFor] + QStringLiteral(": ") + kDeferred +
                               QStringLiteral(": ") + reply),
                 qPrintable(Rows(window.addressFile).join(u'\n')));
    }
}

// The quota for the day: the run stops at once with a box that quotes the server,
// and beeps. The next start (the next day, another server) offers to go on and sends
// exactly the rest.
void TestProviderLimits::dailyQuotaStopsAndTheNextStartSendsTheRest()
{
    const QString quota = QStringLiteral("550 5.4.5 Daily user sending quota exceeded.");
    const QStringList addresses = Addresses(10);
    FakeRunWindow window;
    {
        TestSmtpServer today({.pipelining = true, .dailyQuota = 4});
        QVERIFY2(today.isRunning(), qPrintable(today.errorString()));
        Prepare(window, today, addresses);
        window.ignoreErrors = true;
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        QVERIFY(WaitForRunEnd(run, 20000));
        QCOMPARE(Received(today), Once(addresses.mid(0, 4)));
        QCOMPARE(today.events().mails, 5);
    }
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("„") + quota + QStringLiteral("“")),
             qPrintable(window.boxes[0].text));
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("später mit „Mailing starten“")),
             qPrintable(window.boxes[0].text));
    QCOMPARE(window.beeps, 1);
    QVERIFY2(window.statuses.last().startsWith(
                 QStringLiteral("Versand angehalten: Der Server nimmt heute keine weiteren Nachrichten an.")),
             qPrintable(window.statuses.last()));
    // Nothing recorded as failed: the five it got to, and the rest without a row.
    const QStringList rows = Rows(window.addressFile);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.last(), addresses[4] + QStringLiteral(": ") + kDeferred + QStringLiteral(": ") + quota);

    TestSmtpServer tomorrow({.pipelining = true});
    QVERIFY2(tomorrow.isRunning(), qPrintable(tomorrow.errorString()));
    window.inputs.account.server = tomorrow.serverText();
    window.boxes.clear();
    window.answers = {RunWindow::Answer::Yes};
    MailingRun next(window);
    next.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(next, 20000));
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nur die 6 noch offenen Adressen")),
             qPrintable(window.boxes.value(0).text));
    QCOMPARE(Received(tomorrow), Once(addresses.mid(4)));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 6 gesendet. Versandprotokoll: ")),
             qPrintable(window.statuses.last()));
    QCOMPARE(RecordFiles(m_dir->path()).size(), 1);
}

// Three full mailboxes: the run goes on over the same connection and finishes; the
// next start says that the earlier run finished and offers just those three.
void TestProviderLimits::recipientsRefusedForNowAreOfferedAgain()
{
    const QString full = QStringLiteral("452 4.2.2 Mailbox full");
    const QStringList addresses = Addresses(10);
    const QStringList fullBoxes{addresses[1], addresses[5], addresses[9]};
    FakeRunWindow window;
    {
        TestSmtpServer server(
            {.pipelining = true,
             .recipientReplies = {{fullBoxes[0], full}, {fullBoxes[1], full}, {fullBoxes[2], full}}});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Prepare(window, server, addresses);
        window.ignoreErrors = true;
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        QVERIFY(WaitForRunEnd(run, 20000));
        QMap<QString, int> expected = Once(addresses);
        for (const QString& address : fullBoxes)
            expected.remove(address);
        QCOMPARE(Received(server), expected);
        QVERIFY(server.waitForAllClosed());
        QCOMPARE(server.events().connections, 1);
        QCOMPARE(server.events().rsets, 3);
    }
    QVERIFY2(window.statuses.last().startsWith(
                 QStringLiteral("Fertig: 7 gesendet, 3 vorübergehend abgelehnt. Versandprotokoll: ")),
             qPrintable(window.statuses.last()));
    for (const QString& address : fullBoxes)
        QVERIFY(Rows(window.addressFile)
                    .contains(address + QStringLiteral(": ") + kDeferred + QStringLiteral(": ") + full));

    TestSmtpServer later({.pipelining = true});
    QVERIFY2(later.isRunning(), qPrintable(later.errorString()));
    window.inputs.account.server = later.serverText();
    window.answers = {RunWindow::Answer::Yes};
    MailingRun next(window);
    next.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(next, 20000));
    QCOMPARE(window.boxes.size(), 1);
    QVERIFY2(window.boxes[0].text.contains(QStringLiteral("ging am ")) &&
                 window.boxes[0].text.contains(
                     QStringLiteral("zu Ende; 3 Adressen haben den Newsletter noch nicht erhalten")),
             qPrintable(window.boxes[0].text));
    QCOMPARE(Received(later), Once(fullBoxes));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 3 gesendet. Versandprotokoll: ")),
             qPrintable(window.statuses.last()));
}

// Every message goes through at its second try.
void TestProviderLimits::serverThatRefusesEveryOtherMessage()
{
    const Pacing::LimitsOverride waits({.waits = {20ms}, .giveUpAfter = 2h});
    TestSmtpServer server({.pipelining = true, .alternateRefusal = true});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QStringList addresses = Addresses(5);
    FakeRunWindow window;
    Prepare(window, server, addresses);
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 20000));
    QCOMPARE(Received(server), Once(addresses));
    QCOMPARE(server.events().refusedMails, 5);
    QCOMPARE(window.boxes.size(), 0);
    for (const QString& address : addresses)
        QCOMPARE(OutcomesOf(window.addressFile, address), (QStringList{kDeferred, kSent}));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 5 gesendet. ")),
             qPrintable(window.statuses.last()));
}

// The server drops a connection idle for 0.3 s; the run waits 0.8 s between a
// refusal and the next try. The next try gets a working connection.
void TestProviderLimits::waitLongerThanTheServersIdleLimit()
{
    const Pacing::LimitsOverride waits({.waits = {800ms}, .giveUpAfter = 2h, .probeAfter = 800ms});
    TestSmtpServer server(
        {.idleTimeoutSeconds = 0.3, .pipelining = true, .throttleAfter = 3, .throttleSeconds = 0.5});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QStringList addresses = Addresses(6);
    FakeRunWindow window;
    Prepare(window, server, addresses);
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 20000));
    QCOMPARE(Received(server), Once(addresses));
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(Rows(window.addressFile).size(), 7); // the 4th twice: refused, then sent
    QCOMPARE(OutcomesOf(window.addressFile, addresses[3]), (QStringList{kDeferred, kSent}));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 6 gesendet. ")),
             qPrintable(window.statuses.last()));
}

// At "5 Emails/min" two refusals halve the pace twice, to a message every 48 s: as
// at a pace chosen that slow, a message then gets a connection of its own, instead
// of one that idles for longer than providers keep it.
void TestProviderLimits::paceSlowedBelowTheIdleLimitClosesTheConnection()
{
    const Pacing::LimitsOverride waits({.waits = {20ms}, .giveUpAfter = 2h});
    TestSmtpServer server(
        {.pipelining = true,
         .stageReplies = {{.stage = "MAIL", .reply = "451 4.7.1 Try again later", .skip = 0, .count = 2}}});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    FakeRunWindow window;
    Prepare(window, server, Addresses(3));
    window.throughput = QStringLiteral("5 Emails/min");
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(server.waitForMessages(1));
    QCOMPARE(server.events().refusedMails, 2);
    QVERIFY2(server.waitForAllClosed(3000), "the connection idles until the next message");
    run.Abandon();
}

// "&Ende" while the run waits for the server ends the program at once; the address
// it waited for and the rest are open for the next start.
void TestProviderLimits::endDuringAWaitLeavesTheRestOpen()
{
    const Pacing::LimitsOverride waits({.waits = {1h}, .giveUpAfter = 2h});
    const QStringList addresses = Addresses(8);
    FakeRunWindow window;
    {
        TestSmtpServer server({.pipelining = true, .throttleAfter = 3, .throttleSeconds = 3600});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        Prepare(window, server, addresses);
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        QVERIFY(QTest::qWaitFor(
            [&] { return !window.statuses.filter(QStringLiteral("Warten auf den Server")).isEmpty(); },
            10000));
        run.Abandon();
        QVERIFY(!run.IsRunning());
        QVERIFY(server.waitForAllClosed());
        QCOMPARE(Received(server), Once(addresses.mid(0, 3)));
        QCOMPARE(server.events().mails, 4);
    }
    QCOMPARE(window.boxes.size(), 0);
    QCOMPARE(window.beeps, 0);
    QCOMPARE(OutcomesOf(window.addressFile, addresses[3]), QStringList{kDeferred});

    TestSmtpServer next({.pipelining = true});
    QVERIFY2(next.isRunning(), qPrintable(next.errorString()));
    window.inputs.account.server = next.serverText();
    window.answers = {RunWindow::Answer::Yes};
    MailingRun again(window);
    again.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(again, 20000));
    QVERIFY2(window.boxes.value(0).text.contains(QStringLiteral("nur die 5 noch offenen Adressen")),
             qPrintable(window.boxes.value(0).text));
    QCOMPARE(Received(next), Once(addresses.mid(3)));
}

QUORVEL_TEST_MAIN(TestProviderLimits)
#include "test_providerlimits.moc"
