#include "smtp/channel.h"

#include "smtp/headers.h"
#include "smtp/sessiontexts.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

using namespace SessionText;

// A QUIT is not waited for, but a connection that cannot even hand it over is
// dropped after this.
constexpr int kQuitGraceMs = 2000;
// Of what the server sends after QUIT, only its answer matters: more than this
// is no answer, and the connection is dropped.
constexpr qint64 kQuitReadBytes = 4096;
// What the channel reads in one go: a server that sends reply after reply without
// being asked is stopped at the first, never after it has been read whole.
constexpr qsizetype kReadSlice = 16 * 1024;

QString FaultReason(ReplyReader::Fault fault)
{
    switch (fault) {
    case ReplyReader::Fault::LineTooLong:
        return kLineTooLong.arg(ReplyReader::kMaxLineBytes);
    case ReplyReader::Fault::TooManyLines:
        return kTooManyLines.arg(ReplyReader::kMaxLines);
    case ReplyReader::Fault::MixedCodes:
        return kMixedCodes;
    case ReplyReader::Fault::NotAReply:
    case ReplyReader::Fault::None:
        break;
    }
    return kNotAReply;
}

// Ends a connection at once, without a word to the server.
void Discard(QSslSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

// Says QUIT on a connection that nobody talks to any more, and lets it end.
void Quit(QSslSocket* socket, SmtpChannel::Farewell farewell)
{
    // Qt takes no more from the system than this while nobody reads it.
    socket->setReadBufferSize(kQuitReadBytes);
    socket->write("QUIT\r\n");
    socket->flush();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kQuitGraceMs, socket, [socket] { Discard(socket); });
    if (farewell == SmtpChannel::Farewell::AtOnce) {
        socket->disconnectFromHost();
        return;
    }
    // The connection ends once the server has answered QUIT (and so read it); nobody
    // waits for that, and a server that does not answer is left after a moment.
    // What it sends meanwhile is read and forgotten, up to a limit.
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, left = kQuitReadBytes]() mutable {
        const QByteArray bytes = socket->read(left);
        left -= bytes.size();
        if (bytes.contains('\n'))
            socket->disconnectFromHost();
        else if (left <= 0)
            Discard(socket);
    });
}

} // namespace

QByteArray HelloName(const QHostAddress& local)
{
    bool mapped = false;
    const quint32 v4 = local.toIPv4Address(&mapped);
    if (mapped || local.protocol() == QAbstractSocket::IPv4Protocol)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    QHostAddress plain(local);
    plain.setScopeId(QString());
    if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + plain.toString().toLatin1() + ']';
    return "[127.0.0.1]";
}

bool Fits(SmtpCommand command, int code)
{
    switch (command) {
    case SmtpCommand::Greeting:
    case SmtpCommand::StartTls:
        return code == 220;
    case SmtpCommand::Ehlo:
    case SmtpCommand::Helo:
        return code == 250;
    case SmtpCommand::Auth:
        return code == 334 || code == 235;
    case SmtpCommand::Data:
        return code == 354;
    case SmtpCommand::Mail:
    case SmtpCommand::Rcpt:
    case SmtpCommand::EndOfData:
    case SmtpCommand::Rset:
    case SmtpCommand::Noop:
        break;
    }
    return code >= 200 && code < 300;
}

SmtpStage StageOf(SmtpCommand command)
{
    switch (command) {
    case SmtpCommand::Greeting:
    case SmtpCommand::Ehlo:
    case SmtpCommand::Helo:
        return SmtpStage::Greeting;
    case SmtpCommand::StartTls:
        return SmtpStage::Tls;
    case SmtpCommand::Auth:
        return SmtpStage::Login;
    case SmtpCommand::Mail:
    case SmtpCommand::Noop: // only between messages: the next one's MAIL FROM is what it holds up
        return SmtpStage::Mail;
    case SmtpCommand::Rcpt:
        return SmtpStage::Rcpt;
    case SmtpCommand::Data:
        return SmtpStage::Data;
    case SmtpCommand::EndOfData:
    case SmtpCommand::Rset: // only after a refusal, whose stage stands
        break;
    }
    return SmtpStage::EndOfData;
}

SmtpChannel::SmtpChannel()
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SmtpChannel::TimedOut);
}

SmtpChannel::~SmtpChannel()
{
    End(Farewell::None);
}

void SmtpChannel::Connect(const QHostAddress& address, const SmtpServerAddress& server,
                          const QString& trustedCaFile)
{
    if (m_socket) {
        m_socket->disconnect(this);
        Discard(m_socket);
    }
    m_reader = ReplyReader();
    m_awaiting = {{SmtpCommand::Greeting, 0}};
    m_logWhenSent.clear();
    m_bytesQueued = 0;
    m_bytesFlushed = 0;
    m_handshaking = server.implicitTls;
    auto* socket = new QSslSocket(this);
    m_socket = socket;
    QSslConfiguration configuration = socket->sslConfiguration();
    if (!trustedCaFile.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(trustedCaFile));
    socket->setSslConfiguration(configuration);
    // The certificate must name the server as the user wrote it, not its address.
    socket->setPeerVerifyName(server.host);
    connect(socket, &QSslSocket::connected, this, &SmtpChannel::Connected);
    connect(socket, &QSslSocket::encrypted, this, [this] {
        m_handshaking = false;
        emit Encrypted();
    });
    connect(socket, &QSslSocket::readyRead, this, &SmtpChannel::OnReadyRead);
    // Counted from channelBytesWritten, which Qt never holds back while a handler of
    // its own runs, unlike bytesWritten: what went out must add up.
    connect(socket, &QSslSocket::channelBytesWritten, this,
            [this](int, qint64 bytes) { OnBytesWritten(bytes); });
    // Over TLS the bytes above are those handed to encryption; these left for the server.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &SmtpChannel::Moved);
    connect(socket, &QSslSocket::errorOccurred, this, &SmtpChannel::Failed);
    connect(socket, &QSslSocket::disconnected, this, &SmtpChannel::Failed);
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        emit SslErrors(texts.join(QStringLiteral("; ")));
    });
    if (server.implicitTls)
        socket->connectToHostEncrypted(address.toString(), quint16(server.port), server.host);
    else
        socket->connectToHost(address, quint16(server.port));
}

