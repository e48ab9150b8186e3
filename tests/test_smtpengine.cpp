// The SMTP session line by line, against a scripted peer on a real loopback socket:
// how replies are read however they arrive, pipelining, RSET after a refusal, the
// stage and code of each refusal, TLS and login, and servers that misbehave.

#include "scriptedserver.h"
#include "smtp/mailaddress.h"
#include "smtp/messagedata.h"
#include "smtp/serveraddress.h"
#include "smtp/session.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kGreeting = QStringLiteral("send 220 scripted.example ESMTP\\r\\n");
const QString kEhlo = QStringLiteral("expect EHLO [127.0.0.1]");
const QString kMail = QStringLiteral("expect MAIL FROM:<absender@example.org>");
const QString kRcpt = QStringLiteral("expect RCPT TO:<leser@example.org>");
const QString kQuitAndClose[] = {QStringLiteral("expect QUIT"), QStringLiteral("send 221 2.0.0 Bye\\r\\n"),
                                 QStringLiteral("wait-close")};

// The EHLO reply with these extensions, line after line.
QString Ehlo(const QStringList& extensions)
{
    QString reply = QStringLiteral("send ");
    QStringList lines = QStringList{QStringLiteral("scripted.example")} + extensions;
    for (qsizetype i = 0; i < lines.size(); ++i)
        reply += QStringLiteral("250") + QChar(i + 1 < lines.size() ? u'-' : u' ') + lines[i] +
                 QStringLiteral("\\r\\n");
    return reply;
}

// A transaction that the server takes, one command at a time.
QStringList Accepted()
{
    return {kMail,
            QStringLiteral("send 250 2.1.0 OK\\r\\n"),
            kRcpt,
            QStringLiteral("send 250 2.1.5 OK\\r\\n"),
            QStringLiteral("expect DATA"),
            QStringLiteral("send 354 Go ahead\\r\\n"),
            QStringLiteral("expect-data"),
            QStringLiteral("send 250 2.0.0 Ok: queued as 42\\r\\n")};
}

QStringList QuitAndClose()
{
    return QStringList(std::begin(kQuitAndClose), std::end(kQuitAndClose));
}

OutgoingMessage Message()
{
    OutgoingMessage message;
    message.senderName = QStringLiteral("Absender");
    message.sender = *ParseMailAddress(QStringLiteral("absender@example.org"));
    message.recipients = {{*ParseMailAddress(QStringLiteral("leser@example.org")), QString()}};
    message.subject = QStringLiteral("Betreff");
    message.text = QStringLiteral("Hallo,\r\n.\r\nein Punkt allein.");
    return message;
}

// "Accepted@EndOfData 250", "Refused@Rcpt 550", "Failed@Greeting", …
QString Described(const SubmissionResult& result)
{
    static const char* const outcomes[] = {"Accepted", "Refused", "Failed", "Unknown", "Cancelled"};
    static const char* const stages[] = {"Connect", "Greeting", "Tls",  "Login",
                                         "Mail",    "Rcpt",     "Data", "EndOfData"};
    QString text = QStringLiteral("%1@%2").arg(QLatin1String(outcomes[int(result.outcome)]),
                                               QLatin1String(stages[int(result.stage)]));
    if (result.replyCode != 0)
        text += QStringLiteral(" %1").arg(result.replyCode);
    return text;
}

struct Session
{
    SmtpSession session;
    QList<SubmissionResult> results;

    // Sends `count` messages one after the other over the session, as a run does.
    void Send(const QString& serverText, int count, const QString& login = QString(),
              const QString& password = QString())
    {
        QSignalSpy finished(&session, &SmtpSession::Finished);
        const SmtpSettings settings{
            .server = *ParseSmtpServer(serverText), .login = login, .password = password};
        for (int i = 0; i < count; ++i) {
            session.Submit(settings, Message());
            if (!finished.wait(15000))
                return;
            results << finished.takeFirst().at(0).value<SubmissionResult>();
        }
        session.Close();
    }
    QStringList Outcomes() const
    {
        QStringList described;
        for (const SubmissionResult& result : results)
            described << Described(result);
        return described;
    }
};

} // namespace

class TestSmtpEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<SubmissionResult>(); }
    void dialogues_data();
    void dialogues();
    void repliesThatAreNoReplies_data();
    void repliesThatAreNoReplies();
    void loginMechanisms_data();
    void loginMechanisms();
    void certificateOfAnotherHost();
    void injectedBeforeTls();
    void dotStuffing_data();
    void dotStuffing();

