#pragma once
// The wire of a session's connection (smtp/connection.h): the commands that go
// over it and the replies that come back, each matched to the command it answers
// in the order the commands went out. What was handed to the connection is told
// from what went out of it: the log shows a command once it went out, a reply
// counts only for a command that went out before it came, and whether the end of
// the message data has left can be told.
//
// Whatever the server sends, what the channel holds of it is bounded: it reads in
// slices and stops at the first reply that has no place, each reply is bounded by
// the reader and by a time limit, and after QUIT only a little more is read.

#include "smtp/connection.h"
#include "smtp/reply.h"
#include "smtp/result.h"
#include "smtp/serveraddress.h"

#include <QObject>

#include <deque>
#include <optional>

class QHostAddress;
class QSslSocket;

// The argument of EHLO: this machine's address on the connection as an address
// literal, which every server accepts and which tells nothing the server does not see.
QByteArray HelloName(const QHostAddress& local);

// What a reply answers: the server's greeting, or a command.
enum class SmtpCommand { Greeting, Ehlo, Helo, StartTls, Auth, Mail, Rcpt, Data, EndOfData, Rset, Noop };

// Whether a reply below 400 is the one the command goes on with ("354" to MAIL FROM
// is no acceptance); a refusal has its place after every command.
bool Fits(SmtpCommand command, int code);
// The stage a reply to the command decides. A RSET goes out only after a
// refusal, whose stage stands.
SmtpStage StageOf(SmtpCommand command);

class SmtpChannel : public QObject
{
    Q_OBJECT
public:
    // How a connection ends: with QUIT, its answer waited for a moment or not (not
    // after the server refused the session), or dropped without a word.
    enum class Farewell { AwaitReply, AtOnce, None };

    SmtpChannel();
    // Drops a connection at once.
    ~SmtpChannel() override;
    SmtpChannel(const SmtpChannel&) = delete;
    SmtpChannel& operator=(const SmtpChannel&) = delete;

    // A connection to the server, in place of any before it, that awaits the server's
    // greeting; TLS from the first byte where the server says so. The time limit runs
    // on as it was.
    void Open(const SmtpServerAddress& server, const QString& trustedCaFile);
    // Lets go of the connection; nothing is awaited after it, and no time limit runs.
    void End(Farewell farewell);
    bool IsOpen() const;
    bool IsEncrypted() const;
    // The connection's socket, for what it tells (addresses, certificate, errors);
    // null without one.
    const QSslSocket* Socket() const { return m_connection.Socket(); }
    // Whether a login may go unencrypted (smtp/connection.h).
    bool ClearLoginAllowed() const { return m_connection.ClearLoginAllowed(); }
    // TLS after STARTTLS: what came before is forgotten, and so is what was awaited.
    void StartTls();
    void SetEnhancedCodesOffered(bool offered) { m_reader.SetEnhancedCodesOffered(offered); }

    // A command: written, in the log once it went out, its reply awaited within the
    // reply limit. The log shows it as `shown` where the line holds a secret.
    void Send(SmtpCommand command, const QByteArray& line, const QString& shown = QString());
    // Bytes without a reply of their own (message data).
    void Write(const QByteArray& bytes);
    // A line for the log once everything written so far has gone out.
    void LogWhenSent(const QString& line);
    // A reply awaited for the bytes written so far.
    void Await(SmtpCommand command);
    bool Awaits() const { return !m_awaiting.empty(); }
    // What has not gone out yet is no longer shown when it does.
    void ForgetUnsent() { m_logWhenSent.clear(); }

    // The time limit, from now, for what is awaited; TimedOut when it runs out.
    void Arm(int ms) { m_connection.Arm(ms); }
    void SetReplyLimit(int ms) { m_replyMs = ms; }
    void ArmReplyLimit() { Arm(m_replyMs); }
    void Disarm() { m_connection.Disarm(); }

    // Bytes handed to the connection so far.
    qint64 Queued() const { return m_bytesQueued; }
    // Of those, the bytes the connection still holds, unencrypted or encrypted.
    qint64 Buffered() const;
    // Whether the bytes handed over up to `end` have all left the program.
    bool HasLeft(qint64 end) const;
    // Bytes that left the program but the system still holds: not yet sent, or not
    // yet acknowledged by the server. Nothing where that cannot be told.
    std::optional<qint64> UnsentBytes() const;

signals:
    void Connected();
    void Encrypted();
    void Replied(SmtpCommand command, const SmtpReply& reply);
    // Something no server may send: a reply out of turn, or one the reader refused.
    // Nothing after it can be trusted.
    void Broken(const QString& reason);
    // The connection failed or ended.
    void Failed(const ConnectionFailure& failure);
    // Bytes went out: of the connection, or of its encryption.
    void Moved();
    void TimedOut();
    // A line of the dialogue as it went over the wire.
    void Logged(const QString& line);

private:
    struct Awaited
    {
        SmtpCommand command;
        qint64 sentBy; // the command has gone out once this many bytes have
    };

    void OnReadyRead();
    // Takes what the server sent; false once the connection ended or TLS began.
    bool TakeReplies(QByteArrayView bytes);
    void OnBytesWritten(qint64 bytes);

    ServerConnection m_connection;
    ReplyReader m_reader;
    std::deque<Awaited> m_awaiting;
    // What goes into the log once the bytes before it have gone out, by the count of
    // bytes that ends it.
    std::deque<std::pair<qint64, QString>> m_logWhenSent;
    int m_replyMs = 60000;
    qint64 m_bytesQueued = 0;  // handed to the socket on this connection
    qint64 m_bytesFlushed = 0; // of which the socket reported them written
};
