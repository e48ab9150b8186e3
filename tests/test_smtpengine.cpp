// The SMTP session line by line, against a scripted peer on a real loopback socket:
// how replies are read however they arrive, pipelining, RSET after a refusal, the
// stage and code of each refusal, TLS and login, and servers, networks and
// certificates that misbehave, up to the memory a hostile one can make it take.

#include "scratchuserstore.h"
#include "scriptedserver.h"
#include "smtp/mailaddress.h"
#include "smtp/messagedata.h"
#include "smtp/reply.h"
#include "smtp/serveraddress.h"
#include "smtp/session.h"
#include "smtp/tlsmemory.h"
#include "testmain.h"

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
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

// After the server refused the session the client says QUIT and closes, without
// waiting for an answer.
QStringList QuitAtOnce()
{
    return {QStringLiteral("expect QUIT"), QStringLiteral("wait-close")};
}

// The STARTTLS exchange up to the handshake, after the greeting and EHLO.
QStringList StartTls()
{
    return {Ehlo({QStringLiteral("STARTTLS")}), QStringLiteral("expect STARTTLS"),
            QStringLiteral("send 220 2.0.0 Ready to start TLS\\r\\n"), QStringLiteral("starttls"), kEhlo};
}

// The process's peak of memory in use (VmHWM), in KiB; resetPeak sets it to what is
// in use now.
qint64 PeakKiB(bool resetPeak = false)
{
    if (resetPeak) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+)"));
    return peak.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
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
    static const char* const outcomes[] = {"Accepted", "Refused",   "Failed",
                                           "Unknown",  "Cancelled", "InvalidAddress"};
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
              const QString& password = QString(), const OutgoingMessage& message = Message())
    {
        QSignalSpy finished(&session, &SmtpSession::Finished);
        const SmtpSettings settings{
            .server = *ParseSmtpServer(serverText), .login = login, .password = password};
        for (int i = 0; i < count; ++i) {
            session.Submit(settings, message);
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
    void init() { m_store.Renew(); }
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
    void oneCodePerReply_data();
    void oneCodePerReply();
    void clearForgetsTheFault();
    void loginHasAnEnd_data();
    void loginHasAnEnd();
    void loginTimeLimit();
    void noLoginInClear_data();
    void noLoginInClear();
    void loopbackByAddress_data();
    void loopbackByAddress();
    void loopbackServerByName();
    void startTlsIsRemembered();
    void strippedStartTls_data();
    void strippedStartTls();
    void certificateNamesTheServer_data();
    void certificateNamesTheServer();
    void logShowsTheWire();
    void dialogueIsBounded();
    void idleConnectionIsKeptAlive();
    void slowReaderAfterTheFinalDot();
    void abortTellsHowFarItCame_data();
    void abortTellsHowFarItCame();
    void memoryStaysBounded_data();
    void memoryStaysBounded();

private:
    ServerConnection::TimeoutsOverride m_quick{{3000, 3000}};
    ServerConnection::TrustedCaFileOverride m_trust{ScriptedSmtpServer::caFile()};
    ScratchUserStore m_store;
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
    QTest::newRow("RCPT refused in a pipelined group, DATA taken: no data, the connection given up") << greeted + QStringList{pipelining} + pipelined + QStringList{"send 250 2.1.0 OK\\r\\n550 5.1.1 No such user here\\r\\n354 Go ahead\\r\\n", "wait-close"} << 1 << QStringList{"Refused@Rcpt 550"};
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
    // What came before the TLS handshake, and the fault it caused, is forgotten.
    QTest::newRow("a junk line before the TLS handshake") << greeted + QStringList{Ehlo({"STARTTLS"}), "expect STARTTLS", "send 220 2.0.0 Ready\\r\\nthis is no reply\\r\\n", "starttls", kEhlo, plain} + Accepted() + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    QTest::newRow("an over-long line before the TLS handshake") << greeted + QStringList{Ehlo({"STARTTLS"}), "expect STARTTLS", "send 220 2.0.0 Ready\\r\\n" + QString(3000, u'z'), "starttls", kEhlo, plain} + Accepted() + QuitAndClose() << 1 << QStringList{"Accepted@EndOfData 250"};
    // A reply whose lines disagree on the code is a fault, never an acceptance.
    QTest::newRow("550- then 250 at RCPT") << greeted + QStringList{plain, kMail, "send 250 2.1.0 OK\\r\\n", kRcpt, "send 550-5.1.1 No such user here\\r\\n250 2.1.5 OK\\r\\n", "wait-close"} << 1 << QStringList{"Failed@Rcpt"};
    QTest::newRow("250- then 550 at RCPT") << greeted + QStringList{plain, kMail, "send 250 2.1.0 OK\\r\\n", kRcpt, "send 250-2.1.5 so far so good\\r\\n550 5.1.1 No such user here\\r\\n", "wait-close"} << 1 << QStringList{"Failed@Rcpt"};
    QTest::newRow("250- then 550 at RCPT, pipelined") << greeted + QStringList{pipelining} + pipelined + QStringList{"send 250 2.1.0 OK\\r\\n250-2.1.5 so far so good\\r\\n550 5.1.1 No such user here\\r\\n354 Go ahead\\r\\n", "wait-close"} << 1 << QStringList{"Failed@Rcpt"};
    // Only the reply a stage waits for lets it go on.
    QTest::newRow("354 to MAIL FROM") << greeted + QStringList{plain, kMail, "send 354 Go ahead\\r\\n", "wait-close"} << 1 << QStringList{"Failed@Mail"};
    QTest::newRow("334 to RCPT TO") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 334 VXNlcm5hbWU6\\r\\n", "wait-close"} << 1 << QStringList{"Failed@Rcpt"};
    QTest::newRow("250 to DATA") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 250 OK\\r\\n", "expect DATA", "send 250 OK\\r\\n", "wait-close"} << 1 << QStringList{"Failed@Data"};
    QTest::newRow("a refused greeting: QUIT, no waiting") << QStringList{"send 554 5.7.1 Go away\\r\\n"} + QuitAtOnce() << 1 << QStringList{"Refused@Greeting 554"};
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
    const ServerConnection::TrustedCaFileOverride trust(other.certFile);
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

// The reader's verdict on one reply as the server sent it: its code and the
// enhanced code of its last line, or the fault that ends the connection.
void TestSmtpEngine::oneCodePerReply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code"); // 0: no reply
    QTest::addColumn<QString>("enhanced");
    QTest::addColumn<ReplyReader::Fault>("fault");
    const auto none = ReplyReader::Fault::None;
    const auto mixed = ReplyReader::Fault::MixedCodes;
    // clang-format off
    QTest::newRow("the enhanced code of the last line") << QByteArray("550-5.1.0 Sender and\r\n550 5.1.1 recipient unknown\r\n") << 550 << "5.1.1" << none;
    QTest::newRow("an enhanced code on the first line only") << QByteArray("250-2.1.5 first\r\n250 last\r\n") << 250 << "" << none;
    QTest::newRow("550- then 250") << QByteArray("550-5.1.1 No such user\r\n250 2.1.5 OK\r\n") << 0 << "" << mixed;
    QTest::newRow("250- then 550") << QByteArray("250-2.1.5 OK\r\n550 5.1.1 No such user\r\n") << 0 << "" << mixed;
    QTest::newRow("the same class, another code") << QByteArray("250-first\r\n251 second\r\n") << 0 << "" << mixed;
    // clang-format on
}

void TestSmtpEngine::oneCodePerReply()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QString, enhanced);
    QFETCH(ReplyReader::Fault, fault);
    ReplyReader reader;
    reader.SetEnhancedCodesOffered(true);
    reader.Feed(bytes);
    const QList<SmtpReply> replies = reader.TakeReplies();
    QCOMPARE(reader.CurrentFault(), fault);
    if (code == 0) {
        QVERIFY(replies.isEmpty());
        return;
    }
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().code, code);
    QCOMPARE(replies.first().enhancedCode, enhanced);
}

