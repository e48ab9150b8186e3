#include "smtp/messagedata.h"

#include "smtp/headers.h"
#include "smtp/mailingmark.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace {

const QByteArray kCrLf = "\r\n";
// Raw bytes per base64 line of 76 characters.
constexpr qint64 kBytesPerLine = 57;
constexpr qint64 kLinesPerChunk = 64;

qint64 Base64Size(qint64 bytes)
{
    const qint64 characters = (bytes + 2) / 3 * 4;
    const qint64 lines = (bytes + kBytesPerLine - 1) / kBytesPerLine;
    return characters + (lines > 1 ? 2 * (lines - 1) : 0);
}

QByteArray HeaderLines(const OutgoingMessage& message, const QByteArray& boundary)
{
    QByteArray to = "To: ";
    for (qsizetype i = 0; i < message.recipients.size(); ++i) {
        if (i > 0)
            to += ",\r\n ";
        to += MailboxHeader(message.recipients[i].name, message.recipients[i].address.Text());
    }
    return "From: " + MailboxHeader(message.senderName, message.sender.Text()) + kCrLf + to + kCrLf +
           "Subject: " + EncodeHeaderWords(message.subject) + kCrLf +
           "Date: " + DateHeaderValue(QDateTime::currentDateTime()) + kCrLf +
           "Message-ID: " + MailingMessageId(message.sender.Text(), message.mark) + kCrLf +
           (IsListTag(message.mark.tag)
                ? "List-Id: " + ListIdValue(message.sender.Text(), message.mark.tag) + kCrLf
                : QByteArray()) +
           (message.listUnsubscribe.isEmpty() ? QByteArray()
                                              : "List-Unsubscribe: " + message.listUnsubscribe + kCrLf) +
           "MIME-Version: 1.0" + kCrLf + "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + '"' +
           kCrLf + kCrLf;
}

} // namespace

bool OutgoingMessage::NeedsSmtpUtf8() const
{
    return sender.NeedsSmtpUtf8() ||
           std::any_of(recipients.begin(), recipients.end(),
                       [](const Recipient& r) { return r.address.NeedsSmtpUtf8(); });
}

MessageData::MessageData(const OutgoingMessage& message) : m_attachments(message.attachments)
{
    // "=_" cannot occur in quoted-printable or base64 text.
    const QByteArray boundary = "=_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const QByteArray delimiter = "\r\n--" + boundary;
    m_pieces.append({HeaderLines(message, boundary) + "--" + boundary + kCrLf +
                     "Content-Type: text/plain; charset=UTF-8\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                     QuotedPrintable(CrLfText(message.text)) + delimiter});
    for (qsizetype i = 0; i < m_attachments.size(); ++i) {
        const AttachmentFile& file = m_attachments[i];
        const QString name = QFileInfo(file.path).fileName();
        m_pieces.append({kCrLf + "Content-Type: " + AttachmentContentType(file.mediaType, name) + kCrLf +
                         AttachmentDisposition(name) + kCrLf + "Content-Transfer-Encoding: base64\r\n\r\n"});
        m_pieces.append({{}, i});
        m_pieces.append({delimiter});
    }
    m_pieces.append({"--" + kCrLf});
    for (const Piece& piece : m_pieces)
        m_size +=
            piece.attachment < 0 ? piece.bytes.size() : Base64Size(m_attachments[piece.attachment].size);
}

QByteArray MessageData::Read(qint64 maxBytes)
{
    QByteArray out;
    while (out.size() < maxBytes && m_fault.isEmpty()) {
        if (m_pendingAt >= m_pending.size() && !Refill())
            break;
        const qint64 take = std::min(maxBytes - out.size(), qint64(m_pending.size() - m_pendingAt));
        out.append(m_pending.constData() + m_pendingAt, take);
        m_pendingAt += take;
    }
    return m_fault.isEmpty() ? out : QByteArray();
}

bool MessageData::AtEnd() const
{
    return m_next >= m_pieces.size() && m_pendingAt >= m_pending.size();
}

// The next bytes into m_pending; false at the end of the data or on a fault.
bool MessageData::Refill()
{
    m_pending.clear();
    m_pendingAt = 0;
    while (m_pending.isEmpty() && m_fault.isEmpty()) {
        if (m_next >= m_pieces.size())
            return false;
        const Piece& piece = m_pieces[m_next];
        if (piece.attachment < 0) {
            m_pending = piece.bytes;
            ++m_next;
        } else if (!NextAttachmentChunk(m_attachments[piece.attachment])) {
            ++m_next;
        }
    }
    return m_fault.isEmpty();
}

// The next lines of an attachment in base64; false when it is complete (or failed).
bool MessageData::NextAttachmentChunk(const AttachmentFile& file)
{
    if (!m_file.isOpen()) {
        m_file.setFileName(file.path);
        m_fileDone = 0;
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_fault =
                QStringLiteral("Der Anhang %1 konnte nicht mehr geöffnet werden.").arg(QuotedText(file.path));
            return false;
        }
    }
    const qint64 wanted = std::min(kBytesPerLine * kLinesPerChunk, file.size - m_fileDone);
    if (wanted == 0) {
        // Whatever was written to the file after the message started must not go
        // out half: a file longer now than then has changed.
        char extra = 0;
        const qint64 more = m_file.read(&extra, 1);
        m_file.close();
        if (more != 0) {
            m_fault = QStringLiteral("Der Anhang %1 wurde während des Versands verändert.")
                          .arg(QuotedText(file.path));
        }
        return false;
    }
    const QByteArray raw = m_file.read(wanted);
    if (raw.size() != wanted) {
        m_fault =
            m_file.error() != QFileDevice::NoError
                ? QStringLiteral("Der Anhang %1 konnte nicht gelesen werden.").arg(QuotedText(file.path))
                : QStringLiteral("Der Anhang %1 wurde während des Versands gekürzt.")
                      .arg(QuotedText(file.path));
        m_file.close();
        return false;
    }
    for (qsizetype i = 0; i < raw.size(); i += kBytesPerLine) {
        if (m_fileDone + i > 0)
            m_pending += kCrLf;
        m_pending += raw.mid(i, kBytesPerLine).toBase64();
    }
    m_fileDone += raw.size();
    return true;
}

QByteArray DotStuffed(const QByteArray& piece, bool& atLineStart)
{
    QByteArray out;
    out.reserve(piece.size() + 64);
    qsizetype pos = 0;
    while (pos < piece.size()) {
        if (atLineStart && piece.at(pos) == '.')
            out += '.';
        const qsizetype end = piece.indexOf('\n', pos);
        const qsizetype stop = end < 0 ? piece.size() : end + 1;
        out.append(piece.constData() + pos, stop - pos);
        atLineStart = end >= 0;
        pos = stop;
    }
    return out;
}
