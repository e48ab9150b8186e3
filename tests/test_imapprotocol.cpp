// The IMAP client against scripted peers, exchange by exchange: servers that break
// the protocol, that never finish a call or nest lists without end, the exact
// read-only commands the mailbox check sends, and a login in clear to a server that
// is not this machine; and how the IMAP server field and the token logins are read
// and written. (test_imapsession: against a private Dovecot.)

#include "imapclient.h"
#include "mailbox/imapsession.h"
#include "scriptedserver.h"
#include "smtp/bearer.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QtTest>

Q_DECLARE_METATYPE(ImapStage)

namespace {

// A greeting that offers only LOGIN, which Dovecot takes only where it offers
// AUTH=PLAIN, which the client prefers: LOGIN is played by the scripted peers.
const QString kLoginOnlyGreeting = QStringLiteral("send * OK [CAPABILITY IMAP4rev1 AUTH=LOGIN] hi\\r\\n");

// The steps of a scripted peer up to an examined INBOX, the client's login as in Client::Open.
QStringList LoggedInAndExamined()
{
    return {kLoginOnlyGreeting, QStringLiteral("expect q1 LOGIN \"anna@example.org\" \"geheim\""),
            QStringLiteral("send q1 OK logged in\\r\\n"), QStringLiteral("expect q2 EXAMINE \"INBOX\""),
            QStringLiteral("send * 2 EXISTS\\r\\n* OK [UIDVALIDITY 7] v\\r\\n* OK [UIDNEXT 3] n\\r\\n"
                           "q2 OK [READ-ONLY] done\\r\\n")};
}

} // namespace

class TestImapProtocol : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void brokenServers_data();
    void brokenServers();
    void readOnlyCommandsExactly();
    void endlessCallEndsByDeadline_data();
    void endlessCallEndsByDeadline();
    void deepNestingIsAFault();
    void clearLoginOnlyToThisMachine_data();
    void clearLoginOnlyToThisMachine();
    void serverField_data();
    void serverField();
    void bearerResponses();
};

void TestImapProtocol::initTestCase()
{
    qRegisterMetaType<ImapResult>();
    qRegisterMetaType<FetchedMessage>();
}

void TestImapProtocol::brokenServers_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    const QString loginOnlyGreeting = kLoginOnlyGreeting;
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

void TestImapProtocol::brokenServers()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    ScriptedSmtpServer server(steps);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(ScriptedSmtpServer::caFile());
    const ServerConnection::TimeoutsOverride timeouts({.connectMs = 5000, .replyMs = 1500});
    ImapClient client;
    const ImapResult result = client.Open(QStringLiteral("imap://127.0.0.1:%1").arg(server.port()),
                                          QStringLiteral("anna@example.org"), password);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.reason, reason);
    client.session.Abort();
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
}

// The commands that read the mailbox, exactly: EXAMINE and BODY.PEEK each keep it
// as it was, so that a SELECT or a BODY[] would not show in its flags while the other
// is right; here either shows.
void TestImapProtocol::readOnlyCommandsExactly()
{
    QStringList steps = LoggedInAndExamined();
    steps << QStringLiteral("expect q3 UID FETCH")
          << QStringLiteral("send * 1 FETCH (UID 1 RFC822.SIZE 40 BODY[HEADER.FIELDS (FROM)]<0> {9}\\r\\n"
                            "From: a\\r\\n)\\r\\nq3 OK done\\r\\n")
          << QStringLiteral("expect q4 UID FETCH")
          << QStringLiteral("send * 1 FETCH (UID 1 RFC822.SIZE 40 BODY[]<0> {9}\\r\\nFrom: a\\r\\n)\\r\\n"
                            "q4 OK done\\r\\n")
          << QStringLiteral("expect q5 LOGOUT") << QStringLiteral("send * BYE bye\\r\\nq5 OK done\\r\\n")
          << QStringLiteral("wait-close");
    ScriptedSmtpServer server(steps);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    ImapClient client;
    ImapResult result = client.Open(QStringLiteral("imap://127.0.0.1:%1").arg(server.port()),
                                    QStringLiteral("anna@example.org"), QStringLiteral("geheim"));
    QVERIFY2(result.ok, qPrintable(Described(result)));
    QVERIFY(client.Run([](ImapSession& s) { s.Examine(); }).ok);
    QVERIFY(client.Run([](ImapSession& s) { s.FetchHeaders(1, {"FROM"}, 1024); }).ok);
    QVERIFY(client.Run([](ImapSession& s) { s.FetchMessages({1}, 2048); }).ok);
    QCOMPARE(client.fetched.size(), 2);
    client.session.Logout();
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    const QStringList expected{
        QStringLiteral("q1 LOGIN \"anna@example.org\" \"geheim\""),
        QStringLiteral("q2 EXAMINE \"INBOX\""),
        QStringLiteral("q3 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM)]<0.1024>)"),
        QStringLiteral("q4 UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[]<0.2048>)"),
        QStringLiteral("q5 LOGOUT"),
    };
    QCOMPARE(server.received(), expected);
}