// STARTTLS clears the reader: what the junk after "220 Ready" did is forgotten
// with it, so that the encrypted session reads as if nothing had come before.
void TestSmtpEngine::clearForgetsTheFault()
{
    const QByteArray junk[] = {"this is no reply\r\n", QByteArray(3000, 'z'), "550-a\r\n250 b\r\n"};
    for (const QByteArray& bytes : junk) {
        ReplyReader reader;
        reader.Feed("220 2.0.0 Ready\r\n" + bytes);
        QCOMPARE(reader.TakeReplies().size(), 1);
        QVERIFY(reader.CurrentFault() != ReplyReader::Fault::None);
        reader.Clear();
        QCOMPARE(reader.CurrentFault(), ReplyReader::Fault::None);
        reader.Feed("250 scripted.example\r\n");
        QCOMPARE(reader.TakeReplies().size(), 1);
    }
}

// A mechanism with nothing left to say cancels with one "*", and whatever the server
// says then ends the login: an endless run of challenges holds nothing.
void TestSmtpEngine::loginHasAnEnd_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QStringList>("exchange"); // the script after EHLO
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("cancels"); // lines "*" the server got
    const QString cramChallenge =
        QStringLiteral("send 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\\r\\n");
    // clang-format off
    QTest::newRow("PLAIN challenged after its initial response") << "AUTH PLAIN" << QStringList{"expect AUTH PLAIN", "send 334 \\r\\n", "expect *", "send 334 \\r\\n", "wait-close"} << "Failed@Login" << 1;
    QTest::newRow("LOGIN asked a third time") << "AUTH LOGIN" << QStringList{"expect AUTH LOGIN", "send 334 VXNlcm5hbWU6\\r\\n", "expect dGlt", "send 334 UGFzc3dvcmQ6\\r\\n", "expect dGFuc3RhYWZ0YW5zdGFhZg==", "send 334 UGFzc3dvcmQ6\\r\\n", "expect *", "send 334 UGFzc3dvcmQ6\\r\\n", "wait-close"} << "Failed@Login" << 1;
    QTest::newRow("CRAM-MD5 challenged twice") << "AUTH CRAM-MD5" << QStringList{"expect AUTH CRAM-MD5", cramChallenge, "expect dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", cramChallenge, "expect *", cramChallenge, "wait-close"} << "Failed@Login" << 1;
    QTest::newRow("the cancel refused as it should be") << "AUTH PLAIN" << QStringList{"expect AUTH PLAIN", "send 334 \\r\\n", "expect *", "send 501 5.7.0 Authentication cancelled\\r\\n"} + QuitAtOnce() << "Refused@Login 501" << 1;
    QTest::newRow("250 instead of 235") << "AUTH PLAIN" << QStringList{"expect AUTH PLAIN", "send 250 2.0.0 OK\\r\\n", "wait-close"} << "Failed@Login" << 0;
    // clang-format on
}