private:
    SmtpSession::TimeoutsOverride m_quick{{3000, 3000}};
    SmtpSession::TrustedCaFileOverride m_trust{ScriptedSmtpServer::caFile()};
};

void TestSmtpEngine::dialogues_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QStringList>("outcomes");
    const QString pipelining = Ehlo({QStringLiteral("PIPELINING"), QStringLiteral("8BITMIME")});
    const QString plain = Ehlo({QStringLiteral("8BITMIME")});
    const QStringList pipelined{kMail, kRcpt, QStringLiteral("expect DATA")};
    const QStringList afterData{QStringLiteral("expect-data"), QStringLiteral("send 250 2.0.0 queued\\r\\n")};
    const QStringList greeted{kGreeting, kEhlo};
    const QStringList rset{QStringLiteral("expect RSET"), QStringLiteral("send 250 2.0.0 Ok\\r\\n")};
    const QStringList close{QStringLiteral("close")};
    // clang-format off
    QTest::newRow("multi-line EHLO, one command at a time") << greeted + QStringList{Ehlo({"SIZE 10000000", "8BITMIME", "ENHANCEDSTATUSCODES", "HELP"})} + Accepted() + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    QTest::newRow("pipelined replies in one packet") << greeted + QStringList{pipelining} + pipelined + QStringList{"send 250 2.1.0 OK\\r\\n250 2.1.5 OK\\r\\n354 Go ahead\\r\\n"} + afterData + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    QTest::newRow("pipelined replies byte by byte") << greeted + QStringList{pipelining} + pipelined + QStringList{"send-bytewise 250 2.1.0 OK\\r\\n250 2.1.5 OK\\r\\n354 Go ahead\\r\\n"} + afterData + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    QTest::newRow("a reply split across reads") << greeted + QStringList{"send-split 7 250-scripted.example\\r\\n250 8BITMIME\\r\\n"} + Accepted() + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    QTest::newRow("multi-line refusal at RCPT, RSET, next message on the same connection") << greeted + QStringList{plain, kMail, "send 250 2.1.0 OK\\r\\n", kRcpt, "send 550-5.1.1 No such user here\\r\\n550 5.1.1 leser@example.org unknown\\r\\n"} + rset + Accepted() + QuitAndClose() << 2 << QStringList{"Refused@Rcpt 550", "Accepted@EndOfData 250"};
    QTest::newRow("MAIL FROM refused in a pipelined group: the 503s are read, RSET, in step") << greeted + QStringList{pipelining} + pipelined + QStringList{"send 550 5.7.1 Sender refused\\r\\n503 5.5.1 Error: need MAIL command\\r\\n503 5.5.1 Error: need RCPT command\\r\\n"} + rset + pipelined + QStringList{"send 250 2.1.0 OK\\r\\n250 2.1.5 OK\\r\\n354 Go ahead\\r\\n"} + afterData + QuitAndClose() << 2 << QStringList{"Refused@Mail 550", "Accepted@EndOfData 250"};
    QTest::newRow("RCPT refused in a pipelined group") << greeted + QStringList{pipelining} + pipelined + QStringList{"send 250 2.1.0 OK\\r\\n450 4.2.2 Mailbox full\\r\\n554 5.5.1 Error: no valid recipients\\r\\n"} + rset + QuitAndClose() << 1 << QStringList{"Refused@Rcpt 450"};
    QTest::newRow("a content filter after the final dot: refused, not unknown") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 250 OK\\r\\n", "expect DATA", "send 354 Go\\r\\n", "expect-data", "send 554 5.7.1 Message rejected by content filter\\r\\n"} + rset + QuitAndClose() << 1 << QStringList{"Refused@EndOfData 554"};
    QTest::newRow("421 at the greeting") << QStringList{"send 421 4.7.0 Try again later, closing connection.\\r\\n", "close"} << 1 << QStringList{"Refused@Greeting 421"};
    QTest::newRow("554 at the greeting") << QStringList{"send 554 5.7.1 No SMTP service here\\r\\n"} + QuitAndClose() << 1 << QStringList{"Refused@Greeting 554"};
    QTest::newRow("421 to EHLO") << greeted + QStringList{"send 421 4.3.2 Shutting down\\r\\n"} + close << 1 << QStringList{"Refused@Greeting 421"};
    QTest::newRow("421 at MAIL FROM of a new connection") << greeted + QStringList{plain, kMail, "send 421 4.7.0 Try again later\\r\\n"} + close << 1 << QStringList{"Refused@Mail 421"};
    QTest::newRow("421 at RCPT TO") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 421 4.7.0 Too many errors\\r\\n"} + close << 1 << QStringList{"Refused@Rcpt 421"};
    QTest::newRow("421 to DATA") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 250 OK\\r\\n", "expect DATA", "send 421 4.3.0 Closing\\r\\n"} + close << 1 << QStringList{"Refused@Data 421"};
    QTest::newRow("421 after the final dot") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 250 OK\\r\\n", "expect DATA", "send 354 Go\\r\\n", "expect-data", "send 421 4.4.2 Timeout\\r\\n"} + close << 1 << QStringList{"Refused@EndOfData 421"};
    QTest::newRow("EHLO unknown: HELO") << greeted + QStringList{"send 502 5.5.2 Command not implemented\\r\\n", "expect HELO [127.0.0.1]", "send 250 scripted.example\\r\\n"} + Accepted() + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    QTest::newRow("a message over the server's SIZE is not sent") << greeted + QStringList{Ehlo({"SIZE 100"})} + QuitAndClose() << 1 << QStringList{"Failed@Mail"};
    QTest::newRow("the server closes in the middle of a reply") << greeted + QStringList{plain, kMail, "send 250-first half of a reply\\r\\n"} + close << 1 << QStringList{"Failed@Mail"};
    // clang-format on
}

