// A mailing through the real run and the real SMTP session against a private
// Postfix, the server most providers run: STARTTLS, a SASL login after it, its own
// PIPELINING, its own refusals of unknown recipients and its own message rate limit.
// What arrived is read from the delivered files, what Postfix saw from its log.
// Postfix runs only as root; elsewhere the tests skip.

#include "deliverycounts.h"
#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/pacing.h"
#include "mailing/runcontrol.h"
#include "postfixserver.h"
#include "recordfiles.h"
#include "scratchuserstore.h"
#include "smtp/session.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kSenderName = QStringLiteral("Jörg Müller");
const QString kSender = QStringLiteral("versand@example.org");
const QString kSubject = QStringLiteral("Neuigkeiten für März");
// A line that starts with a dot, and one that is only a dot: the server must get
// them back as written, not as the end of the message.
const QString kText =
    QStringLiteral("Liebe Leserin, lieber Leser,\r\n\r\n.hier sind die Neuigkeiten.\r\n.\r\n"
                   "Grüße aus Köln\r\n");

QStringList Addresses(int count)
{
    QStringList addresses;
    for (int i = 1; i <= count; ++i)
        addresses << QStringLiteral("leser%1@example.org").arg(i);
    return addresses;
}

QList<QStringList> Entries(const QString& addressFile)
{
    const std::optional<FoundRecord> found = FindNewestRecord(addressFile);
    return found ? ReadRecordWithPython(found->path).Entries() : QList<QStringList>();
}

} // namespace

class TestPostfixRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void mailingWithRefusedRecipients();
    void messageRateLimitIsWaitedOut();
    void rateLimitIsLearnedInOneWindow();

private:
    void Prepare(FakeRunWindow& window, const TestPostfix& postfix, const QStringList& addresses);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecordFallbackFolderOverride> m_fallback;
    ScratchUserStore m_store;
};