void TestSmtpEngine::loginHasAnEnd()
{
    QFETCH(QString, offered);
    QFETCH(QStringList, exchange);
    QFETCH(QString, outcome);
    QFETCH(int, cancels);
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo, Ehlo({offered})} + exchange);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{outcome});
    QCOMPARE(server.received().count(QStringLiteral("*")), cancels);
}

// Each challenge coming just in time does not stretch the login beyond its limit.
void TestSmtpEngine::loginTimeLimit()
{
    const ServerConnection::TimeoutsOverride quick({.connectMs = 3000, .replyMs = 3000, .loginMs = 2000});
    ScriptedSmtpServer server({kGreeting, kEhlo, Ehlo({QStringLiteral("AUTH LOGIN")}),
                               QStringLiteral("expect AUTH LOGIN"), QStringLiteral("sleep 1.2"),
                               QStringLiteral("send 334 VXNlcm5hbWU6\\r\\n"), QStringLiteral("expect dGlt"),
                               QStringLiteral("wait-close 5")});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Failed@Login"});
    QVERIFY2(client.results.first().reason.contains(QStringLiteral("Anmeldung")),
             qPrintable(client.results.first().reason));
}

// Without the loopback exception a login never goes out in clear, whatever the
// server does about STARTTLS.
void TestSmtpEngine::noLoginInClear_data()
{
    QTest::addColumn<QStringList>("exchange"); // the script after EHLO
    QTest::addColumn<QString>("outcome");
    // clang-format off
    QTest::newRow("STARTTLS refused") << QStringList{Ehlo({"STARTTLS", "AUTH PLAIN"}), "expect STARTTLS", "send 454 4.7.0 TLS not available due to local problem\\r\\n"} + QuitAtOnce() << "Refused@Tls 454";
    QTest::newRow("no STARTTLS offered") << QStringList{Ehlo({"AUTH PLAIN"})} + QuitAtOnce() << "Failed@Tls";
    // clang-format on
}

