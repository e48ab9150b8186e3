#pragma once
// One checked message and its data as it goes out after DATA: the header lines, the
// text in quoted-printable, each attachment in base64, read from its file while it is
// sent so that a large one never sits in memory whole. The data's length is known
// before its first byte goes out.

#include "smtp/mailaddress.h"
#include "smtp/mailingmark.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

struct AttachmentFile
{
    QString path{};
    QString mediaType{};
    qint64 size = 0; // when the message started; the file must still be this long
};

// The message after every check, with the addresses in their sendable form.
struct OutgoingMessage
{
    struct Recipient
    {
        MailAddress address{};
        QString name{};
    };
    QString senderName{};
    MailAddress sender{};
    QList<Recipient> recipients{};
    QString subject{};
    QString text{};
    QList<AttachmentFile> attachments{};
    // The value of a List-Unsubscribe header, on one line as it is; none when empty.
    QByteArray listUnsubscribe{};
    // The mark of a mailing's message (smtp/mailingmark.h): with a list's tag the
    // message carries List-Id and a Message-ID by which what comes back is recognised.
    MailingMark mark{};

    bool NeedsSmtpUtf8() const;
};

class MessageData
{
public:
    explicit MessageData(const OutgoingMessage& message);
    qint64 Size() const { return m_size; }
    // Up to maxBytes of the data that follow what was read before; empty at the end
    // and after a fault.
    QByteArray Read(qint64 maxBytes);
    bool AtEnd() const;
    // Why an attachment could not be sent as it was when the message started; empty
    // while nothing went wrong.
    QString Fault() const { return m_fault; }

private:
    struct Piece
    {
        QByteArray bytes;
        qsizetype attachment = -1; // or the index of the attachment sent here in base64
    };
    bool Refill();
    bool NextAttachmentChunk(const AttachmentFile& file);

    QList<AttachmentFile> m_attachments;
    QList<Piece> m_pieces;
    qint64 m_size = 0;
    qsizetype m_next = 0;
    QByteArray m_pending;
    qsizetype m_pendingAt = 0;
    QFile m_file;
    qint64 m_fileDone = 0;
    QString m_fault;
};

// A piece of message data as it goes over the wire: a dot doubled at the start of
// every line (RFC 5321, 4.5.2), so that no line of it can end the data early.
// atLineStart carries over from one piece to the next and says whether the last
// piece ended a line.
QByteArray DotStuffed(const QByteArray& piece, bool& atLineStart);
