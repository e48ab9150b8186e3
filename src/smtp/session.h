#pragma once
// One SMTP session: a connection to the user's server that carries message after
// message, asynchronously on the event loop of the thread that owns it (the
// window's). It opens the connection when a message needs one (TLS from the first
// byte, or STARTTLS whenever the server offers it, and never again in clear with a
// server that once spoke TLS after it; EHLO; AUTH), sends each message
// with MAIL FROM, RCPT TO and DATA (in one write where the server offers
// PIPELINING), answers a refused message with RSET and goes on with the next on the
// same connection. Every message ends in Finished with its SubmissionResult.
//
//   SmtpSession session;
//   connect(&session, &SmtpSession::Finished, …);
//   session.Submit(settings, message);   // Finished follows, once
//
// A connection that served a message stays open for the next one while keepOpen
// holds, up to kMaxMessagesPerConnection messages, and until the server ends it;
// one that the server closed while it was idle, or ends before it accepted MAIL
// FROM, is replaced at once, and the message goes over a new one.
//
// Whatever the server sends, every exchange has an end: each reply is bounded in
// size and time, a login in its rounds and its whole time, what the server says
// after QUIT in its size, and the dialogue a message keeps for its log in its lines.

#include "smtp/capabilities.h"
#include "smtp/dialoguelog.h"
#include "smtp/messagedata.h"
#include "smtp/namelookup.h"
#include "smtp/reply.h"
#include "smtp/result.h"
#include "smtp/serveraddress.h"
#include "text/scopedoverride.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

class QSslSocket;
struct AuthMechanism;

// Everything that decides what a connection is: a connection never serves a message
// for which any of it differs.
struct SmtpSettings
{
    SmtpServerAddress server{};
    QString login{};
    QString password{};

    bool operator==(const SmtpSettings&) const = default;
};

class SmtpSession : public QObject
{
    Q_OBJECT
public:
    // Some providers serve no more messages than this over one connection.
    static constexpr int kMaxMessagesPerConnection = 100;

    struct Timeouts
    {
        int connectMs = 30000; // name lookup, connection, greeting and each TLS handshake
        // Each reply, and message data that stops moving: after the final dot it
        // counts from the last byte that left, as during the data.
        int replyMs = 60000;
        int loginMs = 60000; // the whole login, from AUTH to its last reply
    };

    explicit SmtpSession(QObject* parent = nullptr);
    // Drops an open connection at once, without a word to the server.
    ~SmtpSession() override;
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Sends one message; Finished tells how it went, perhaps before this returns.
    // Only one message at a time: a second Submit while one is under way finishes
    // at once as failed.
    void Submit(const SmtpSettings& settings, const OutgoingMessage& message);
    bool Busy() const { return m_current != nullptr; }
    // Whether a connection stays open after a message for the next one (it does
    // unless told otherwise); told not to, an idle connection ends at once.
    void SetKeepOpen(bool keep);
    bool IsOpen() const;
    // Ends an open connection with QUIT, without waiting for the server's answer.
    void Close();
    // Ends everything at once, also a name lookup: an open connection is dropped
    // without a word, and a message under way finishes as cancelled (of unknown fate
    // when its final dot had left), with Finished emitted before this returns.
    void Abort();

    // Test seams, each in force while the object lives.
    class TimeoutsOverride : public ScopedOverride<Timeouts>
    {
    public:
        explicit TimeoutsOverride(const Timeouts& timeouts);
    };
    // The certificates trusted instead of the system's; an empty path stands for the system's.
    class TrustedCaFileOverride : public ScopedOverride<QString>
    {
    public:
        explicit TrustedCaFileOverride(const QString& path);
    };
    // Whether a login may go unencrypted to a server connected over a loopback
    // address (whatever its name), which by default it may.
    class PlainLoginOnLoopbackOverride : public ScopedOverride<bool>
    {
    public:
        explicit PlainLoginOnLoopbackOverride(bool allowed);
    };

signals:
    void Finished(const SubmissionResult& result);

private:
    // The replies the dialogue waits for, in the order its commands went out.
    enum class Awaiting { Greeting, Ehlo, Helo, StartTls, Auth, Mail, Rcpt, Data, EndOfData, Rset };
    struct Awaited
    {
        Awaiting reply;
        qint64 sentBy; // the command has gone out once this many bytes have
    };
    // Whether the server's answer to QUIT is waited for a moment; not after it
    // refused the session.
    enum class Farewell { AwaitReply, AtOnce };
    struct Submission;