void TestSmtpEngine::noLoginInClear()
{
    QFETCH(QStringList, exchange);
    QFETCH(QString, outcome);
    const ServerConnection::ClearLoginOnLoopbackOverride noException(false);
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo} + exchange);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{outcome});
    for (const QString& line : server.received())
        QVERIFY2(!line.startsWith(QStringLiteral("AUTH"), Qt::CaseInsensitive), qPrintable(server.summary()));
}

void TestSmtpEngine::loopbackByAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("anywhere in 127/8") << "127.45.6.7" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("IPv4-mapped 127.0.0.1") << "::ffff:127.0.0.1" << true;
    QTest::newRow("a public IPv4 address") << "192.0.2.1" << false;
    QTest::newRow("IPv4-mapped public address") << "::ffff:192.0.2.1" << false;
    QTest::newRow("a public IPv6 address") << "2001:db8::1" << false;
}

void TestSmtpEngine::loopbackByAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, loopback);
    QCOMPARE(IsLoopbackAddress(QHostAddress(address)), loopback);
}

// The exception for this machine follows the address connected to, not the name:
// a name other than "localhost" that leads to 127.0.0.1 is this machine too.
void TestSmtpEngine::loopbackServerByName()
{
    const QString name = QHostInfo::localHostName();
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    if (name.isEmpty() || name.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        addresses.isEmpty() || !std::all_of(addresses.begin(), addresses.end(), IsLoopbackAddress) ||
        !addresses.contains(QHostAddress(QHostAddress::LocalHost)))
        QSKIP("This machine's name does not lead to 127.0.0.1 alone.");
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo, Ehlo({QStringLiteral("AUTH PLAIN")}),
                                          QStringLiteral("expect AUTH PLAIN"),
                                          QStringLiteral("send 235 2.7.0 Authentication successful\\r\\n")} +
                              Accepted() + QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(QStringLiteral("%1:%2").arg(name).arg(server.port()), 1, QStringLiteral("tim"),
                QStringLiteral("tanstaaftanstaaf"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Accepted@EndOfData 250"});
}

void TestSmtpEngine::startTlsIsRemembered()
{
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo} + StartTls() + QStringList{Ehlo({})} +
                              Accepted() + QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const SmtpServerAddress address = *ParseSmtpServer(server.serverText());
    QVERIFY(!SpokeTlsBefore(address));
    Session client;
    client.Send(server.serverText(), 1);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Accepted@EndOfData 250"});
    QVERIFY(SpokeTlsBefore(address));
    QVERIFY(!SpokeTlsBefore({.host = address.host, .port = address.port + 1}));
}

// A server seen with TLS before is never used in clear again, login or not: someone
// in between may have taken STARTTLS out of its EHLO reply.
void TestSmtpEngine::strippedStartTls_data()
{
    QTest::addColumn<QStringList>("exchange"); // the script after the greeting and EHLO
    QTest::addColumn<bool>("seenWithTls");
    QTest::addColumn<QString>("outcome");
    const QString plain = Ehlo({QStringLiteral("8BITMIME")});
    // clang-format off
    QTest::newRow("STARTTLS no longer offered") << QStringList{plain} + QuitAtOnce() << true << "Failed@Tls";
    QTest::newRow("STARTTLS refused") << QStringList{Ehlo({"STARTTLS"}), "expect STARTTLS", "send 454 4.7.0 TLS not available\\r\\n"} + QuitAtOnce() << true << "Refused@Tls 454";
    QTest::newRow("EHLO unknown, HELO") << QStringList{"send 502 5.5.2 Command not implemented\\r\\n", "expect HELO", "send 250 scripted.example\\r\\n"} + QuitAtOnce() << true << "Failed@Tls";
    QTest::newRow("never seen with TLS: in clear as before") << QStringList{plain} + Accepted() + QuitAndClose() << false << "Accepted@EndOfData 250";
    // clang-format on
}