void TestImapProtocol::endlessCallEndsByDeadline_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<ImapStage>("stage");
    QTest::newRow("login") << QStringList{kLoginOnlyGreeting, QStringLiteral("expect q1 LOGIN")}
                           << ImapStage::Login;
    QTest::newRow("EXAMINE") << QStringList{kLoginOnlyGreeting, QStringLiteral("expect q1 LOGIN"),
                                            QStringLiteral("send q1 OK logged in\\r\\n"),
                                            QStringLiteral("expect q2 EXAMINE")}
                             << ImapStage::Examine;
}

// A server that answers every second but never finishes: each response would start
// the wait for the next anew, the call's own time ends it, the login's as well.
void TestImapProtocol::endlessCallEndsByDeadline()
{
    QFETCH(QStringList, steps);
    QFETCH(ImapStage, stage);
    for (int i = 0; i < 30; ++i)
        steps << QStringLiteral("send * OK noch beschäftigt\\r\\n") << QStringLiteral("sleep 1");
    ScriptedSmtpServer server(steps);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const ServerConnection::TimeoutsOverride timeouts({.connectMs = 5000, .replyMs = 3000, .callMs = 4000});
    ImapClient client;
    QElapsedTimer clock;
    clock.start();
    ImapResult result = client.Open(QStringLiteral("imap://127.0.0.1:%1").arg(server.port()),
                                    QStringLiteral("anna@example.org"), QStringLiteral("geheim"));
    if (stage == ImapStage::Examine) {
        QVERIFY(result.ok);
        clock.restart();
        result = client.Run([](ImapSession& s) { s.Examine(); });
    }
    QVERIFY(!result.ok);
    QCOMPARE(result.stage, stage);
    QCOMPARE(result.reason,
             QStringLiteral("Zeitüberschreitung: Der IMAP-Server hat die Anfrage nicht innerhalb von 4 "
                            "Sekunden abgeschlossen; die Verbindung wurde abgebrochen."));
    // Well before the server would have stopped by itself (30 s).
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!client.session.IsOpen());
}

// 64 KB of "(" in one FETCH: a protocol fault like any other, not a reader that
// follows them down until the stack runs out.
void TestImapProtocol::deepNestingIsAFault()
{
    QStringList steps = LoggedInAndExamined();
    steps << QStringLiteral("expect q3 UID FETCH")
          << QStringLiteral("send * 1 FETCH (UID 1 X ") + QString(65400, u'(') + QStringLiteral("\\r\\n")
          << QStringLiteral("wait-close");
    ScriptedSmtpServer server(steps);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    ImapClient client;
    QVERIFY(client
                .Open(QStringLiteral("imap://127.0.0.1:%1").arg(server.port()),
                      QStringLiteral("anna@example.org"), QStringLiteral("geheim"))
                .ok);
    QVERIFY(client.Run([](ImapSession& s) { s.Examine(); }).ok);
    const ImapResult result = client.Run([](ImapSession& s) { s.FetchHeaders(1, {"FROM"}, 1024); });
    QVERIFY(!result.ok);
    QCOMPARE(result.stage, ImapStage::Fetch);
    QCOMPARE(result.reason, QStringLiteral("Der IMAP-Server hat etwas geschickt, das keine IMAP-Antwort ist; "
                                           "die Verbindung wurde abgebrochen."));
    QVERIFY(client.fetched.isEmpty());
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));

    // Nested as deep as the reader allows, the same item is read.
    ImapResponse deepest{.text = "1 FETCH (UID 1 X " + QByteArray(ImapTokens::kMaxDepth, '(') +
                                 QByteArray(ImapTokens::kMaxDepth, ')') + " BODY[] NIL)"};
    QVERIFY(ReadFetchItems(deepest));
    deepest.text.replace("X (", "X ((");
    deepest.text.replace(") BODY", ")) BODY");
    QVERIFY(!ReadFetchItems(deepest));
}