QSslSocket* SmtpChannel::Detach()
{
    m_timer.stop();
    m_awaiting.clear();
    m_logWhenSent.clear();
    m_handshaking = false;
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    if (socket)
        socket->disconnect(this);
    return socket;
}

void SmtpChannel::End(Farewell farewell)
{
    QSslSocket* socket = Detach();
    if (!socket)
        return;
    if (farewell == Farewell::None || socket->state() != QAbstractSocket::ConnectedState)
        Discard(socket);
    else
        Quit(socket, farewell);
}

bool SmtpChannel::IsOpen() const
{
    return m_socket && m_socket->state() != QAbstractSocket::UnconnectedState;
}

const QSslSocket* SmtpChannel::Socket() const
{
    return m_socket;
}

bool SmtpChannel::IsEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void SmtpChannel::StartTls()
{
    m_handshaking = true;
    m_reader.Clear();
    m_awaiting.clear();
    m_socket->startClientEncryption();
}

// Everything the session sends goes through here, so that what went out can be
// told from what was handed over.
void SmtpChannel::Write(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_bytesQueued += bytes.size();
}

// The log shows what went over the wire when it went: a command handed to a
// connection that ends before it went out was never sent.
void SmtpChannel::LogWhenSent(const QString& line)
{
    m_logWhenSent.emplace_back(m_bytesQueued, line);
}

void SmtpChannel::Await(SmtpCommand command)
{
    m_awaiting.push_back({command, m_bytesQueued});
}

void SmtpChannel::Send(SmtpCommand command, const QByteArray& line, const QString& shown)
{
    Write(line + "\r\n");
    LogWhenSent(shown.isEmpty() ? HeaderText(QString::fromUtf8(line)) : shown);
    Await(command);
    ArmReplyLimit();
}

qint64 SmtpChannel::Buffered() const
{
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

bool SmtpChannel::HasLeft(qint64 end) const
{
    return m_bytesFlushed >= end && (!m_socket || m_socket->encryptedBytesToWrite() == 0);
}

std::optional<qint64> SmtpChannel::UnsentBytes() const
{
#ifdef Q_OS_LINUX
    int queued = 0;
    if (m_socket && m_socket->socketDescriptor() >= 0 &&
        ::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return std::nullopt;
}

void SmtpChannel::OnReadyRead()
{
    QSslSocket* socket = m_socket;
    if (!socket)
        return;
    const QByteArray bytes = socket->readAll();
    for (qsizetype pos = 0; pos < bytes.size(); pos += kReadSlice) {
        if (!TakeReplies(socket, QByteArrayView(bytes).sliced(pos, std::min(kReadSlice, bytes.size() - pos))))
            return;
    }
    // What the replies called for goes out now rather than on the event loop's next
    // pass: nothing of this read is left to do that it could run into.
    if (socket->bytesToWrite() > 0)
        socket->flush();
}

bool SmtpChannel::TakeReplies(QSslSocket* socket, QByteArrayView bytes)
{
    m_reader.Feed(bytes);
    for (const SmtpReply& reply : m_reader.TakeReplies()) {
        // Only a command that went out before these bytes came can be answered by
        // them: a reply that arrives before its command went out would put every
        // later one out of step.
        if (m_awaiting.empty() || m_awaiting.front().sentBy > m_bytesFlushed) {
            // Nothing was asked: a server that ends an idle connection ("421 …") or
            // one that talks out of turn. Neither leaves a connection to go on with.
            for (const QString& line : reply.lines)
                emit Logged(kOutOfTurnMark + line);
            emit Broken(kOutOfTurn);
            return false;
        }
        const SmtpCommand command = m_awaiting.front().command;
        m_awaiting.pop_front();
        for (const QString& line : reply.lines)
            emit Logged(line);
        emit Replied(command, reply);
        // The connection may have ended, or TLS begun: the rest of what came is void.
        if (m_socket != socket || m_handshaking)
            return false;
    }
    if (m_reader.CurrentFault() == ReplyReader::Fault::None)
        return true;
    emit Broken(FaultReason(m_reader.CurrentFault()));
    return false;
}

void SmtpChannel::OnBytesWritten(qint64 bytes)
{
    m_bytesFlushed += bytes;
    while (!m_logWhenSent.empty() && m_logWhenSent.front().first <= m_bytesFlushed) {
        emit Logged(m_logWhenSent.front().second);
        m_logWhenSent.pop_front();
    }
    emit Moved();
}
