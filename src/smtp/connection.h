#pragma once
// The way to a mail server that the SMTP channel and the IMAP session share, one
// socket at a time: the server's name looked up and its addresses tried one after the
// other, TLS from the first byte or after the protocol's STARTTLS, the certificate
// checked against the server's name as the user wrote it (a server given by its
// address must be named by it as an address), the rule for a login in clear (only to
// this machine, told by the address connected to), one time limit for what is
// awaited, and a last word when the connection ends. What goes over it is the
// protocol's: the connection writes what it is given and hands over what came.
//
//   connection.Arm(ServerConnection::Limits().connectMs);
//   connection.Open(server, ServerConnection::TrustedCaFile());
//   … Connected, Encrypted (the certificate passed), ReadyRead, Failed, TimedOut …
//   connection.End({.line = "QUIT\r\n", .answer = "\n"});
//
// The test seams of both protocols are these: the time limits, the certificates
// trusted, and whether a login may go in clear to a loopback address.

#include "smtp/namelookup.h"
#include "smtp/serveraddress.h"
#include "text/scopedoverride.h"
#include "text/staleguard.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QSslSocket;

// Why a connection failed or ended, as the connection tells it.
struct ConnectionFailure
{
    enum class Kind {
        NotFound,    // the server's name
        Unreachable, // no address of it took the connection
        Untrusted,   // its certificate
        Tls,         // the TLS handshake failed or the connection ended during it
        Closed,      // an established connection ended
    };
    Kind kind = Kind::Closed;
    QString detail{}; // the system's words, or what was wrong with the certificate
};

// A protocol's own words for why its connection failed; %1 names the server, %2
// (where a text has it) the detail.
struct ConnectionTexts
{
    const QString& notFound;
    const QString& noConnection;
    const QString& untrusted;
    const QString& tlsFailed;
    const QString& closed;
};

// The reason a session gives for the failure; duringTls when the session was
// negotiating TLS (STARTTLS awaited or the handshake under way), where an ending
// connection means TLS did not come about.
QString FailureReason(const ConnectionFailure& failure, const ConnectionTexts& texts, const QString& server,
                      bool duringTls);

class ServerConnection : public QObject
{
    Q_OBJECT
public:
    // The time limits, each protocol's beside the shared ones.
    struct Timeouts
    {
        int connectMs = 30000; // name lookup, connection, greeting and each TLS handshake
        // Each reply (SMTP) or response (IMAP); for SMTP also message data that stops
        // moving: after the final dot it counts from the last byte that left.
        int replyMs = 60000;
        int loginMs = 60000; // SMTP: the whole login, from AUTH to its last reply
        // SMTP: an open connection that waits for its next message says NOOP this
        // often; servers end one that stays silent for half a minute or more.
        int keepAliveMs = 20000;
        // IMAP: each call as a whole (Open with connection, TLS and login; Examine; a fetch).
        int callMs = 120000;
    };
    // The last word on a connection that ends: none (dropped at once), or a line that
    // goes out, after which the connection ends once what came back holds `answer`
    // (at once where it is empty), or after a moment in any case.
    struct Farewell
    {
        QByteArray line{};
        QByteArray answer{};
    };

    static const Timeouts& Limits();
    // The certificates trusted instead of the system's; empty for the system's.
    static QString TrustedCaFile();

    // Test seams, each in force while the object lives.
    class TimeoutsOverride : public ScopedOverride<Timeouts>
    {
    public:
        explicit TimeoutsOverride(const Timeouts& timeouts);
    };
    class TrustedCaFileOverride : public ScopedOverride<QString>
    {
    public:
        explicit TrustedCaFileOverride(const QString& path);
    };
    // Whether a login may go in clear to a server connected over a loopback address
    // (by default it may): for a refusal that only a server elsewhere meets.
    class ClearLoginOnLoopbackOverride : public ScopedOverride<bool>
    {
    public:
        explicit ClearLoginOnLoopbackOverride(bool allowed);
    };

    explicit ServerConnection(QObject* parent = nullptr);
    // Drops a connection at once.
    ~ServerConnection() override;
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // A connection to the server in place of any before it: its name looked up unless
    // it is an address, then address after address until one takes it. The time
    // limit runs on as it was.
    void Open(const SmtpServerAddress& server, const QString& trustedCaFile);
    // What the socket reads ahead of the protocol, for the sockets opened from now on;
    // 0 for no bound.
    void SetReadAhead(qint64 bytes) { m_readAhead = bytes; }
    // TLS after the protocol's STARTTLS: the rest of what is being read is void, and
    // the protocol forgets what its reader holds.
    void StartTls();
    // Lets go of the connection, with the farewell said; no time limit runs after it.
    void End(const Farewell& farewell);
    void End() { End(Farewell{}); }

    // Unconnected without a socket.
    QAbstractSocket::SocketState State() const;
    bool IsEncrypted() const;
    // Whether a login may go unencrypted: only to this machine itself, told by the
    // address connected to and not by the name, which anyone's name server may give
    // any address.
    bool ClearLoginAllowed() const;
    // The connection's socket, for what it tells (addresses, certificate, byte
    // counts); null without one.
    const QSslSocket* Socket() const;

    // What came, for the protocol's reader; it begins a read that goes on while
    // ReadGoesOn holds.
    QByteArray TakeReceived();
    // Whether the rest of what was taken still counts: not once the connection ended
    // or was replaced, or TLS began.
    bool ReadGoesOn() const;
    void Write(const QByteArray& bytes);
    // What was written goes out now rather than on the event loop's next pass; only
    // where nothing of the caller is left to run into what that may signal.
    void Flush();

    // The time limit, from now, for what is awaited; TimedOut when it runs out.
    void Arm(int ms) { m_timer.start(ms); }
    void Disarm() { m_timer.stop(); }

signals:
    void Connected();
    // TLS is up and the certificate names the server.
    void Encrypted();
    void ReadyRead();
    // The connection failed or ended; the protocol ends its side.
    void Failed(const ConnectionFailure& failure);
    // An address of the server did not take the connection; the next is tried.
    void AddressFailed(const QHostAddress& address, const QString& error);
    // Bytes went out of the connection, before encryption.
    void Written(qint64 bytes);
    // Encrypted bytes went out for the server.
    void EncryptedWritten();
    void TimedOut();

private:
    void ConnectToNextAddress();
    void DropSocket();
    void OnEncrypted();
    void OnSocketError();
    ConnectionFailure SocketFailure() const;

    NameLookup m_lookup;
    QList<QHostAddress> m_addresses; // still to try
    SmtpServerAddress m_server;
    QString m_trust;
    QPointer<QSslSocket> m_socket;
    QTimer m_timer;
    qint64 m_readAhead = 0;
    QString m_sslErrors; // what the TLS handshake found wrong with the certificate
    bool m_connected = false;
    bool m_handshaking = false;
    // Renewed whenever what is being read becomes void.
    StaleGuard m_reads;
    quint64 m_read = 0;
};
