// The IMAP client against a private Dovecot: IMAPS and STARTTLS, the logins, EXAMINE,
// fetching header fields and messages, and what goes wrong on the way (a wrong
// password, a certificate of another host, a connection lost in the middle of a
// fetch, a 50 MB message). The mailbox stays as it was. (test_imapprotocol: against
// scripted peers.)

#include "cutproxy.h"
#include "dovecotserver.h"
#include "imapclient.h"
#include "mailbox/imapsession.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

Q_DECLARE_METATYPE(ImapStage)

namespace {

QByteArray Mail(const QString& subject, const QByteArray& body = "Hallo.\r\n")
{
    return "From: Anna Muster <anna@example.org>\r\nTo: absender@example.org\r\nSubject: " +
           subject.toUtf8() + "\r\nMessage-ID: <" + QByteArray::number(qHash(subject)) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The flags of every message file: a reader that marks nothing leaves them all without.
QStringList MaildirFlags(const TestDovecot& dovecot)
{
    QStringList flags;
    for (const QString& folder : {QStringLiteral("new"), QStringLiteral("cur")}) {
        for (const QString& name : QDir(dovecot.maildir() + u'/' + folder).entryList(QDir::Files))
            flags << name.section(QStringLiteral(":2,"), 1);
    }
    return flags;
}

// How many bytes Dovecot sent over its IMAP sessions, as its log counts them.
qint64 BytesSent(const TestDovecot& dovecot)
{
    static const QRegularExpression out(QStringLiteral(R"(Disconnected: .* out=(\d+))"));
    qint64 total = 0;
    for (auto match = out.globalMatch(dovecot.logText()); match.hasNext();)
        total += match.next().captured(1).toLongLong();
    return total;
}

} // namespace

class TestImapSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void readsTheMailbox_data();
    void readsTheMailbox();
    void refusals_data();
    void refusals();
    void certificateOfAnotherHost();
    void connectionLostMidFetch();
    void hugeMessageByItsHeaders();

private:
    std::unique_ptr<TestDovecot> m_dovecot;
};

