#pragma once
// One IMAP session with the sender's mailbox, asynchronously on the event loop of the
// thread that owns it (the window's). It reads and never changes: it opens the
// mailbox read-only (EXAMINE), fetches with BODY.PEEK, and knows no command that
// deletes, moves, marks or stores anything.
//
//   ImapSession session;
//   connect(&session, &ImapSession::Done, …);     // once for each call below
//   connect(&session, &ImapSession::Fetched, …);  // each message of a fetch
//   session.Open(settings);          // connection, TLS (from the first byte or
//                                    // STARTTLS), CAPABILITY, login
//   session.Examine();               // INBOX, read-only: Status() tells UIDVALIDITY, UIDNEXT
//   session.FetchHeaders(from, …);   // the header fields of every message from that UID on
//   session.FetchMessages(uids, …);  // those messages, each up to a size
//   session.Logout();
//
// One call at a time, each within its time however the server keeps talking; a
// failure ends the connection, and Done tells why in German. The certificate is
// checked as the SMTP engine checks it: against the system's trusted certificates
// and the server's name as the user wrote it (an address must stand in the
// certificate as such); a login goes in clear only to a server connected over a
// loopback address. The connection, its time limits and its test seams are the
// SMTP engine's (smtp/connection.h).

#include "mailbox/imapresponse.h"
#include "mailbox/imapserver.h"
#include "smtp/connection.h"
#include "text/staleguard.h"

#include <QByteArrayList>
#include <QObject>
#include <QTimer>

struct ImapSettings
{
    ImapServerAddress server{};
    QString login{};
    QString password{};
    // When set, the login is with this OAuth 2 access token (OAUTHBEARER or XOAUTH2)
    // and the password is not used.
    QString accessToken{};
};

// Where a call ended: the step whose response (or failure) decided it.
enum class ImapStage {
    Connect,  // name lookup and connection
    Greeting, // the server's greeting and CAPABILITY
    Tls,      // STARTTLS or the TLS handshake
    Login,    // LOGIN or AUTHENTICATE
    Examine,
    Fetch,
};

struct ImapResult
{
    bool ok = false;
    ImapStage stage = ImapStage::Connect;
    // The server answered NO or BAD (or BYE): it refused, as opposed to a connection
    // that failed or a server that broke the protocol.
    bool refused = false;
    QString reason{};     // in German, why not; empty when ok
    QString serverLine{}; // the deciding response as the server sent it, cleaned for a log
};

struct MailboxStatus
{
    quint32 uidValidity = 0; // 0 when the server did not say
    quint32 uidNext = 0;     // 0 when the server did not say
    quint32 exists = 0;
};

struct FetchedMessage
{
    quint32 uid = 0;
    qint64 size = -1; // the whole message's (RFC822.SIZE); -1 when the server did not say
    // The header fields asked for, or the message: all of it, or its first bytes up to
    // the size asked for.
    QByteArray bytes{};
};

class ImapSession : public QObject
{
    Q_OBJECT
public:
    explicit ImapSession(QObject* parent = nullptr);
    // Drops an open connection at once, without a word to the server.
    ~ImapSession() override;
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    void Open(const ImapSettings& settings);
    // Opens mailbox read-only.
    void Examine(const QByteArray& mailbox = QByteArrayLiteral("INBOX"));
    // The header fields (names as in "From", "List-Id") of every message whose UID is
    // firstUid or higher, each cut at maxBytes, in the order of the mailbox.
    void FetchHeaders(quint32 firstUid, const QByteArrayList& fields, qsizetype maxBytes);
    // These messages, each cut at maxBytes.
    void FetchMessages(const QList<quint32>& uids, qsizetype maxBytes);
    // Ends the connection with LOGOUT, without waiting for the server's answer.
    void Logout();
    // Ends the connection at once; a call under way ends without Done.
    void Abort();

    bool Busy() const { return m_call != Call::None; }
    bool IsOpen() const;
    // What EXAMINE found.
    MailboxStatus Status() const { return m_status; }

signals:
    void Fetched(const FetchedMessage& message);
    void Done(const ImapResult& result);

private:
    enum class Call { None, Open, Examine, Fetch };
    // How far the connection has come; a call other than Open goes over it once it
    // is Ready.
    enum class Phase {
        Closed,     // none
        Connecting, // name lookup and connection, address after address
        Handshake,  // TLS from the first byte
        Greeting,   // the server's greeting awaited
        Capability, // greeted: what the server offers, asked for or told with the greeting
        StartTls,   // STARTTLS, and the handshake after it
        Login,      // LOGIN or AUTHENTICATE
        Challenged, // the login's challenge answered once: a second one is cancelled
        Ready,      // logged in
    };
    // What the command in flight is, so that its responses are read as its own.
    enum class Command {
        None,
        Capability,
        StartTls,
        Login,
        Authenticate,
        Examine,
        FetchHeaders,
        FetchMessages
    };

    bool BeginCall(Call call, ImapStage stage);
    bool Greeted() const { return m_phase > Phase::Greeting; }
    void ConnectToNextAddress();
    void OnConnected();
    void OnEncrypted();
    void OnReadyRead();
    void OnSocketError(const ConnectionFailure& failure);
    void OnTimeout();
    void HandleResponse(const ImapResponse& response);
    void HandleUntagged(const ImapResponse& response);
    void HandleTagged(const ImapStatus& status, const ImapResponse& response);
    void HandleContinuation(const ImapResponse& response);
    void OnGreeting(const ImapStatus& status);

    // Sends a command: "TAG " and its parts; a part after the first goes only after the
    // server's continuation ("+"), as a synchronising literal needs.
    void Send(Command command, const QByteArrayList& parts, ImapStage stage);
    void SendNextPart();
    void AfterCapability();
    void StartLogin();
    bool TlsRequired() const;
    void ReadFetch(const ImapResponse& response);

    void Succeed();
    void EmitDone(const ImapResult& result);
    void Fail(const QString& reason, const QString& serverLine = QString(), bool refused = false);
    void FailRefused(const QString& reason, const ImapResponse& response);
    void DropConnection();

    ServerConnection m_connection;
    ImapResponseReader m_reader;
    QTimer m_deadline; // the call as a whole
    ImapSettings m_settings;
    Call m_call = Call::None;
    Phase m_phase = Phase::Closed;
    ImapStage m_stage = ImapStage::Connect;
    Command m_command = Command::None;
    QByteArray m_tag;
    QByteArrayList m_partsLeft;
    int m_nextTag = 0;
    QByteArrayList m_capabilities;
    QString m_byeLine;
    // A Done on its way when the call was aborted is dropped.
    StaleGuard m_calls;
    MailboxStatus m_status;
    quint32 m_firstUid = 0;
};
