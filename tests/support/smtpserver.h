#pragma once
// A real SMTP server for tests and benchmarks: Debian's aiosmtpd (smtp_server.py)
// run by /usr/bin/python3 on a free port of 127.0.0.1, stopped when the object dies.
// Every accepted message is kept as a raw .eml file with its envelope, and every
// connection, HELO/EHLO, AUTH exchange, MAIL FROM (and its refusal), RSET, NOOP, QUIT
// and close is counted. Options add the faults and limits a provider's server shows;
// a test that needs other ones starts another server.
//
//   TestSmtpServer server({.security = TestSmtpServer::Security::StartTls});
//   QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//   const ServerConnection::TrustedCaFileOverride trust(TestSmtpServer::caFile());
//   SendTo(PlainMessage(server), QStringLiteral("anna@example.org"));
//   QCOMPARE(server.messages().size(), 1);

#include "mailing/mailcomponent.h"
#include "pythonscript.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

class TestSmtpServer
{
public:
    enum class Security {
        Plain,       // no TLS offered
        StartTls,    // STARTTLS offered, AUTH only after it
        ImplicitTls, // TLS from the first byte ("smtps://")
    };
    // What a provider's server may do that the program has to cope with.
    enum class Fault {
        None,
        Reply421ToReusedMail, // "421 …" and close at MAIL FROM on a connection that served a message
        CloseAtReusedMail,    // close without a word at MAIL FROM on such a connection
        StallAtReusedMail,    // never answer MAIL FROM on such a connection
        CloseDuringData,      // close after the first bytes of message data
        NoReplyAfterData,     // take the whole message and never answer
    };
    // A reply that stands in for the server's normal answer to the commands of one
    // stage: of those the server receives over its life (all connections counted
    // together), the first `skip` are answered normally, the next `count` (-1: all
    // the rest) get `reply`, and the command is not carried out. A reply starting
    // with "421" closes the connection once it is sent, as real servers do; after a
    // refusing greeting the server answers everything but QUIT with 503.
    //   {.stage = "END", .reply = "554 5.7.1 Message rejected by content filter"}
    //   {.stage = "MAIL", .reply = "421 4.7.0 Try again later", .skip = 1, .count = 1}
    struct StageReply
    {
        // "greeting", "EHLO" (HELO too), "AUTH" (in place of the first challenge or
        // the result), "MAIL", "RCPT", "DATA" (in place of 354) or "END" (the reply
        // after the final dot of the message data; the message is then not kept).
        QString stage;
        QString reply; // one full reply line without CR LF, e.g. "454 4.7.0 Too many login attempts"
        int skip = 0;
        int count = -1;
    };
    // Every field has a default, so that a caller names only the ones it sets.
    struct Options
    {
        Security security = Security::Plain;
        QString user{}; // when set, AUTH (PLAIN/LOGIN) is required with user and password
        QString password{};
        bool loginMechanismOnly = false; // offers AUTH LOGIN but not AUTH PLAIN
        QStringList rejectRecipients{};  // answered with "550 5.1.1 …" at RCPT
        QStringList deferRecipients{};   // answered with "450 4.2.0 … Greylisted" at RCPT
        double replyDelaySeconds = 0;    // every reply, the greeting included, comes this late
        bool mute = false;               // accepts connections and never says a word
        double idleTimeoutSeconds = 0;   // closes a connection idle this long (0: after 300 s)
        bool smtpUtf8 = false;           // offers SMTPUTF8
        Fault fault = Fault::None;
        bool pipelining = false; // offers PIPELINING (commands are always taken in order)
        // Where it listens: a loopback address (127.0.0.1 when empty) and a port (a free
        // one when 0); a test in a network namespace of its own takes a server's real port.
        QString listenAddress{};
        quint16 port = 0;
        // The certificate and key it presents (SharedTestCertificate() when empty).
        QString certFile{};
        QString keyFile{};
        qint64 sizeLimit = 0; // the SIZE offered and enforced; 0: 512 MiB

