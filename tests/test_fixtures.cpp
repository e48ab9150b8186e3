// The test servers themselves, driven by a bare socket: the faults and limits the
// aiosmtpd server is told to show, and the scripted peer's reading, recording and
// TLS. The mail tests rely on both to tell a client's faults from their own.

#include "scriptedserver.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

namespace {

// One write of the client and the first lines of the replies it should get, one
// entry per reply (its lines joined by '\n'); "(closed)" for a connection the
// server closed.
struct Step
{
    QByteArray send;
    QStringList replies;
};

const QByteArray kMessage = "Subject: x\r\n\r\n..dot\r\n.\r\n";

// A complete reply: the lines up to the one with a space after its code.
QString ReadReply(QTcpSocket& socket)
{
    QStringList lines;
    for (;;) {
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(5000))
                return lines.isEmpty() ? QStringLiteral("(closed)") : lines.join(u'\n');
        }
        const QString line = QString::fromUtf8(socket.readLine()).trimmed();
        lines << line;
        if (line.size() < 4 || line.at(3) != u'-')
            return lines.join(u'\n');
    }
}

QStringList Converse(QTcpSocket& socket, const QList<Step>& steps)
{
    QStringList replies{ReadReply(socket)};
    for (const Step& step : steps) {
        socket.write(step.send);
        socket.waitForBytesWritten(5000);
        for (qsizetype i = 0; i < step.replies.size(); ++i)
            replies << ReadReply(socket);
    }
    return replies;
}

QStringList Expected(const QString& greeting, const QList<Step>& steps)
{
    QStringList replies{greeting};
    for (const Step& step : steps)
        replies << step.replies;
    return replies;
}

// Each expected reply is a prefix of the one that came.
bool RepliesMatch(const QStringList& got, const QStringList& expected)
{
    if (got.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (!got[i].startsWith(expected[i]))
            return false;
    }
    return true;
}

using Options = TestSmtpServer::Options;
using StageReply = TestSmtpServer::StageReply;

const Step kEhlo{"EHLO me\r\n", {"250-testsmtp.localhost"}};
const Step kMail{"MAIL FROM:<a@example.org>\r\n", {"250"}};
const Step kRcpt{"RCPT TO:<b@example.org>\r\n", {"250"}};
const Step kData{"DATA\r\n", {"354"}};
const Step kEnd{kMessage, {"250"}};
const Step kRset{"RSET\r\n", {"250"}};

QList<Step> OneMessage()
{
    return {kMail, kRcpt, kData, kEnd};
}

} // namespace

class TestFixtures : public QObject
{
    Q_OBJECT

private slots:
    void smtpServerAnswersAsTold_data();
    void smtpServerAnswersAsTold();
    void scriptedServerTakesPipelinedLinesAndData();
    void scriptedServerReportsWhatTheScriptDidNotExpect();
    void scriptedServerInjectsBeforeTheHandshake();
};

