#pragma once
// One SMTP session: a connection to the user's server that carries message after
// message, asynchronously on the event loop of the thread that owns it (the
// window's). It opens the connection when a message needs one (TLS from the first
// byte, or STARTTLS whenever the server offers it, and never again in clear with a
// server that once spoke TLS after it; EHLO; AUTH), sends each message
// with MAIL FROM, RCPT TO and DATA (in one write where the server offers
// PIPELINING), answers a refused message with RSET and goes on with the next on the
// same connection. Every message ends in Finished with its SubmissionResult.
// The connection is the session's; each message's exchange on it is a transaction
// (smtp/transaction.h), and both talk over the session's channel (smtp/channel.h).
//
//   SmtpSession session;
//   connect(&session, &SmtpSession::Finished, …);
//   session.Submit(settings, message);   // Finished follows, once
//
// A connection that served a message stays open for the next one while keepOpen
// holds, up to kMaxMessagesPerConnection messages (or fewer, as told), and until the
// server ends it;
// one that the server closed while it was idle, or ends before it accepted MAIL
// FROM, is replaced at once, and the message goes over a new one. While it waits
// for the next message, a NOOP now and then keeps the server from ending it.
//
// Whatever the server sends, every exchange has an end: each reply is bounded in
// size and time, a login in its rounds and its whole time, what the server says
// after QUIT in its size, and the dialogue a message keeps for its log in its lines.
// The time limits, and the test seams that change them, are the connection's
// (smtp/connection.h).

#include "smtp/capabilities.h"
#include "smtp/channel.h"
#include "smtp/messagedata.h"
#include "smtp/result.h"
#include "smtp/serveraddress.h"
#include "smtp/transaction.h"

#include <QObject>
#include <QTimer>

#include <memory>

struct AuthMechanism;
struct Credentials;

// Everything that decides what a connection is: a connection never serves a message
// for which any of it differs.
struct SmtpSettings
{
    SmtpServerAddress server{};
    QString login{};
    QString password{};
    // Instead of the password: the access token of a provider's sign-in (XOAUTH2 or
    // OAUTHBEARER), in memory only. A renewed one leaves a connection that is logged
    // in as it is: only whether there is one counts.
    QString accessToken{};

    bool operator==(const SmtpSettings& other) const
    {
        return server == other.server && login == other.login && password == other.password &&
               accessToken.isEmpty() == other.accessToken.isEmpty();
    }
};

class SmtpSession : public QObject, private SmtpTransaction::Owner
{
    Q_OBJECT
public:
    // Some providers serve no more messages than this over one connection.
    static constexpr int kMaxMessagesPerConnection = 100;

    explicit SmtpSession(QObject* parent = nullptr);
    // Drops an open connection at once, without a word to the server.
    ~SmtpSession() override;
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // Sends one message; Finished tells how it went, perhaps before this returns.
    // Only one message at a time: a second Submit while one is under way finishes
    // at once as failed.
    void Submit(const SmtpSettings& settings, const OutgoingMessage& message);
    // Whether a connection stays open after a message for the next one (it does
    // unless told otherwise); told not to, an idle connection ends at once.
    void SetKeepOpen(bool keep);
    // How many messages a connection carries at most, for a server that allows a
    // connection no more; 0: kMaxMessagesPerConnection.
    void SetMessagesPerConnection(int most);
    bool IsOpen() const;
    // Ends an open connection with QUIT, without waiting for the server's answer.
    void Close();
    // Ends everything at once, also a name lookup: an open connection is dropped
    // without a word, and a message under way finishes as cancelled (of unknown fate
    // when its final dot had left), with Finished emitted before this returns.
    void Abort();

signals:
    void Finished(const SubmissionResult& result);

private:
    using Farewell = SmtpChannel::Farewell;
    // How far the connection has come; a message goes over it once it is Ready.
    enum class Phase {
        Closed,      // none
        Connecting,  // name lookup and connection, address after address
        Handshake,   // TLS from the first byte
        Greeting,    // the server's greeting awaited
        Hello,       // EHLO (or HELO)
        StartTls,    // STARTTLS, and the handshake after it
        SecureHello, // EHLO anew over the TLS that STARTTLS began
        Login,       // AUTH
        Ready,       // greeted, secured and logged in: messages may go
    };
    // The AUTH exchange under way.
    struct LoginExchange
    {
        const AuthMechanism* mechanism = nullptr;
        int challenges = 0;
        bool cancelled = false; // "*" went out: whatever comes next ends the login
    };

    // The connection
    bool Reusable(const SmtpSettings& settings) const;
    int MostPerConnection() const;
    void OpenConnection(SmtpSettings settings);
    void EndConnection(Farewell farewell);
    void OnConnected();
    void OnEncrypted();
    void OnSocketError(const ConnectionFailure& failure);
    QString SocketFault(const ConnectionFailure& failure) const;
    // Nothing the server says can be trusted any more.
    void Broken(const QString& reason);
    void OnReply(SmtpCommand command, const SmtpReply& reply);
    // A reply that has no place where it came.
    void Unfit(SmtpCommand command, const SmtpReply& reply);
    void Log(const QString& line);
    // Whether the connection served messages before the one under way.
    bool OverKeptConnection() const { return m_messagesOnConnection > 0; }
    SmtpStage CurrentStage() const;

    // The way to a connection that takes messages
    void OnGreeting(const SmtpReply& reply);
    void SayHello(SmtpCommand command);
    void OnHello(const SmtpReply& reply, SmtpCommand command);
    void AfterHello();
    bool TlsRequired() const;
    // Why the session must not go on in clear; empty when it may.
    QString ClearRefused() const;
    void OnStartTls(const SmtpReply& reply);
    void StartLogin();
    void OnAuth(const SmtpReply& reply);
    Credentials LoginCredentials() const;
    void ConnectionReady();
    // Between messages: NOOP keeps an open connection from being ended as idle.
    void KeepAlive();

    // A message's attempt
    // The connection cannot carry the message on: it goes over a new one where
    // nothing of it was taken yet by a kept one, else the attempt fails at the stage.
    void ConnectionLost(const QString& reason);
    void ConnectionLost(SmtpStage stage, const QString& reason);
    // The one way the connection ends a message's attempt: it fails at the stage,
    // and the connection ends as said.
    void EndAttempt(SmtpStage stage, const SmtpReply& reply, const QString& reason, Farewell farewell);
    bool ConnectionGoesOn() const override;
    void TransactionOver(SmtpTransaction::Afterwards afterwards) override;

    SmtpChannel m_channel;
    Phase m_phase = Phase::Closed;
    QTimer m_loginTimer;
    QTimer m_keepAliveTimer;
    LoginExchange m_login;
    Capabilities m_offered;
    SmtpSettings m_openedWith;
    QString m_openedTrust;
    bool m_keepOpen = true;
    int m_mostPerConnection = 0; // 0: kMaxMessagesPerConnection
    int m_messagesOnConnection = 0;
    std::unique_ptr<SmtpTransaction> m_transaction;
};
