// The IMAP client against a private Dovecot: IMAPS and STARTTLS, the logins, EXAMINE,
// fetching header fields and messages, and what goes wrong on the way (a wrong
// password, a certificate of another host, a connection lost in the middle of a
// fetch, a 50 MB message); against a scripted peer, servers that break the protocol.
// The mailbox stays as it was.

#include "cutproxy.h"
#include "dovecotserver.h"
#include "mailbox/imapsession.h"
#include "scriptedserver.h"
#include "smtp/bearer.h"
#include "testcertificate.h"
#include "testmain.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(ImapStage)

namespace {

QByteArray Mail(const QString& subject, const QByteArray& body = "Hallo.\r\n")
{
    return "From: Anna Muster <anna@example.org>\r\nTo: absender@example.org\r\nSubject: " +
           subject.toUtf8() + "\r\nMessage-ID: <" + QByteArray::number(qHash(subject)) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// A session and what it brought, driven one call at a time.
struct Client
{
    ImapSession session;
    QList<FetchedMessage> fetched;

    Client()
    {
        QObject::connect(&session, &ImapSession::Fetched,
                         [this](const FetchedMessage& message) { fetched << message; });
    }
    // Makes the call and waits for its Done.
    ImapResult Run(const std::function<void(ImapSession&)>& call, int timeoutMs = 20000)
    {
        QSignalSpy done(&session, &ImapSession::Done);
        call(session);
        if (!done.wait(timeoutMs))
            return {.reason = QStringLiteral("(no Done within %1 ms)").arg(timeoutMs)};
        return done.takeFirst().at(0).value<ImapResult>();
    }
    ImapResult Open(const QString& server, const QString& login, const QString& password,
                    const QString& token = QString())
    {
        return Run([&](ImapSession& s) {
            s.Open({.server = *ParseImapServer(server),
                    .login = login,
                    .password = password,
                    .accessToken = token});
        });
    }
};

QString Described(const ImapResult& result)
{
    return QStringLiteral("ok=%1 stage=%2 reason=%3 server=%4")
        .arg(result.ok)
        .arg(int(result.stage))
        .arg(result.reason, result.serverLine);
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
    void brokenServers_data();
    void brokenServers();
    void serverField_data();
    void serverField();
    void bearerResponses();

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
    const ImapSession::TrustedCaFileOverride trust(TestDovecot::caFile());

    Client client;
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
    const ImapSession::TrustedCaFileOverride trust(TestDovecot::caFile());

    Client client;
    const ImapResult result = client.Open(dovecot.imapsServerText(), dovecot.options().user, password, token);
    QVERIFY2(!result.ok, qPrintable(Described(result)));
    QCOMPARE(result.stage, ImapStage::Login);
    QCOMPARE(result.refused, refused);
    QCOMPARE(result.reason, reason);
    QCOMPARE(client.session.IsOpen(), false);
}

void TestImapSession::certificateOfAnotherHost()
{
    const ImapSession::TrustedCaFileOverride trust(OtherHostTestCertificate().certFile);
    Client client;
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
    const ImapSession::TrustedCaFileOverride trust(TestDovecot::caFile());
    // Through the greeting, TLS and login; cut some way into the fetch.
    CutProxy proxy(dovecot.imapsPort(), 16 * 1024);
    QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));

    Client client;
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
    const ImapSession::TrustedCaFileOverride trust(TestDovecot::caFile());