void TestSmtpEngine::strippedStartTls()
{
    QFETCH(QStringList, exchange);
    QFETCH(bool, seenWithTls);
    QFETCH(QString, outcome);
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo} + exchange);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    if (seenWithTls)
        RememberTls(*ParseSmtpServer(server.serverText()));
    Session client;
    client.Send(server.serverText(), 1);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{outcome});
    if (seenWithTls) {
        const QString reason = client.results.first().reason;
        QVERIFY2(reason.contains(QStringLiteral("bisher verschlüsselt")), qPrintable(reason));
    }
}

// The certificate must name the server as the server field does; an address there
// must stand among its subject alternative names as an address.
void TestSmtpEngine::certificateNamesTheServer_data()
{
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QString>("alternativeNames");
    QTest::addColumn<QString>("host"); // of the server field
    QTest::addColumn<bool>("accepted");
    // clang-format off
    QTest::newRow("IP:127.0.0.1 for 127.0.0.1") << "scripted.example" << "IP:127.0.0.1" << "127.0.0.1" << true;
    QTest::newRow("DNS:localhost for localhost") << "scripted.example" << "DNS:localhost" << "localhost" << true;
    QTest::newRow("DNS:localhost for 127.0.0.1") << "scripted.example" << "DNS:localhost" << "127.0.0.1" << false;
    QTest::newRow("DNS:127.0.0.1 for 127.0.0.1") << "scripted.example" << "DNS:127.0.0.1" << "127.0.0.1" << false;
    QTest::newRow("CN 127.0.0.1 alone for 127.0.0.1") << "127.0.0.1" << "" << "127.0.0.1" << false;
    // clang-format on
}

void TestSmtpEngine::certificateNamesTheServer()
{
    QFETCH(QString, commonName);
    QFETCH(QString, alternativeNames);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    const TestCertificate& certificate = TestCertificateNaming(commonName, alternativeNames);
    QVERIFY2(certificate.error.isEmpty(), qPrintable(certificate.error));
    const ServerConnection::TrustedCaFileOverride trust(certificate.certFile);
    const QStringList handshake{kGreeting,
                                kEhlo,
                                Ehlo({QStringLiteral("STARTTLS")}),
                                QStringLiteral("expect STARTTLS"),
                                QStringLiteral("send 220 2.0.0 Ready to start TLS\\r\\n"),
                                QStringLiteral("starttls")};
    const QStringList after = accepted ? QStringList{kEhlo, Ehlo({})} + Accepted() + QuitAndClose()
                                       : QStringList{QStringLiteral("wait-close")};
    ScriptedSmtpServer server(handshake + after, certificate);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(QStringLiteral("%1:%2").arg(host).arg(server.port()), 1);
    server.waitUntilDone();
    if (accepted) {
        QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
        QCOMPARE(client.Outcomes(), QStringList{"Accepted@EndOfData 250"});
        return;
    }
    QCOMPARE(client.Outcomes(), QStringList{"Failed@Tls"});
    QVERIFY2(client.results.first().reason.contains(QStringLiteral("Zertifikat")),
             qPrintable(client.results.first().reason));
    // Nothing went over the connection after the handshake.
    QCOMPARE(server.received().count(QStringLiteral("EHLO [127.0.0.1]")), 1);
}

// The log holds what went over the wire when it went: a RSET handed to a connection
// that ended before it went out is not in it, and a line the server sent without
// being asked is marked.
void TestSmtpEngine::logShowsTheWire()
{
    ScriptedSmtpServer server(
        {kGreeting, kEhlo, Ehlo({QStringLiteral("8BITMIME")}), kMail,
         QStringLiteral("send 250 2.1.0 OK\\r\\n"), kRcpt,
         QStringLiteral("send 550 5.1.1 No such user here\\r\\n421 4.3.2 Closing now\\r\\n"),
         QStringLiteral("wait-close")});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Refused@Rcpt 550"});
    const QStringList dialogue = client.results.first().dialogue;
    const qsizetype rcpt = dialogue.indexOf(QStringLiteral("RCPT TO:<leser@example.org>"));
    QVERIFY2(rcpt > 0, qPrintable(dialogue.join(u'\n')));
    QCOMPARE(dialogue.mid(rcpt + 1),
             (QStringList{"550 5.1.1 No such user here", "(unaufgefordert) 421 4.3.2 Closing now"}));
}