void TestPostfixRun::initTestCase()
{
    if (const QString why = TestPostfix::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void TestPostfixRun::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_fallback = std::make_unique<RecordFallbackFolderOverride>(m_dir->filePath(QStringLiteral("Versand")));
    m_store.Renew();
}

void TestPostfixRun::cleanup()
{
    // The override gives back what was there before it: none is left for the next test.
    m_fallback.reset();
}

void TestPostfixRun::Prepare(FakeRunWindow& window, const TestPostfix& postfix, const QStringList& addresses)
{
    window.inputs.account.senderName = kSenderName;
    window.inputs.account.senderAddress = kSender;
    window.inputs.subject = kSubject;
    window.inputs.text = kText;
    window.inputs.account.server = postfix.serverText();
    window.inputs.account.login = postfix.options().user;
    window.inputs.account.password = postfix.options().password;
    window.addressFile = m_dir->filePath(QStringLiteral("kunden.txt"));
    QFile list(window.addressFile);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write((addresses.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

// Ten addresses, three of them unknown to Postfix: the seven arrive as written, the
// three are recorded refused with Postfix's reply and reported, and all of it went
// over one connection with one login.
void TestPostfixRun::mailingWithRefusedRecipients()
{
    const QStringList addresses = Addresses(10);
    const QStringList unknown{addresses[2], addresses[3], addresses[8]};
    TestPostfix postfix({.refusedRecipients = unknown});
    QVERIFY2(postfix.isRunning(), qPrintable(postfix.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    Prepare(window, postfix, addresses);
    window.ignoreErrors = false;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 30000));
    QVERIFY2(window.statuses.last().startsWith(
                 QStringLiteral("Fertig: 7 gesendet, 3 abgelehnt. Versandprotokoll: ")),
             qPrintable(window.statuses.last()));

    QStringList reached = addresses;
    for (const QString& address : unknown)
        reached.removeOne(address);
    QVERIFY(postfix.waitForMessages(int(reached.size())));
    QCOMPARE(Delivered(postfix), Once(reached));
    for (const TestPostfix::Message& message : postfix.messages()) {
        QCOMPARE(message.mailFrom, kSender);
        QTemporaryFile eml;
        QVERIFY(eml.open());
        eml.write(message.content());
        eml.close();
        const QJsonObject mail = ParseMailWithPython(eml.fileName());
        QCOMPARE(mail.value("from_name").toString(), kSenderName);
        QCOMPARE(mail.value("from_address").toString(), kSender);
        const QJsonArray to = mail.value("to").toArray();
        QCOMPARE(to.size(), 1);
        QCOMPARE(to[0].toObject().value("address").toString(), message.recipient);
        QCOMPARE(mail.value("subject").toString(), kSubject);
        QCOMPARE(mail.value("body").toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                 QString(kText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(mail.value("defects").toArray().size(), 0);
    }

    const QList<QStringList> entries = Entries(window.addressFile);
    QCOMPARE(entries.size(), addresses.size());
    for (const QString& address : unknown) {
        const QStringList refused{
            address, QStringLiteral("abgelehnt"),
            QStringLiteral("550 5.1.1 <%1>: Recipient address rejected: User unknown in "
                           "virtual mailbox table")
                .arg(address)};
        QVERIFY2(entries.contains(refused), qPrintable(refused.join(u'|')));
    }
    QCOMPARE(window.boxes.size(), unknown.size());
    for (qsizetype i = 0; i < unknown.size(); ++i) {
        QVERIFY2(window.boxes[i].text.contains(unknown[i]) &&
                     window.boxes[i].text.contains(QStringLiteral("User unknown in virtual mailbox table")),
                 qPrintable(window.boxes[i].text));
    }

    QVERIFY(postfix.waitForSessions(1));
    const TestPostfix::Events events = postfix.events();
    QCOMPARE(events.connections, 1);
    QCOMPARE(events.sessions.size(), 1);
    const TestPostfix::Session& session = events.sessions.first();
    QCOMPARE(session.sent.value("starttls"), 1);
    QCOMPARE(session.sent.value("auth"), 1);
    QCOMPARE(session.succeeded.value("auth"), 1);
    QCOMPARE(session.sent.value("mail"), 10);
    QCOMPARE(session.succeeded.value("rcpt"), 7);
    QCOMPARE(session.sent.value("rset"), 3);
    QCOMPARE(events.improperPipelining, 0);
    QCOMPARE(events.saslMethods.size(), 7);
}

// Postfix's message rate limit bites: "450 4.7.1 Error: too much mail from
// 127.0.0.1" at MAIL FROM. The run waits it out and reaches every address once.
// Postfix's window of 2 s ends on a whole second, so up to a second late: the pace's
// shortest window stands in at 3 s.
void TestPostfixRun::messageRateLimitIsWaitedOut()
{
    const Pacing::LimitsOverride waits({.waits = {1s, 2s}, .giveUpAfter = 2h, .windows = {3s, 1min}});
    const QStringList addresses = Addresses(10);
    TestPostfix postfix({.messageRateLimit = 4, .rateTimeUnitSeconds = 2});
    QVERIFY2(postfix.isRunning(), qPrintable(postfix.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    Prepare(window, postfix, addresses);
    window.ignoreErrors = false;
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 50000));
    QVERIFY(postfix.waitForMessages(int(addresses.size())));
    QCOMPARE(Delivered(postfix), Once(addresses));
    QCOMPARE(window.boxes.size(), 0);
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 10 gesendet. Versandprotokoll: ")),
             qPrintable(window.statuses.last()));

    const QString tooMuch = QStringLiteral("450 4.7.1 Error: too much mail from 127.0.0.1");
    int refused = 0;
    QMap<QString, int> sent;
    for (const QStringList& entry : Entries(window.addressFile)) {
        if (entry.value(1) == QStringLiteral("gesendet"))
            ++sent[entry.value(0)];
        else if (entry == QStringList{entry.value(0), QStringLiteral("vorübergehend abgelehnt"), tooMuch})
            ++refused;
        else
            QFAIL(qPrintable(entry.join(u'|')));
    }
    QCOMPARE(sent, Once(addresses));
    qInfo("the limit bit %d times", refused);
    QVERIFY2(refused > 0, "the limit never bit");
    QVERIFY(postfix.events().rateLimited > 0);
}

// 40 addresses, Postfix allowing 20 a minute (its anvil window begins with the first
// connection), "ungebremst": the real minute. 20 go at once; the limit, the probe of a
// steady refill (over a new connection, a second login) and the probe of a pause 24 s
// later are refused; the run waits out the window over that connection, says what
// Postfix allows, and sends the other 20 at once. Everything within a minute and ten
// seconds.
void TestPostfixRun::rateLimitIsLearnedInOneWindow()
{
    const QStringList addresses = Addresses(40);
    TestPostfix postfix({.messageRateLimit = 20, .rateTimeUnitSeconds = 60});
    QVERIFY2(postfix.isRunning(), qPrintable(postfix.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    Prepare(window, postfix, addresses);
    window.ignoreErrors = false;
    MailingRun run(window);
    QElapsedTimer clock;
    clock.start();
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 120000));
    const qint64 tookMs = clock.elapsed();
    QVERIFY(postfix.waitForMessages(int(addresses.size())));
    QCOMPARE(Delivered(postfix), Once(addresses));
    QCOMPARE(window.boxes.size(), 0);
    QVERIFY2(tookMs <= 70000, qPrintable(QStringLiteral("%1 ms").arg(tookMs)));
    QVERIFY2(window.statuses.contains(QStringLiteral(
                 "Der Server erlaubt etwa 20 Nachrichten pro Minute – Versand im Takt des Servers")),
             qPrintable(window.statuses.join(u'\n')));

    QVERIFY(postfix.waitForSessions(1));
    const TestPostfix::Events events = postfix.events();
    QVERIFY2(events.rateLimited >= 1 && events.rateLimited <= 3, qPrintable(postfix.logText()));
    int logins = 0;
    for (const TestPostfix::Session& session : events.sessions)
        logins += session.succeeded.value("auth");
    QVERIFY2(logins >= 1 && logins <= 2, qPrintable(QString::number(logins)));
    qInfo("%lld ms, %d refusals, %d logins over %d connections", tookMs, events.rateLimited, logins,
          events.connections);
}

QUORVEL_TEST_MAIN(TestPostfixRun)
#include "test_postfix.moc"