void TestFixtures::smtpServerAnswersAsTold_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("refusedMails");
    QTest::addColumn<int>("pipelined");

    const QString hello = QStringLiteral("220 testsmtp.localhost");
    const Step pipelinedStart{"MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\n",
                              {"250", "250", "354"}};
    const Step ehloOffers{"EHLO me\r\n",
                          {"250-testsmtp.localhost\n250-SIZE 1000\n250-8BITMIME\n250-AUTH LOGIN PLAIN\n"
                           "250-PIPELINING\n250 HELP"}};
    const Step mailRefused451{kMail.send, {"451 4.7.1 Try again later"}};
    const Step mailClosed{kMail.send, {"421 4.7.0 Try again later", "(closed)"}};
    const StageReply contentFilter{.stage = "END", .reply = "554 5.7.1 Message rejected by content filter"};
    const StageReply secondMail421{
        .stage = "MAIL", .reply = "421 4.7.0 Try again later", .skip = 1, .count = 1};
    // clang-format off
    QTest::newRow("plain message") << Options{} << hello << (QList<Step>{kEhlo} + OneMessage()) << 1 << 0 << 0;
    QTest::newRow("pipelining and size offered, pipelined write seen") << Options{.pipelining = true, .sizeLimit = 1000} << hello << QList<Step>{ehloOffers, pipelinedStart, kEnd} << 1 << 0 << 1;
    QTest::newRow("content filter at the end") << Options{.stageReplies = {contentFilter}} << hello << QList<Step>{kEhlo, kMail, kRcpt, kData, {kMessage, {"554 5.7.1 Message rejected"}}} << 0 << 0 << 0;
    QTest::newRow("421 at the second MAIL closes") << Options{.stageReplies = {secondMail421}} << hello << QList<Step>{kEhlo, kMail, kRset, mailClosed} << 0 << 1 << 0;
    QTest::newRow("refusing greeting takes nothing but QUIT") << Options{.stageReplies = {{.stage = "greeting", .reply = "554 5.7.1 No service"}}} << QStringLiteral("554 5.7.1 No service") << QList<Step>{{"EHLO me\r\n", {"503"}}, {"QUIT\r\n", {"221"}}} << 0 << 0 << 0;
    QTest::newRow("AUTH stage reply") << Options{.stageReplies = {{.stage = "AUTH", .reply = "454 4.7.0 Too many login attempts"}}} << hello << QList<Step>{kEhlo, {"AUTH PLAIN AGEAYg==\r\n", {"454 4.7.0 Too many login attempts"}}} << 0 << 0 << 0;
    QTest::newRow("reply per recipient, any case") << Options{.recipientReplies = {{"Voll@Example.org", "452 4.2.2 Mailbox full"}}} << hello << QList<Step>{kEhlo, kMail, {"RCPT TO:<voll@example.ORG>\r\n", {"452 4.2.2 Mailbox full"}}, kRcpt, kData, kEnd} << 1 << 0 << 0;
    QTest::newRow("daily quota") << Options{.dailyQuota = 1} << hello << (QList<Step>{kEhlo} + OneMessage() + QList<Step>{{kMail.send, {"550 5.4.5 Daily user sending quota exceeded."}}}) << 1 << 1 << 0;
    QTest::newRow("throttle window") << Options{.throttleAfter = 1, .throttleSeconds = 60} << hello << (QList<Step>{kEhlo} + OneMessage() + QList<Step>{{kMail.send, {"451 4.7.1 Too many messages"}}}) << 1 << 1 << 0;
    QTest::newRow("token bucket") << Options{.bucketPerMinute = 1, .bucketBurst = 1} << hello << (QList<Step>{kEhlo} + OneMessage() + QList<Step>{{kMail.send, {"451 4.7.1 Message rate limit exceeded"}}}) << 1 << 1 << 0;
    QTest::newRow("every other MAIL refused") << Options{.alternateRefusal = true} << hello << QList<Step>{kEhlo, mailRefused451, kMail, kRcpt, kData, kEnd, kRset, mailRefused451, kMail} << 1 << 2 << 0;
    // clang-format on
}

void TestFixtures::smtpServerAnswersAsTold()
{
    QFETCH(Options, options);
    QFETCH(QString, greeting);
    QFETCH(QList<Step>, steps);
    QFETCH(int, messages);
    QFETCH(int, refusedMails);
    QFETCH(int, pipelined);

    TestSmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(5000));
    const QStringList got = Converse(socket, steps);
    const QStringList expected = Expected(greeting, steps);
    QVERIFY2(RepliesMatch(got, expected), qPrintable(QStringLiteral("got:\n") + got.join(u'\n') +
                                                     QStringLiteral("\nexpected:\n") + expected.join(u'\n')));
    QCOMPARE(server.messages().size(), messages);
    const TestSmtpServer::Events events = server.events();
    QCOMPARE(events.refusedMails, refusedMails);
    QCOMPARE(events.pipelinedTransactions, pipelined);
}