void TestSmtpEngine::dialogues()
{
    QFETCH(QStringList, script);
    QFETCH(int, messages);
    QFETCH(QStringList, outcomes);
    ScriptedSmtpServer server(script);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), messages);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(client.Outcomes() == outcomes,
             qPrintable(client.Outcomes().join(u'|') + QStringLiteral(" / ") +
                        (client.results.isEmpty() ? QString() : client.results.last().reason) + u'\n' +
                        server.summary()));
    // Every line the script expected came, in its order, and nothing else.
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
}

// What no server may send: the message fails with the reason, nothing is held
// without bound, and the connection is given up at once.
void TestSmtpEngine::repliesThatAreNoReplies_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("reason");
    const QString longLine = QStringLiteral("send 220 ") + QString(2100, u'x') + QStringLiteral("\\r\\n");
    const QString endless = QStringLiteral("send 220 ") + QString(3000, u'y');
    QString flood = QStringLiteral("send ");
    for (int i = 0; i < 150; ++i)
        flood += QStringLiteral("250-line %1\\r\\n").arg(i);
    // clang-format off
    QTest::newRow("a line of 2,100 bytes") << QStringList{longLine, "wait-close"} << "zu lang";
    QTest::newRow("a line that never ends") << QStringList{endless, "wait-close"} << "zu lang";
    QTest::newRow("a flood of continuation lines") << QStringList{kGreeting, kEhlo, flood, "wait-close"} << "mehr als 100 Zeilen";
    QTest::newRow("a code that is no number") << QStringList{"send 2x0 hello\\r\\n", "wait-close"} << "keine SMTP-Antwort";
    QTest::newRow("a reply out of turn") << QStringList{kGreeting, kEhlo, "send 250 scripted.example\\r\\n250 and one more\\r\\n", "wait-close"} << "ohne gefragt";
    // clang-format on
}

void TestSmtpEngine::repliesThatAreNoReplies()
{
    QFETCH(QStringList, script);
    QFETCH(QString, reason);
    ScriptedSmtpServer server(script);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QCOMPARE(client.results.size(), 1);
    const SubmissionResult& result = client.results.first();
    QCOMPARE(result.outcome, SubmissionOutcome::Failed);
    QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
    QVERIFY(server.clientClosed());
}

// The login as each mechanism sends it, and never in the dialogue the log shows.
void TestSmtpEngine::loginMechanisms_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QStringList>("exchange"); // the script between EHLO and MAIL FROM
    // clang-format off
    QTest::newRow("PLAIN with its initial response") << "AUTH PLAIN LOGIN CRAM-MD5" << QStringList{"expect AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm", "send 235 2.7.0 Authentication successful\\r\\n"};
    QTest::newRow("LOGIN when PLAIN is not offered") << "AUTH LOGIN CRAM-MD5" << QStringList{"expect AUTH LOGIN", "send 334 VXNlcm5hbWU6\\r\\n", "expect dGlt", "send 334 UGFzc3dvcmQ6\\r\\n", "expect dGFuc3RhYWZ0YW5zdGFhZg==", "send 235 2.7.0 Authentication successful\\r\\n"};
    QTest::newRow("CRAM-MD5 where only that is offered (RFC 2195's example)") << "AUTH CRAM-MD5" << QStringList{"expect AUTH CRAM-MD5", "send 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\\r\\n", "expect dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "send 235 2.7.0 Authentication successful\\r\\n"};
    QTest::newRow("the old form AUTH=") << "AUTH=LOGIN" << QStringList{"expect AUTH LOGIN", "send 334 VXNlcm5hbWU6\\r\\n", "expect dGlt", "send 334 UGFzc3dvcmQ6\\r\\n", "expect dGFuc3RhYWZ0YW5zdGFhZg==", "send 235 2.7.0 Authentication successful\\r\\n"};
    // clang-format on
}

