#include "smtp/connection.h"

#include "smtp/tlspolicy.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <utility>

namespace {

ServerConnection::Timeouts g_timeouts;
QString g_caFile;
bool g_clearLoginOnLoopback = true;

// A farewell is not waited for, but a connection that cannot even hand it over is
// dropped after this.
constexpr int kFarewellGraceMs = 2000;
// Of what the server sends after the farewell, only its answer matters: more than
// this is no answer, and the connection is dropped.
constexpr qint64 kFarewellReadBytes = 4096;

// Ends a connection at once, without a word to the server.
void Discard(QSslSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

// Says the farewell on a connection that nobody talks to any more, and lets it end.
void SayFarewell(QSslSocket* socket, const ServerConnection::Farewell& farewell)
{
    // Qt takes no more from the system than this while nobody reads it.
    socket->setReadBufferSize(kFarewellReadBytes);
    socket->write(farewell.line);
    socket->flush();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kFarewellGraceMs, socket, [socket] { Discard(socket); });
    if (farewell.answer.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    // The connection ends once the server has answered (and so read the farewell);
    // nobody waits for that, and a server that does not answer is left after a
    // moment. What it sends meanwhile is read and forgotten, up to a limit.
    QObject::connect(socket, &QSslSocket::readyRead, socket,
                     [socket, answer = farewell.answer, left = kFarewellReadBytes]() mutable {
                         const QByteArray bytes = socket->read(left);
                         left -= bytes.size();
                         if (bytes.contains(answer))
                             socket->disconnectFromHost();
                         else if (left <= 0)
                             Discard(socket);
                     });
}

} // namespace

QString FailureReason(const ConnectionFailure& failure, const ConnectionTexts& texts, const QString& server,
                      bool duringTls)
{
    using Kind = ConnectionFailure::Kind;
    switch (failure.kind) {
    case Kind::NotFound:
        return texts.notFound.arg(server);
    case Kind::Unreachable:
        return texts.noConnection.arg(server, failure.detail);
    case Kind::Untrusted:
        return texts.untrusted.arg(server, failure.detail);
    case Kind::Tls:
    case Kind::Closed:
        break;
    }
    if (failure.kind == Kind::Closed && !duringTls)
        return texts.closed;
    if (failure.detail.isEmpty())
        return texts.tlsFailed;
    return QStringLiteral("%1 (%2)").arg(texts.tlsFailed, failure.detail);
}

const ServerConnection::Timeouts& ServerConnection::Limits()
{
    return g_timeouts;
}

QString ServerConnection::TrustedCaFile()
{
    return g_caFile;
}

ServerConnection::TimeoutsOverride::TimeoutsOverride(const Timeouts& timeouts)
    : ScopedOverride(g_timeouts, timeouts)
{
}

ServerConnection::TrustedCaFileOverride::TrustedCaFileOverride(const QString& path)
    : ScopedOverride(g_caFile, path)
{
}

ServerConnection::ClearLoginOnLoopbackOverride::ClearLoginOnLoopbackOverride(bool allowed)
    : ScopedOverride(g_clearLoginOnLoopback, allowed)
{
}

ServerConnection::ServerConnection(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ServerConnection::TimedOut);
    connect(&m_lookup, &NameLookup::Found, this, [this](const QList<QHostAddress>& addresses) {
        m_addresses = addresses;
        if (m_addresses.isEmpty()) {
            emit Failed({.kind = ConnectionFailure::Kind::NotFound});
            return;
        }
        ConnectToNextAddress();
    });
}

ServerConnection::~ServerConnection()
{
    End();
}

void ServerConnection::Open(const SmtpServerAddress& server, const QString& trustedCaFile)
{
    DropSocket();
    m_server = server;
    m_trust = trustedCaFile;
    const QHostAddress literal(server.host);
    if (literal.isNull()) {
        m_lookup.Start(server.host);
        return;
    }
    m_addresses = {literal};
    ConnectToNextAddress();
}

