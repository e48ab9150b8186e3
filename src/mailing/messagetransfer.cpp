#include "mailing/messagetransfer.h"

#include "smtp/headers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <new>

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
           "Message-ID: " + NewMessageId(message.sender.Text()) + kCrLf + "MIME-Version: 1.0" + kCrLf +
           "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + '"' + kCrLf + kCrLf;
}

} // namespace

bool OutgoingMessage::NeedsSmtpUtf8() const
{
    if (sender.NeedsSmtpUtf8())
        return true;
    for (const Recipient& recipient : recipients) {
        if (recipient.address.NeedsSmtpUtf8())
            return true;
    }
    return false;
}

MessageSource::MessageSource(const OutgoingMessage& message) : m_attachments(message.attachments)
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

void MessageSource::Attach(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_size));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &MessageSource::OnRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &MessageSource::OnSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
}

size_t MessageSource::OnRead(char* buffer, size_t size, size_t count, void* self)
{
    auto* source = static_cast<MessageSource*>(self);
    const size_t room = size * count;
    size_t filled = 0;
    try {
        while (filled < room) {
            if (source->m_pendingAt >= source->m_pending.size() && !source->Refill())
                break;
            const size_t take =
                std::min(room - filled, size_t(source->m_pending.size() - source->m_pendingAt));
            std::memcpy(buffer + filled, source->m_pending.constData() + source->m_pendingAt, take);
            source->m_pendingAt += qsizetype(take);
            filled += take;
        }
    } catch (const std::bad_alloc&) {
        source->m_fault = QStringLiteral("Zu wenig Speicher für die Nachricht.");
    }
    return source->m_fault.isEmpty() ? filled : size_t(CURL_READFUNC_ABORT);
}

int MessageSource::OnSeek(void* self, curl_off_t offset, int origin)
{
    // libcurl only ever starts the data anew, when it sends it over a new connection.
    if (offset != 0 || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    static_cast<MessageSource*>(self)->Rewind();
    return CURL_SEEKFUNC_OK;
}

void MessageSource::Rewind()
{
    m_next = 0;
    m_pending.clear();
    m_pendingAt = 0;
    m_file.close();
    m_fileDone = 0;
    m_fault.clear();
}

// The next bytes into m_pending; false at the end of the data or on a fault.
bool MessageSource::Refill()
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
bool MessageSource::NextAttachmentChunk(const AttachmentFile& file)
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

MessageTransfer::MessageTransfer(CURL* easy, const OutgoingMessage& message)
    : m_easy(easy), m_from(message.sender.Text().toUtf8()), m_source(message)
{
    curl_easy_reset(m_easy);
    for (const OutgoingMessage::Recipient& recipient : message.recipients) {
        curl_slist* grown =
            curl_slist_append(m_recipients.get(), recipient.address.Text().toUtf8().constData());
        if (!grown)
            throw std::bad_alloc();
        (void)m_recipients.release();
        m_recipients.reset(grown);
    }
    curl_easy_setopt(m_easy, CURLOPT_MAIL_FROM, m_from.constData());
    curl_easy_setopt(m_easy, CURLOPT_MAIL_RCPT, m_recipients.get());
    m_source.Attach(m_easy);
}

MessageTransfer::~MessageTransfer()
{
    // The handle outlives the message when its connection stays open.
    curl_easy_reset(m_easy);
}
