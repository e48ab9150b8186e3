#pragma once
// A real SMTP server for tests and benchmarks: Debian's aiosmtpd (smtp_server.py)
// run by /usr/bin/python3 on a free port of 127.0.0.1, stopped when the object dies.
// Every accepted message is kept as a raw .eml file with its envelope, and every
// connection, AUTH exchange, QUIT and close is counted.
//
//   TestSmtpServer server({.security = TestSmtpServer::Security::StartTls});
//   QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//   const SmtpSession::TrustedCaFileOverride trust(TestSmtpServer::caFile());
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
    };
    struct Events
    {
        int connections = 0;
        int authExchanges = 0; // AUTH commands
        int quits = 0;
        int closes = 0;
        int idleCloses = 0; // connections the server began to close because they were idle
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
    // The self-signed certificate (for 127.0.0.1 and localhost) all servers of this process use.
    static QString caFile();

    // The messages accepted so far, oldest first.
    QList<Message> messages() const;
    bool waitForMessages(int count, int timeoutMs = 5000) const;
    Events events() const;
    // Waits, processing events, until every connection the server saw is closed again.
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
// size, sha256}], defects. Empty on failure.
QJsonObject ParseMailWithPython(const QString& emlPath);

// A short message from a fixed sender through server, with no login and no
// attachment: a test sets the fields it is about.
MessageInputs PlainMessage(const TestSmtpServer& server);
// Sends message through the mail component to recipient, who is the name as well as
// the address, as a run sends it, over session; without one, over a session of its
// own that ends with the message.
MailAttempt SendTo(const MessageInputs& message, const QString& recipient, SmtpSession* session = nullptr);