void TestSmtpEngine::loginMechanisms()
{
    QFETCH(QString, offered);
    QFETCH(QStringList, exchange);
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo, Ehlo({offered})} + exchange + Accepted() +
                              QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Accepted@EndOfData 250"});
    const QString dialogue = client.results.first().dialogue.join(u'\n');
    for (const QString& line : exchange) {
        if (line.startsWith(QLatin1String("expect ")) && !line.startsWith(QLatin1String("expect AUTH")))
            QVERIFY2(!dialogue.contains(line.mid(7)), qPrintable(dialogue));
    }
    QVERIFY2(!dialogue.contains(QLatin1String("AHRpbQB0YW5zdGFhZnRhbnN0YWFm")), qPrintable(dialogue));
    QVERIFY2(dialogue.contains(QLatin1String("****")), qPrintable(dialogue));
}

// A certificate that the program trusts but that names another host is refused:
// trust alone does not do.
void TestSmtpEngine::certificateOfAnotherHost()
{
    const TestCertificate& other = OtherHostTestCertificate();
    QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
    const SmtpSession::TrustedCaFileOverride trust(other.certFile);
    ScriptedSmtpServer server(
        {kGreeting, kEhlo, Ehlo({QStringLiteral("STARTTLS")}), QStringLiteral("expect STARTTLS"),
         QStringLiteral("send 220 2.0.0 Ready to start TLS\\r\\n"), QStringLiteral("starttls")},
        other);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf"));
    server.waitUntilDone();
    QCOMPARE(client.Outcomes(), QStringList{"Failed@Tls"});
    QVERIFY2(client.results.first().reason.contains(QStringLiteral("Zertifikat")),
             qPrintable(client.results.first().reason));
    QVERIFY(!server.received().join(u'\n').contains(QStringLiteral("AUTH")));
}

// What a server (or someone in between) puts before the TLS handshake does not
// count after it: the client asks EHLO anew and reads only what comes then.
void TestSmtpEngine::injectedBeforeTls()
{
    ScriptedSmtpServer server(
        QStringList{kGreeting, kEhlo, Ehlo({QStringLiteral("STARTTLS")}), QStringLiteral("expect STARTTLS"),
                    QStringLiteral("send 220 2.0.0 Ready\\r\\n250 2.1.0 injected\\r\\n"),
                    QStringLiteral("starttls"), kEhlo, Ehlo({QStringLiteral("AUTH PLAIN")}),
                    QStringLiteral("expect AUTH PLAIN"), QStringLiteral("send 235 2.7.0 OK\\r\\n")} +
        Accepted() + QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Accepted@EndOfData 250"});
    QVERIFY(!client.results.first().dialogue.contains(QStringLiteral("250 2.1.0 injected")));
}

void TestSmtpEngine::dotStuffing_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("stuffed");
    // clang-format off
    QTest::newRow("a dot that starts the data") << QByteArrayList{".a\r\n"} << QByteArray("..a\r\n");
    QTest::newRow("a dot after a line break") << QByteArrayList{"a\r\n.\r\nb"} << QByteArray("a\r\n..\r\nb");
    QTest::newRow("a dot inside a line stays") << QByteArrayList{"a.b\r\n"} << QByteArray("a.b\r\n");
    QTest::newRow("a line break at the end of one piece, the dot in the next") << QByteArrayList{"a\r\n", ".b"} << QByteArray("a\r\n..b");
    QTest::newRow("a dot at the start of a piece that does not start a line") << QByteArrayList{"a", ".b"} << QByteArray("a.b");
    // clang-format on
}

void TestSmtpEngine::dotStuffing()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, stuffed);
    bool atLineStart = true;
    QByteArray out;
    for (const QByteArray& piece : pieces)
        out += DotStuffed(piece, atLineStart);
    QCOMPARE(out, stuffed);
}

QTEST_MAIN(TestSmtpEngine)
#include "test_smtpengine.moc"