void TestImapSession::initTestCase()
{
    qRegisterMetaType<ImapResult>();
    qRegisterMetaType<FetchedMessage>();
    if (const QString why = TestDovecot::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_dovecot = std::make_unique<TestDovecot>();
    QVERIFY2(m_dovecot->isRunning(), qPrintable(m_dovecot->errorString()));
}

void TestImapSession::readsTheMailbox_data()
{
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<QString>("password");

    QTest::newRow("IMAPS") << false << QStringLiteral("geheim");
    QTest::newRow("STARTTLS") << true << QStringLiteral("geheim");
    QTest::newRow("password not ASCII") << false << QStringLiteral("Grüße aus Köln");
}

// Open (AUTHENTICATE PLAIN, which Dovecot prefers to LOGIN), EXAMINE, the header
// fields of all, one message whole; the mailbox is left as it was (no flag set).
void TestImapSession::readsTheMailbox()
{
    QFETCH(bool, startTls);
    QFETCH(QString, password);
    TestDovecot dovecot({.password = password});
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    const QByteArray first = Mail(QStringLiteral("Erste"));
    const QByteArray second = Mail(QStringLiteral("Zweite"), "Zeile 1\r\n.\r\nZeile 3\r\n");
    QVERIFY(dovecot.addMessage(first));
    QVERIFY(dovecot.addMessage(second));
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());

    ImapClient client;
    const QString server = startTls ? dovecot.imapServerText() : dovecot.imapsServerText();
    ImapResult result = client.Open(server, dovecot.options().user, password);
    QVERIFY2(result.ok, qPrintable(Described(result)));
    result = client.Run([](ImapSession& s) { s.Examine(); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    const MailboxStatus status = client.session.Status();
    QVERIFY(status.uidValidity != 0);
    QCOMPARE(status.uidNext, 3u);
    QCOMPARE(status.exists, 2u);

    result = client.Run([](ImapSession& s) { s.FetchHeaders(1, {"SUBJECT", "FROM"}, 64 * 1024); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    QCOMPARE(client.fetched.size(), 2);
    QCOMPARE(client.fetched[0].uid, 1u);
    QCOMPARE(client.fetched[0].size, qint64(first.size()));
    QCOMPARE(client.fetched[0].bytes,
             QByteArray("From: Anna Muster <anna@example.org>\r\nSubject: Erste\r\n\r\n"));
    QCOMPARE(client.fetched[1].uid, 2u);

    // "2:*" names message 2 and the highest UID; from 3 on there is nothing, though
    // the server sends the highest all the same.
    client.fetched.clear();
    result = client.Run([](ImapSession& s) { s.FetchHeaders(3, {"SUBJECT"}, 1024); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    QCOMPARE(client.fetched.size(), 0);

    result = client.Run([](ImapSession& s) { s.FetchMessages({2}, 1024 * 1024); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    QCOMPARE(client.fetched.size(), 1);
    QCOMPARE(client.fetched[0].uid, 2u);
    QCOMPARE(client.fetched[0].bytes, second);
    client.session.Logout();

    QVERIFY(QTest::qWaitFor([&] { return dovecot.logText().contains(QLatin1String("Logged out")); }, 5000));
    QCOMPARE(dovecot.messageCount(), 2);
    QCOMPARE(MaildirFlags(dovecot), (QStringList{QString(), QString()}));
    QVERIFY2(!dovecot.logText().contains(QLatin1String("expunged=1")), qPrintable(dovecot.logText()));
}

void TestImapSession::refusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("offerOAuth");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong password") << QStringLiteral("falsch") << QString() << false << true
                                    << QStringLiteral("Der IMAP-Server hat die Anmeldung abgelehnt.");
    QTest::newRow("token, no OAuth offered")
        << QString() << QStringLiteral("token") << false << false
        << QStringLiteral("Der IMAP-Server bietet keine Anmeldung mit Zugangsschlüssel (OAuth) an.");
    // Dovecot asks its introspection URL, where nobody answers: a refusal all the same.
    QTest::newRow("token refused") << QString() << QStringLiteral("token") << true << true
                                   << QStringLiteral(
                                          "Der IMAP-Server hat den Zugangsschlüssel (OAuth) abgelehnt.");
}

void TestImapSession::refusals()
{
    QFETCH(QString, password);
    QFETCH(QString, token);
    QFETCH(bool, offerOAuth);
    QFETCH(bool, refused);
    QFETCH(QString, reason);
    QTcpServer nobody; // a port on which nothing answers
    QVERIFY(nobody.listen(QHostAddress::LocalHost));
    const quint16 deadPort = nobody.serverPort();
    nobody.close();
    TestDovecot::Options options;
    if (offerOAuth)
        options.oauth2IntrospectionUrl = QStringLiteral("http://127.0.0.1:%1/introspect").arg(deadPort);
    TestDovecot dovecot(options);
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());

    ImapClient client;
    const ImapResult result = client.Open(dovecot.imapsServerText(), dovecot.options().user, password, token);
    QVERIFY2(!result.ok, qPrintable(Described(result)));
    QCOMPARE(result.stage, ImapStage::Login);
    QCOMPARE(result.refused, refused);
    QCOMPARE(result.reason, reason);
    QCOMPARE(client.session.IsOpen(), false);
}

void TestImapSession::certificateOfAnotherHost()
{
    const ServerConnection::TrustedCaFileOverride trust(OtherHostTestCertificate().certFile);
    ImapClient client;
    const ImapResult result =
        client.Open(m_dovecot->imapsServerText(), m_dovecot->options().user, m_dovecot->options().password);
    QVERIFY(!result.ok);
    QCOMPARE(result.stage, ImapStage::Tls);
    QVERIFY2(result.reason.startsWith(QStringLiteral("Das Zertifikat des IMAP-Servers ist nicht "
                                                     "vertrauenswürdig")),
             qPrintable(result.reason));
}

// The connection ends in the middle of a fetch: the messages that came whole were
// delivered, none cut short, and the call ends in a failure at Fetch.
void TestImapSession::connectionLostMidFetch()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i)
        QVERIFY(dovecot.addMessage(Mail(QStringLiteral("Nachricht %1").arg(i))));
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());
    // Through the greeting, TLS and login; cut some way into the fetch.
    CutProxy proxy(dovecot.imapsPort(), 16 * 1024);
    QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));

    ImapClient client;
    ImapResult result = client.Open(QStringLiteral("imaps://127.0.0.1:%1").arg(proxy.port()),
                                    dovecot.options().user, dovecot.options().password);
    QVERIFY2(result.ok, qPrintable(Described(result)));
    result = client.Run([](ImapSession& s) { s.Examine(); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    result = client.Run([](ImapSession& s) { s.FetchHeaders(1, {"SUBJECT"}, 1024); });
    QVERIFY2(!result.ok, qPrintable(Described(result)));
    QCOMPARE(result.stage, ImapStage::Fetch);
    QVERIFY2(client.fetched.size() > 0 && client.fetched.size() < kMessages,
             qPrintable(QString::number(client.fetched.size())));
    // Dovecot numbers the messages in the order it finds their files.
    QSet<QByteArray> subjects;
    for (qsizetype i = 0; i < client.fetched.size(); ++i) {
        QCOMPARE(client.fetched[i].uid, quint32(i + 1));
        static const QRegularExpression whole(QStringLiteral("^Subject: Nachricht \\d+\r\n\r\n$"));
        QVERIFY2(whole.match(QString::fromUtf8(client.fetched[i].bytes)).hasMatch(), client.fetched[i].bytes);
        subjects << client.fetched[i].bytes;
    }
    QCOMPARE(subjects.size(), client.fetched.size());
    QCOMPARE(client.session.IsOpen(), false);
}

// A 50 MB message: its header fields come as asked, the message itself no further
// than the limit, and Dovecot sends no more than that.
void TestImapSession::hugeMessageByItsHeaders()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    QByteArray line(76, 'A');
    line += "\r\n";
    const QByteArray huge = Mail(QStringLiteral("Riesig"), line.repeated(50 * 1024 * 1024 / line.size()));
    QVERIFY(dovecot.addMessage(huge));
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());

    ImapClient client;
    QVERIFY(client.Open(dovecot.imapsServerText(), dovecot.options().user, dovecot.options().password).ok);
    QVERIFY(client.Run([](ImapSession& s) { s.Examine(); }).ok);
    ImapResult result = client.Run([](ImapSession& s) { s.FetchHeaders(1, {"SUBJECT"}, 64 * 1024); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    QCOMPARE(client.fetched.size(), 1);
    QCOMPARE(client.fetched[0].size, qint64(huge.size()));
    QCOMPARE(client.fetched[0].bytes, QByteArray("Subject: Riesig\r\n\r\n"));
    result = client.Run([](ImapSession& s) { s.FetchMessages({1}, 256 * 1024); });
    QVERIFY2(result.ok, qPrintable(Described(result)));
    QCOMPARE(client.fetched.size(), 2);
    QCOMPARE(client.fetched[1].bytes, huge.first(256 * 1024));
    client.session.Logout();
    QVERIFY(QTest::qWaitFor([&] { return dovecot.logText().contains(QLatin1String("Logged out")); }, 5000));
    QVERIFY2(BytesSent(dovecot) < 1024 * 1024, qPrintable(dovecot.logText()));
}

QUORVEL_TEST_MAIN(TestImapSession)
#include "test_imapsession.moc"