    // The connection
    void OpenConnection();
    void ConnectToNextAddress();
    void DropConnection();
    void QuitConnection(Farewell farewell = Farewell::AwaitReply);
    // Lets go of the connection: nothing awaited, no time limit, and its socket no
    // longer talks to the session; the caller ends it. Null when there is none.
    QSslSocket* DetachSocket();
    void OnConnected();
    void OnEncrypted();
    void OnReadyRead();
    // Takes what the server sent; false once the connection ended or TLS began.
    bool TakeReplies(QSslSocket* socket, QByteArrayView bytes);
    void OnBytesWritten(qint64 bytes);
    void OnSocketError();
    void OnTimeout();
    void Arm(int ms);
    void Write(const QByteArray& bytes);
    // A command: written, in the log once it went out, and its reply awaited.
    void Send(Awaiting reply, const QByteArray& line, const QString& shown = QString());
    void Await(Awaiting reply);
    void LogWhenSent(const QString& line);
    void Log(const QString& line);
    void HandleReply(Awaiting awaited, const SmtpReply& reply);
    // Whether a reply below 400 is the one the stage goes on with.
    static bool Fits(Awaiting awaited, int code);
    // A reply that has no place where it came: nothing the server says can be
    // trusted after it.
    void Unfit(Awaiting awaited, const SmtpReply& reply);

    // The way to a connection that takes messages
    void OnGreeting(const SmtpReply& reply);
    void OnEhlo(const SmtpReply& reply, bool helo);
    void AfterHello();
    bool TlsRequired() const;
    // Why the session must not go on in clear; empty when it may.
    QString ClearRefused() const;
    void OnStartTls(const SmtpReply& reply);
    // Why the server's certificate does not do for the server field; empty when it does.
    QString CertificateFault() const;
    void StartLogin();
    void OnAuth(const SmtpReply& reply);
    void ConnectionReady();

    // The message
    void StartTransaction();
    void SendNextRecipientOrData();
    void OnMail(const SmtpReply& reply);
    void OnRcpt(const SmtpReply& reply);
    void OnData(const SmtpReply& reply);
    void WriteData();
    // Bytes of the connection went out: the data goes on, and the reply limit
    // counts from now.
    void DataMoved();
    void WatchDrain();
    void OnEndOfData(const SmtpReply& reply);
    void OnRset(const SmtpReply& reply);
    void Refuse(SmtpStage stage, const SmtpReply& reply, const QString& reason);
    // After a refused message: RSET, or the end of the connection after a 421.
    void EndTransaction(const SmtpReply& last);
    void ConnectionLost(const QString& reason);
    void Finish(SubmissionOutcome outcome, SmtpStage stage, const QString& reason = QString());
    void Complete();
    bool FinalDotSent() const;

    NameLookup m_lookup;
    QList<QHostAddress> m_addresses; // still to try for the connection being opened
    QPointer<QSslSocket> m_socket;
    ReplyReader m_reader;
    std::deque<Awaited> m_awaiting;
    // What goes into the log once the bytes before it have gone out, by the count of
    // bytes that ends it.
    std::deque<std::pair<qint64, QString>> m_logWhenSent;
    QTimer m_timer;
    QTimer m_loginTimer;
    // While the system still holds message data after the final dot left the program.
    QTimer m_drainTimer;
    qint64 m_drainLeft = 0;
    Capabilities m_offered;
    SmtpSettings m_openedWith;
    QString m_openedTrust;
    bool m_encrypted = false;
    bool m_established = false; // greeted, secured and logged in: messages may go
    bool m_keepOpen = true;
    int m_messagesOnConnection = 0;
    qint64 m_bytesQueued = 0;  // handed to the socket on this connection
    qint64 m_bytesFlushed = 0; // of which the socket reported them written
    std::unique_ptr<Submission> m_current;
};