void TestImapProtocol::clearLoginOnlyToThisMachine_data()
{
    QTest::addColumn<bool>("loopbackException"); // off: the server stands for one elsewhere
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("reason"); // empty: the login goes

    const QString noStartTls =
        QStringLiteral("Der IMAP-Server bietet keine Verschlüsselung (STARTTLS) an; "
                       "Anmeldename und Kennwort werden nicht unverschlüsselt gesendet.");
    const QStringList clearLogin{kLoginOnlyGreeting, QStringLiteral("expect q1 LOGIN"),
                                 QStringLiteral("send q1 OK logged in\\r\\n")};
    const QStringList preauth{QStringLiteral("send * PREAUTH [CAPABILITY IMAP4rev1] welcome\\r\\n")};
    QTest::newRow("no STARTTLS, not loopback")
        << false << QStringList{kLoginOnlyGreeting, QStringLiteral("wait-close")} << noStartTls;
    QTest::newRow("PREAUTH in clear, not loopback")
        << false << (preauth + QStringList{QStringLiteral("wait-close")}) << noStartTls;
    QTest::newRow("no STARTTLS, loopback") << true << clearLogin << QString();
    QTest::newRow("PREAUTH in clear, loopback") << true << preauth << QString();
    QTest::newRow("STARTTLS, not loopback")
        << false
        << QStringList{QStringLiteral("send * OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=LOGIN] hi\\r\\n"),
                       QStringLiteral("expect q1 STARTTLS"),
                       QStringLiteral("send q1 OK go\\r\\n"),
                       QStringLiteral("starttls"),
                       QStringLiteral("expect q2 CAPABILITY"),
                       QStringLiteral("send * CAPABILITY IMAP4rev1 AUTH=LOGIN\\r\\nq2 OK done\\r\\n"),
                       QStringLiteral("expect q3 LOGIN"),
                       QStringLiteral("send q3 OK logged in\\r\\n")}
        << QString();
}

void TestImapProtocol::clearLoginOnlyToThisMachine()
{
    QFETCH(bool, loopbackException);
    QFETCH(QStringList, steps);
    QFETCH(QString, reason);
    ScriptedSmtpServer server(steps);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(ScriptedSmtpServer::caFile());
    const ServerConnection::ClearLoginOnLoopbackOverride exception(loopbackException);
    ImapClient client;
    // Named "localhost": a name says nothing of where it leads.
    const ImapResult result = client.Open(QStringLiteral("imap://localhost:%1").arg(server.port()),
                                          QStringLiteral("anna@example.org"), QStringLiteral("geheim"));
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.ok, reason.isEmpty());
    if (!result.ok)
        QCOMPARE(result.stage, ImapStage::Tls);
    client.session.Abort();
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
}

void TestImapProtocol::serverField_data()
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

void TestImapProtocol::serverField()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QString error;
    const std::optional<ImapServerAddress> address = ParseImapServer(text, &error);
    QCOMPARE(address ? address->Url() : QString(), url);
    QCOMPARE(error.isEmpty(), !url.isEmpty());
}

void TestImapProtocol::bearerResponses()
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

QUORVEL_TEST_MAIN(TestImapProtocol)
#include "test_imapprotocol.moc"