// A server that talks a lot leaves its first and last lines in the log, and a note
// of what was left out between them.
void TestSmtpEngine::dialogueIsBounded()
{
    QString greeting = QStringLiteral("send ");
    QString ehlo = QStringLiteral("send ");
    for (int i = 1; i <= ReplyReader::kMaxLines; ++i) {
        const QChar separator = i < ReplyReader::kMaxLines ? u'-' : u' ';
        greeting += QStringLiteral("220%1greeting line %2\\r\\n").arg(separator).arg(i);
        ehlo += QStringLiteral("250%1capability %2\\r\\n").arg(separator).arg(i);
    }
    ScriptedSmtpServer server(QStringList{greeting, kEhlo, ehlo} + Accepted() + QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), QStringList{"Accepted@EndOfData 250"});
    const QStringList dialogue = client.results.first().dialogue;
    QCOMPARE(dialogue.size(), DialogueLog::kFirstLines + 1 + DialogueLog::kLastLines);
    QVERIFY(dialogue.first().startsWith(QStringLiteral("Verbindung zu")));
    QVERIFY2(dialogue.at(DialogueLog::kFirstLines).contains(QStringLiteral("ausgelassen")),
             qPrintable(dialogue.at(DialogueLog::kFirstLines)));
    QCOMPARE(dialogue.last(), QStringLiteral("250 2.0.0 Ok: queued as 42"));
}

// Between messages an open connection says NOOP now and then, so that the server
// does not end it as idle, and the next message goes over it without a new one.
void TestSmtpEngine::idleConnectionIsKeptAlive()
{
    const ServerConnection::TimeoutsOverride quick({.connectMs = 3000, .replyMs = 3000, .keepAliveMs = 600});
    ScriptedSmtpServer server(
        QStringList{kGreeting, kEhlo, Ehlo({})} + Accepted() +
        QStringList{QStringLiteral("expect NOOP"), QStringLiteral("send 250 2.0.0 Ok\\r\\n")} + Accepted() +
        QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    QSignalSpy finished(&client.session, &SmtpSession::Finished);
    const SmtpSettings settings{.server = *ParseSmtpServer(server.serverText())};
    for (int wait : {900, 0}) {
        client.session.Submit(settings, Message());
        QVERIFY(finished.wait(15000));
        client.results << finished.takeFirst().at(0).value<SubmissionResult>();
        QTest::qWait(wait); // one NOOP's time, not two
    }
    client.session.Close();
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(client.Outcomes(), (QStringList{"Accepted@EndOfData 250", "Accepted@EndOfData 250"}));
}

// The limit after the final dot counts from the last byte that left: a message that
// takes long to go out on a slow uplink arrives, it is not one of unknown fate.
void TestSmtpEngine::slowReaderAfterTheFinalDot()
{
    const ServerConnection::TimeoutsOverride quick({.connectMs = 3000, .replyMs = 1500});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gross.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 * 1024 * 1024, 'a'));
    file.close();
    OutgoingMessage message = Message();
    message.attachments = {{path, QStringLiteral("application/octet-stream"), file.size()}};
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo, Ehlo({QStringLiteral("8BITMIME")}), kMail,
                                          QStringLiteral("send 250 OK\\r\\n"), kRcpt,
                                          QStringLiteral("send 250 OK\\r\\n"), QStringLiteral("expect DATA"),
                                          QStringLiteral("send 354 Go ahead\\r\\n"),
                                          QStringLiteral("expect-data-at 1000000"),
                                          QStringLiteral("send 250 2.0.0 Ok: queued as 42\\r\\n")} +
                              QuitAndClose());
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Session client;
    client.Send(server.serverText(), 1, QString(), QString(), message);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(client.Outcomes() == QStringList{"Accepted@EndOfData 250"},
             qPrintable(client.Outcomes().join(u'|') + u' ' + client.results.value(0).reason));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
}