        // A provider's limits on the account, answered at MAIL FROM and counted over
        // the server's life; checked in this order, the first that refuses answers.
        // A message counts as accepted once the server took it after its final dot.
        //
        // Daily quota: after this many accepted messages every MAIL FROM gets
        // "550 5.4.5 Daily user sending quota exceeded." (0: none).
        int dailyQuota = 0;
        // Throttle window: each time the accepted messages reach a multiple of
        // throttleAfter, every MAIL FROM of the next throttleSeconds gets
        // "451 4.7.1 Too many messages in a short time; …" (0: none).
        int throttleAfter = 0;
        double throttleSeconds = 0;
        // Fixed window: a window of windowSeconds begins with the first MAIL FROM after
        // the last one ended; once windowCount messages were accepted in it, every MAIL
        // FROM until its end gets "451 4.7.1 Message limit for this period reached, …"
        // (0: none). After limitChangesAfter accepted messages (0: never) the count
        // becomes laterWindowCount, the windows going on as they were.
        int windowCount = 0;
        double windowSeconds = 60;
        int limitChangesAfter = 0;
        int laterWindowCount = 0;
        // Token bucket: it starts full with bucketBurst tokens (at least 1), an
        // accepted message takes one, bucketPerMinute flow back in; a MAIL FROM when
        // less than one token is left gets "451 4.7.1 Message rate limit exceeded …"
        // (0: none).
        double bucketPerMinute = 0;
        int bucketBurst = 1;
        // A pause, once: after pauseAfter accepted messages every MAIL FROM of the next
        // pauseSeconds gets "451 4.7.1 Sending rate limit exceeded, try again later" (0: none).
        int pauseAfter = 0;
        double pauseSeconds = 0;
        // A limit per connection: once a connection carried connectionLimit accepted
        // messages, each further MAIL FROM on it gets connectionLimitReply (one starting
        // with "421" closes the connection); a new connection is welcome (0: none).
        int connectionLimit = 0;
        QString connectionLimitReply = QStringLiteral("451 4.7.0 Too many messages on this connection");
        // The 1st, 3rd, 5th … MAIL FROM that passed the limits above gets
        // "451 4.7.1 Try again later": every message goes through at its second try.
        bool alternateRefusal = false;

        // Address (any case) → the full reply line its RCPT TO gets, e.g.
        // {"voll@example.org", "452 4.2.2 Mailbox full"}; a 2xx reply accepts it.
        // Takes precedence over rejectRecipients and deferRecipients.
        QList<std::pair<QString, QString>> recipientReplies{};
        QList<StageReply> stageReplies{}; // the first row that matches a command answers it
    };
    struct Events
    {
        int connections = 0;
        int authExchanges = 0; // AUTH commands
        int quits = 0;
        int closes = 0;
        int idleCloses = 0; // connections the server began to close because they were idle
        int helos = 0;
        int ehlos = 0;
        int mails = 0;        // MAIL FROM commands received
        int refusedMails = 0; // of them those answered with anything but 2xx
        int rsets = 0;
        int noops = 0;
        // Reads of a connection that held MAIL FROM, RCPT TO and DATA all at once: a
        // client that pipelines them sends them in one write, and loopback delivers
        // such a write in one read.
        int pipelinedTransactions = 0;
    };
    struct Message
    {
        QString emlPath;
        QString mailFrom;
        QStringList recipients;
        bool authenticated = false;
        QByteArray raw() const;
    };

    TestSmtpServer();
    explicit TestSmtpServer(const Options& options);
    ~TestSmtpServer();
    TestSmtpServer(const TestSmtpServer&) = delete;
    TestSmtpServer& operator=(const TestSmtpServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    // What the server field would hold: "127.0.0.1:<port>", "smtps://127.0.0.1:<port>" for implicit TLS.
    QString serverText() const;
    // The self-signed certificate (for 127.0.0.1 and localhost) all servers of this
    // process use, and its key (SharedTestCertificate()).
    static QString caFile();
    static QString keyFile();

    // The messages accepted so far, oldest first.
    QList<Message> messages() const;
    Events events() const;
    // These waits keep the calling thread's events going, so that a client driven
    // by them (sockets, timers) goes on meanwhile.
    bool waitForMessages(int count, int timeoutMs = 5000) const;
    // Waits until every connection the server saw is closed again.
    bool waitForAllClosed(int timeoutMs = 5000) const;

private:
    Options m_options;
    QTemporaryDir m_dir;
    PythonScript m_script;
    quint16 m_port = 0;
    QString m_error;
};

// A received message as Python's email package reads it: from_name, from_address,
// to, subject, date, message_id, mime_version, content_type, body (text of the
// text/plain part, line breaks as sent), attachments [{filename, content_type,
// size, sha256}], list_unsubscribe, header_names, defects. Empty on failure.
QJsonObject ParseMailWithPython(const QString& emlPath);

// A short message from a fixed sender through server, with no login and no
// attachment: a test sets the fields it is about.
MessageInputs PlainMessage(const TestSmtpServer& server);
// Sends message through the mail component to recipient, who is the name as well as
// the address, as a run sends it, over session; without one, over a session of its
// own that ends with the message.
MailAttempt SendTo(const MessageInputs& message, const QString& recipient, SmtpSession* session = nullptr);
// Hands mail to a new component over session and waits for what became of it, the
// calling thread's events going on meanwhile.
MailAttempt SendAndWait(const OutgoingMail& mail, SmtpSession& session);
