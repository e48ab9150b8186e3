#include "smtp/channel.h"

#include "smtp/headers.h"
#include "smtp/sessiontexts.h"

#include <QHostAddress>
#include <QSslSocket>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

using namespace SessionText;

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

// The QUIT that ends a connection, its answer awaited for a moment or not.
ServerConnection::Farewell Quit(SmtpChannel::Farewell farewell)
{
    switch (farewell) {
    case SmtpChannel::Farewell::AwaitReply:
        return {.line = "QUIT\r\n", .answer = "\n"};
    case SmtpChannel::Farewell::AtOnce:
        return {.line = "QUIT\r\n"};
    case SmtpChannel::Farewell::None:
        break;
    }
    return {};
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
    connect(&m_connection, &ServerConnection::Connected, this, &SmtpChannel::Connected);
    connect(&m_connection, &ServerConnection::Encrypted, this, &SmtpChannel::Encrypted);
    connect(&m_connection, &ServerConnection::ReadyRead, this, &SmtpChannel::OnReadyRead);
    connect(&m_connection, &ServerConnection::Written, this, &SmtpChannel::OnBytesWritten);
    // Over TLS the bytes above are those handed to encryption; these left for the server.
    connect(&m_connection, &ServerConnection::EncryptedWritten, this, &SmtpChannel::Moved);
    connect(&m_connection, &ServerConnection::Failed, this, &SmtpChannel::Failed);
    connect(&m_connection, &ServerConnection::TimedOut, this, &SmtpChannel::TimedOut);
    connect(&m_connection, &ServerConnection::AddressFailed, this,
            [this](const QHostAddress& address, const QString& error) {
                emit Logged(QStringLiteral("(%1: %2)").arg(address.toString(), error));
            });
}

SmtpChannel::~SmtpChannel()
{
    End(Farewell::None);
}

void SmtpChannel::Open(const SmtpServerAddress& server, const QString& trustedCaFile)
{
    m_reader = ReplyReader();
    m_awaiting = {{SmtpCommand::Greeting, 0}};
    m_logWhenSent.clear();
    m_bytesQueued = 0;
    m_bytesFlushed = 0;
    m_connection.Open(server, trustedCaFile);
}

void SmtpChannel::End(Farewell farewell)
{
    m_awaiting.clear();
    m_logWhenSent.clear();
    m_connection.End(Quit(farewell));
}

bool SmtpChannel::IsOpen() const
{
    return m_connection.State() != QAbstractSocket::UnconnectedState;
}

bool SmtpChannel::IsEncrypted() const
{
    return m_connection.IsEncrypted();
}

void SmtpChannel::StartTls()
{
    m_reader.Clear();
    m_awaiting.clear();
    m_connection.StartTls();
}

// Everything the session sends goes through here, so that what went out can be
// told from what was handed over.
void SmtpChannel::Write(const QByteArray& bytes)
{
    m_connection.Write(bytes);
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
    const QSslSocket* socket = Socket();
    return socket ? socket->bytesToWrite() + socket->encryptedBytesToWrite() : 0;
}

bool SmtpChannel::HasLeft(qint64 end) const
{
    const QSslSocket* socket = Socket();
    return m_bytesFlushed >= end && (!socket || socket->encryptedBytesToWrite() == 0);
}

std::optional<qint64> SmtpChannel::UnsentBytes() const
{
#ifdef Q_OS_LINUX
    int queued = 0;
    const QSslSocket* socket = Socket();
    if (socket && socket->socketDescriptor() >= 0 &&
        ::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return std::nullopt;
}

void SmtpChannel::OnReadyRead()
{
    const QByteArray bytes = m_connection.TakeReceived();
    for (qsizetype pos = 0; pos < bytes.size(); pos += kReadSlice) {
        if (!TakeReplies(QByteArrayView(bytes).sliced(pos, std::min(kReadSlice, bytes.size() - pos))))
            return;
    }
    // What the replies called for goes out now rather than on the event loop's next
    // pass: nothing of this read is left to do that it could run into.
    m_connection.Flush();
}

bool SmtpChannel::TakeReplies(QByteArrayView bytes)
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
        if (!m_connection.ReadGoesOn())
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