// Abort ends the message before it returns: cancelled at the stage it had come to,
// or of unknown fate once its final dot had left.
void TestSmtpEngine::abortTellsHowFarItCame_data()
{
    QTest::addColumn<QStringList>("script"); // the client aborts when all but its last step is done
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("outcome");
    const QStringList greeted{kGreeting, kEhlo};
    const QString plain = Ehlo({QStringLiteral("8BITMIME")});
    const QString waitClose = QStringLiteral("wait-close");
    // clang-format off
    QTest::newRow("in the login") << greeted + QStringList{Ehlo({"AUTH PLAIN"}), "expect AUTH PLAIN", waitClose} << true << "Cancelled@Login";
    QTest::newRow("at MAIL FROM") << greeted + QStringList{plain, kMail, waitClose} << false << "Cancelled@Mail";
    QTest::newRow("after the final dot") << greeted + QStringList{plain, kMail, "send 250 OK\\r\\n", kRcpt, "send 250 OK\\r\\n", "expect DATA", "send 354 Go\\r\\n", "expect-data", waitClose} << false << "Unknown@EndOfData";
    // clang-format on
}

void TestSmtpEngine::abortTellsHowFarItCame()
{
    QFETCH(QStringList, script);
    QFETCH(bool, login);
    QFETCH(QString, outcome);
    const qsizetype lines = script.filter(QRegularExpression(QStringLiteral("^expect "))).size();
    const qsizetype data = script.count(QStringLiteral("expect-data"));
    ScriptedSmtpServer server(script);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    SmtpSession session;
    QSignalSpy finished(&session, &SmtpSession::Finished);
    session.Submit({.server = *ParseSmtpServer(server.serverText()),
                    .login = login ? QStringLiteral("tim") : QString(),
                    .password = login ? QStringLiteral("tanstaaftanstaaf") : QString()},
                   Message());
    QTRY_VERIFY2(server.received().size() == lines && server.messageData().size() == data,
                 qPrintable(server.summary()));
    session.Abort();
    QCOMPARE(finished.size(), 1);
    const SubmissionResult result = finished.first().at(0).value<SubmissionResult>();
    QCOMPARE(Described(result), outcome);
    QCOMPARE(result.finalDotSent, result.outcome == SubmissionOutcome::Unknown);
    QCOMPARE(result.reason, kCancelledReason);
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
}

// Whatever a server sends, the program's peak of memory stays near where it began.
void TestSmtpEngine::memoryStaysBounded_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("login");
    constexpr qint64 kFlood = 300'000'000;
    QString challenge = QStringLiteral("answer-all ");
    for (int i = 1; i < ReplyReader::kMaxLines; ++i)
        challenge += QStringLiteral("334-%1\\r\\n").arg(QString(60, u'c'));
    challenge += QStringLiteral("334 \\r\\n");
    const QStringList sent = QStringList{kGreeting, kEhlo, Ehlo({QStringLiteral("8BITMIME")})} + Accepted();
    // clang-format off
    QTest::newRow("endless 100-line challenges") << QStringList{kGreeting, kEhlo, Ehlo({"AUTH PLAIN"}), challenge} << true;
    QTest::newRow("a flood of replies after the greeting") << QStringList{kGreeting, QStringLiteral("flood %1 250 flood\\r\\n").arg(kFlood)} << false;
    QTest::newRow("a flood of lines after QUIT") << sent + QStringList{"expect QUIT", QStringLiteral("flood %1 221-flood\\r\\n").arg(kFlood)} << false;
    QTest::newRow("a flood without a line end after QUIT") << sent + QStringList{"expect QUIT", QStringLiteral("flood %1 x").arg(kFlood)} << false;
    // clang-format on
}

void TestSmtpEngine::memoryStaysBounded()
{
    QFETCH(QStringList, script);
    QFETCH(bool, login);
    ScriptedSmtpServer server(script);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const qint64 start = PeakKiB(true);
    {
        Session client;
        client.Send(server.serverText(), 1, login ? QStringLiteral("tim") : QString(),
                    login ? QStringLiteral("tanstaaftanstaaf") : QString());
        server.waitUntilDone(60000);
        const qint64 peak = PeakKiB();
        qInfo("peak %lld KiB, %lld KiB above the start; the server wrote %lld bytes of its flood", peak,
              peak - start, server.flooded());
        QVERIFY2(peak - start < 20 * 1024, qPrintable(QString::number(peak - start)));
        QCOMPARE(client.results.size(), 1);
    }
    QVERIFY2(server.flooded() < 100'000'000, qPrintable(QString::number(server.flooded())));
}

QUORVEL_TEST_MAIN(TestSmtpEngine)
#include "test_smtpengine.moc"