// Tries the addresses of the server's name one after the other, within the one time
// limit for the connection.
void ServerConnection::ConnectToNextAddress()
{
    const QHostAddress address = m_addresses.takeFirst();
    if (m_socket) {
        m_socket->disconnect(this);
        Discard(std::exchange(m_socket, nullptr));
    }
    m_reads.Renew();
    m_connected = false;
    m_handshaking = m_server.implicitTls;
    m_sslErrors.clear();
    auto* socket = new QSslSocket(this);
    m_socket = socket;
    socket->setReadBufferSize(m_readAhead);
    QSslConfiguration configuration = socket->sslConfiguration();
    if (!m_trust.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(m_trust));
    socket->setSslConfiguration(configuration);
    // The certificate must name the server as the user wrote it, not its address.
    socket->setPeerVerifyName(m_server.host);
    connect(socket, &QSslSocket::connected, this, [this] {
        m_connected = true;
        emit Connected();
    });
    connect(socket, &QSslSocket::encrypted, this, &ServerConnection::OnEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &ServerConnection::ReadyRead);
    // Counted from channelBytesWritten, which Qt never holds back while a handler of
    // its own runs, unlike bytesWritten: what went out must add up.
    connect(socket, &QSslSocket::channelBytesWritten, this,
            [this](int, qint64 bytes) { emit Written(bytes); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &ServerConnection::EncryptedWritten);
    connect(socket, &QSslSocket::errorOccurred, this, &ServerConnection::OnSocketError);
    connect(socket, &QSslSocket::disconnected, this, &ServerConnection::OnSocketError);
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        m_sslErrors = texts.join(QStringLiteral("; "));
    });
    if (m_server.implicitTls)
        socket->connectToHostEncrypted(address.toString(), quint16(m_server.port), m_server.host);
    else
        socket->connectToHost(address, quint16(m_server.port));
}

void ServerConnection::StartTls()
{
    m_handshaking = true;
    m_reads.Renew();
    m_socket->startClientEncryption();
}

void ServerConnection::DropSocket()
{
    m_lookup.Cancel();
    m_addresses.clear();
    m_handshaking = false;
    m_reads.Renew();
    if (QSslSocket* socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        Discard(socket);
    }
}

void ServerConnection::End(const Farewell& farewell)
{
    m_timer.stop();
    QSslSocket* socket = m_socket;
    // A farewell in clear has no place in a TLS handshake.
    const bool quiet = farewell.line.isEmpty() || !socket || m_handshaking ||
                       socket->state() != QAbstractSocket::ConnectedState;
    if (quiet) {
        DropSocket();
        return;
    }
    socket->disconnect(this);
    m_socket = nullptr;
    DropSocket();
    SayFarewell(socket, farewell);
}

QAbstractSocket::SocketState ServerConnection::State() const
{
    return m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
}

bool ServerConnection::IsEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

bool ServerConnection::ClearLoginAllowed() const
{
    return g_clearLoginOnLoopback && m_socket && IsLoopbackAddress(m_socket->peerAddress());
}

const QSslSocket* ServerConnection::Socket() const
{
    return m_socket;
}

bool ServerConnection::ReadGoesOn() const
{
    return m_socket && m_reads.Current(m_read);
}

QByteArray ServerConnection::TakeReceived()
{
    m_read = m_reads.Generation();
    return m_socket ? m_socket->readAll() : QByteArray();
}

void ServerConnection::Write(const QByteArray& bytes)
{
    m_socket->write(bytes);
}

void ServerConnection::Flush()
{
    if (m_socket && m_socket->bytesToWrite() > 0)
        m_socket->flush();
}

void ServerConnection::OnEncrypted()
{
    m_handshaking = false;
    if (const QString fault = AddressNotNamed(m_server.host, m_socket->peerCertificate()); !fault.isEmpty()) {
        emit Failed({.kind = ConnectionFailure::Kind::Untrusted, .detail = fault});
        return;
    }
    emit Encrypted();
}

void ServerConnection::OnSocketError()
{
    if (!m_socket)
        return;
    if (!m_connected && !m_addresses.isEmpty()) {
        emit AddressFailed(m_socket->peerAddress(), m_socket->errorString());
        ConnectToNextAddress();
        return;
    }
    emit Failed(SocketFailure());
}

ConnectionFailure ServerConnection::SocketFailure() const
{
    using Kind = ConnectionFailure::Kind;
    const QString error = m_socket->errorString();
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        return {.kind = Kind::NotFound};
    case QAbstractSocket::SslHandshakeFailedError:
        if (m_sslErrors.isEmpty())
            return {.kind = Kind::Tls};
        return {.kind = Kind::Untrusted, .detail = m_sslErrors};
    default:
        break;
    }
    if (!m_connected)
        return {.kind = Kind::Unreachable, .detail = error};
    return {.kind = m_handshaking ? Kind::Tls : Kind::Closed, .detail = error};
}
