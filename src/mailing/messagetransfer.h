#pragma once
// One checked message on its way over a connection: the envelope, and the message
// data as it goes out after DATA (header lines, the text in quoted-printable, each
// attachment in base64 read from its file while sending). The data's length is
// known before the first byte goes out and no line of it begins with ".", so what
// libcurl sends is exactly this, byte for byte: the log can tell whether all of it
// went out.

#include "smtp/mailaddress.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <curl/curl.h>

#include <memory>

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

    bool NeedsSmtpUtf8() const;
};

// The data after DATA, produced piece by piece as libcurl asks for it.
class MessageSource
{
public:
    explicit MessageSource(const OutgoingMessage& message);
    qint64 Size() const { return m_size; }
    // Sets the read and seek callbacks and the upload size.
    void Attach(CURL* easy);
    // Why an attachment could not be sent as it was when the message started;
    // empty when nothing went wrong.
    QString Fault() const { return m_fault; }

private:
    struct Piece
    {
        QByteArray bytes;
        qsizetype attachment = -1; // or the index of the attachment sent here in base64
    };
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
    static int OnSeek(void* self, curl_off_t offset, int origin);
    bool Refill();
    bool NextAttachmentChunk(const AttachmentFile& file);
    void Rewind();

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

// Lends a connection's easy handle the envelope and the data of one message for as
// long as this object lives; at its end the handle forgets every option again.
class MessageTransfer
{
public:
    MessageTransfer(CURL* easy, const OutgoingMessage& message);
    ~MessageTransfer();
    MessageTransfer(const MessageTransfer&) = delete;
    MessageTransfer& operator=(const MessageTransfer&) = delete;

    const MessageSource& Source() const { return m_source; }

private:
    struct SlistFree
    {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    CURL* m_easy;
    QByteArray m_from;
    std::unique_ptr<curl_slist, SlistFree> m_recipients;
    MessageSource m_source;
};