    Client client;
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

void TestImapSession::brokenServers_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    // Dovecot takes the LOGIN command only where it offers AUTH=PLAIN, which the
    // client prefers: LOGIN is played here.
    const QString loginOnlyGreeting = QStringLiteral("send * OK [CAPABILITY IMAP4rev1 AUTH=LOGIN] hi\\r\\n");
    const QString longPassword(600, u'x');
    QTest::newRow("LOGIN, quoted")
        << QStringList{loginOnlyGreeting,
                       QStringLiteral("expect q1 LOGIN \"anna@example.org\" \"ge\\\"h\\\\eim\""),
                       QStringLiteral("send q1 OK logged in\\r\\n")}
        << QStringLiteral("ge\"h\\eim") << true << QString();
    // A literal the server takes at once: the password follows on the same write.
    QTest::newRow("LOGIN with LITERAL+")
        << QStringList{QStringLiteral("send * OK [CAPABILITY IMAP4rev1 LITERAL+] hi\\r\\n"),
                       QStringLiteral("expect q1 LOGIN \"anna@example.org\" {600+}"),
                       QStringLiteral("expect ") + longPassword, QStringLiteral("send q1 OK logged in\\r\\n")}
        << longPassword << true << QString();
    // A synchronising literal: the password goes only after the server's "+".
    QTest::newRow("LOGIN with a synchronising literal")
        << QStringList{loginOnlyGreeting, QStringLiteral("expect q1 LOGIN \"anna@example.org\" {600}"),
                       QStringLiteral("send + go on\\r\\n"), QStringLiteral("expect ") + longPassword,
                       QStringLiteral("send q1 OK logged in\\r\\n")}
        << longPassword << true << QString();
    // The greeting comes a byte at a time, the capabilities after a CAPABILITY.
    QTest::newRow("greeting bytewise")
        << QStringList{QStringLiteral("send-bytewise * OK hi\\r\\n"),
                       QStringLiteral("expect q1 CAPABILITY"),
                       QStringLiteral(
                           "send-split 10 * CAPABILITY IMAP4rev1 AUTH=PLAIN\\r\\nq1 OK done\\r\\n"),
                       QStringLiteral("expect q2 AUTHENTICATE PLAIN"),
                       QStringLiteral("send + \\r\\n"),
                       QStringLiteral("expect AGFubmFAZXhhbXBsZS5vcmcAZ2VoZWlt"),
                       QStringLiteral("send q2 OK logged in\\r\\n")}
        << QStringLiteral("geheim") << true << QString();
    // What a man in the middle puts after the STARTTLS answer, before the handshake,
    // is forgotten: the capabilities are asked for again.
    QTest::newRow("injected before TLS")
        << QStringList{QStringLiteral("send * OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\\r\\n"),
                       QStringLiteral("expect q1 STARTTLS"),
                       QStringLiteral(
                           "send q1 OK go\\r\\nq2 OK [CAPABILITY IMAP4rev1 AUTH=LOGIN] injected\\r\\n"),
                       QStringLiteral("starttls"),
                       QStringLiteral("expect q2 CAPABILITY"),
                       QStringLiteral("send * CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN\\r\\nq2 OK done\\r\\n"),
                       QStringLiteral("expect q3 AUTHENTICATE PLAIN AGFubmFAZXhhbXBsZS5vcmcAZ2VoZWlt"),
                       QStringLiteral("send q3 OK logged in\\r\\n")}
        << QStringLiteral("geheim") << true << QString();
    QTest::newRow("no login mechanism")
        << QStringList{QStringLiteral("send * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\\r\\n"),
                       QStringLiteral("wait-close")}
        << QStringLiteral("geheim") << false
        << QStringLiteral("Der IMAP-Server bietet kein Anmeldeverfahren an, das das Programm beherrscht.");
    QTest::newRow("BYE as greeting") << QStringList{QStringLiteral("send * BYE too busy\\r\\n"),
                                                    QStringLiteral("wait-close")}
                                     << QStringLiteral("geheim") << false
                                     << QStringLiteral("Der IMAP-Server hat die Verbindung abgelehnt.");
    QTest::newRow("answer out of turn")
        << QStringList{loginOnlyGreeting, QStringLiteral("expect q1 LOGIN"),
                       QStringLiteral("send q7 OK what\\r\\n"), QStringLiteral("wait-close")}
        << QStringLiteral("geheim") << false
        << QStringLiteral("Der IMAP-Server hat auf einen Befehl geantwortet, der nicht gestellt war; die "
                          "Verbindung wurde abgebrochen.");
    QTest::newRow("silent after the login")
        << QStringList{loginOnlyGreeting, QStringLiteral("expect q1 LOGIN"), QStringLiteral("wait-close")}
        << QStringLiteral("geheim") << false
        << QStringLiteral("Zeitüberschreitung: Der IMAP-Server hat nicht rechtzeitig geantwortet.");
    QTest::newRow("literal beyond the limit")
        << QStringList{QStringLiteral("send * OK {99999999}\\r\\n"), QStringLiteral("wait-close")}
        << QStringLiteral("geheim") << false
        << QStringLiteral("Der IMAP-Server hat mehr Daten geschickt als verlangt; die Verbindung wurde "
                          "abgebrochen.");
    QTest::newRow("endless line")
        << QStringList{QStringLiteral("send * OK ") + QString(70000, u'a'), QStringLiteral("wait-close")}
        << QStringLiteral("geheim") << false
        << QStringLiteral("Der IMAP-Server hat eine Antwortzeile geschickt, die zu lang ist (mehr als 65536 "
                          "Bytes); die Verbindung wurde abgebrochen.");
}