void TestFixtures::scriptedServerTakesPipelinedLinesAndData()
{
    ScriptedSmtpServer server(
        {"send 220 hi\\r\\n", "expect EHLO", "send-bytewise 250 PIPELINING\\r\\n", "expect MAIL",
         "expect RCPT", "expect DATA",
         "send 550 5.7.1 refused\\r\\n503 5.5.1 need MAIL\\r\\n503 5.5.1 need MAIL\\r\\n", "expect RSET",
         "send-split 2 250 OK\\r\\n", "expect MAIL", "expect rcpt", "expect DATA",
         "send 250 a\\r\\n250 b\\r\\n354 go\\r\\n", "expect-data", "send 250 queued\\r\\n", "expect QUIT",
         "send 221 bye\\r\\n", "wait-close"});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray transaction = "MAIL FROM:<a>\r\nRCPT TO:<b>\r\nDATA\r\n";
    const QStringList got = Converse(socket, {{"EHLO me\r\n", {"250"}},
                                              {transaction, {"550", "503", "503"}},
                                              {"RSET\r\n", {"250"}},
                                              {transaction, {"250", "250", "354"}},
                                              {kMessage, {"250"}},
                                              {"QUIT\r\n", {"221"}}});
    socket.disconnectFromHost();
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QCOMPARE(got, (QStringList{"220 hi", "250 PIPELINING", "550 5.7.1 refused", "503 5.5.1 need MAIL",
                               "503 5.5.1 need MAIL", "250 OK", "250 a", "250 b", "354 go", "250 queued",
                               "221 bye"}));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(server.received(), (QStringList{"EHLO me", "MAIL FROM:<a>", "RCPT TO:<b>", "DATA", "RSET",
                                             "MAIL FROM:<a>", "RCPT TO:<b>", "DATA", "QUIT"}));
    QCOMPARE(server.messageData(), QList<QByteArray>{kMessage});
    QVERIFY(server.clientClosed());
}

void TestFixtures::scriptedServerReportsWhatTheScriptDidNotExpect()
{
    ScriptedSmtpServer server(
        {"send 220 hi\\r\\n", "expect EHLO", "send 250 ok\\r\\n", "expect MAIL", "send 250 ok\\r\\n"});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(5000));
    Converse(socket, {{"EHLO me\n", {"250"}}, {"RCPT TO:<b>\r\nNOOP\r\n", {"250"}}});
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QCOMPARE(server.received(), (QStringList{"EHLO me", "RCPT TO:<b>", "NOOP"}));
    const QStringList errors = server.scriptErrors();
    QCOMPARE(errors.size(), 3);
    QVERIFY2(errors[0].startsWith(u"line without CR LF"), qPrintable(errors[0]));
    QVERIFY2(errors[1].startsWith(u"expect MAIL: got 'RCPT TO:<b>'"), qPrintable(errors[1]));
    QVERIFY2(errors[2].startsWith(u"unexpected input: 'NOOP'"), qPrintable(errors[2]));
}

void TestFixtures::scriptedServerInjectsBeforeTheHandshake()
{
    ScriptedSmtpServer server({"send 220 hi\\r\\n", "expect STARTTLS",
                               "send 220 go ahead\\r\\n250 injected\\r\\n", "starttls", "expect EHLO",
                               "send 250 secret\\r\\n", "close"});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QSslSocket socket;
    QSslConfiguration tls = socket.sslConfiguration();
    QVERIFY(tls.addCaCertificates(ScriptedSmtpServer::caFile()));
    socket.setSslConfiguration(tls);
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(5000));
    QCOMPARE(Converse(socket, {{"STARTTLS\r\n", {"220", "250"}}}),
             (QStringList{"220 hi", "220 go ahead", "250 injected"}));
    socket.startClientEncryption();
    QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
    socket.write("EHLO me\r\n");
    QCOMPARE(ReadReply(socket), QStringLiteral("250 secret"));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(server.received(), (QStringList{"STARTTLS", "EHLO me"}));
}

QUORVEL_TEST_GUILESS_MAIN(TestFixtures)
#include "test_fixtures.moc"