void TestImapSession::brokenServers()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    ScriptedSmtpServer server(steps);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const ImapSession::TrustedCaFileOverride trust(ScriptedSmtpServer::caFile());
    const ImapSession::TimeoutsOverride timeouts({.connectMs = 5000, .responseMs = 1500});
    Client client;
    const ImapResult result = client.Open(QStringLiteral("imap://127.0.0.1:%1").arg(server.port()),
                                          QStringLiteral("anna@example.org"), password);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.reason, reason);
    client.session.Abort();
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
}

void TestImapSession::serverField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url"); // empty: no server

    QTest::newRow("name") << QStringLiteral(" imap.example.org ")
                          << QStringLiteral("imaps://imap.example.org:993");
    QTest::newRow("port 143") << QStringLiteral("imap.example.org:143")
                              << QStringLiteral("imap://imap.example.org:143");
    QTest::newRow("port 993") << QStringLiteral("imap.example.org:993")
                              << QStringLiteral("imaps://imap.example.org:993");
    QTest::newRow("other port") << QStringLiteral("127.0.0.1:10143")
                                << QStringLiteral("imap://127.0.0.1:10143");
    QTest::newRow("imaps, other port")
        << QStringLiteral("imaps://127.0.0.1:10993") << QStringLiteral("imaps://127.0.0.1:10993");
    QTest::newRow("imap scheme") << QStringLiteral("IMAP://mail.example.org/")
                                 << QStringLiteral("imap://mail.example.org:143");
    QTest::newRow("IPv6") << QStringLiteral("[::1]") << QStringLiteral("imaps://[::1]:993");
    QTest::newRow("bare IPv6") << QStringLiteral("::1") << QStringLiteral("imaps://[::1]:993");
    QTest::newRow("IPv6 and port") << QStringLiteral("[::1]:143") << QStringLiteral("imap://[::1]:143");
    QTest::newRow("empty") << QStringLiteral("  ") << QString();
    QTest::newRow("bad port") << QStringLiteral("imap.example.org:99999") << QString();
    QTest::newRow("blank inside") << QStringLiteral("imap example.org") << QString();
}

void TestImapSession::serverField()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QString error;
    const std::optional<ImapServerAddress> address = ParseImapServer(text, &error);
    QCOMPARE(address ? address->Url() : QString(), url);
    QCOMPARE(error.isEmpty(), !url.isEmpty());
}

void TestImapSession::bearerResponses()
{
    QCOMPARE(XOAuth2InitialResponse(QStringLiteral("anna@example.org"), QStringLiteral("ya29.abc")),
             QByteArray("user=anna@example.org\x01"
                        "auth=Bearer ya29.abc\x01\x01"));
    QCOMPARE(OAuthBearerInitialResponse(QStringLiteral("a,b=c@example.org"), QStringLiteral("tok"),
                                        QStringLiteral("imap.example.org"), 993),
             QByteArray("n,a=a=2Cb=3Dc@example.org,\x01host=imap.example.org\x01port=993\x01"
                        "auth=Bearer tok\x01\x01"));
    // A separator inside a token would end its field early.
    QCOMPARE(XOAuth2InitialResponse(QStringLiteral("anna@example.org"), QStringLiteral("t\x01x")),
             QByteArray("user=anna@example.org\x01"
                        "auth=Bearer tx\x01\x01"));
}

QUORVEL_TEST_MAIN(TestImapSession)
#include "test_imapsession.moc"
