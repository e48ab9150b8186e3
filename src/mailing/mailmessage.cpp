#include "mailing/mailmessage.h"

#include "mailing/sendlog.h"
#include "mailing/smtpmessage.h"
#include "mailing/smtpserveraddress.h"
#include "mailing/smtptransfer.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

MailMessage::Timeouts g_timeouts;
QString g_caFile;
bool g_plainLoginOnLoopback = true;

struct CurlDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T> using CurlPtr = std::unique_ptr<T, CurlDeleter>;

void Append(CurlPtr<curl_slist>& list, const QByteArray& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (!grown)
        throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

QString Reason(CURLcode code, const QString& server)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Der Server \u201E%1\u201C wurde nicht gefunden.").arg(server);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral(
                   "Keine Verbindung zum Server \u201E%1\u201C möglich (abgelehnt oder nicht erreichbar).")
            .arg(server);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet.");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig oder gehört nicht zu "
                              "\u201E%1\u201C; die Verbindung wurde abgebrochen.")
            .arg(server);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Die verschlüsselte Verbindung zum Server kam nicht zustande.");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("Der Server bietet keine Verschlüsselung (STARTTLS) an; Anmeldename und "
                              "Kennwort werden nicht unverschlüsselt gesendet.");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("Der Server hat die Anmeldung abgelehnt.");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return QStringLiteral("Der Server hat den Auftrag abgelehnt oder die Verbindung beendet.");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("Der Server hat die Nachricht nicht angenommen.");
    case CURLE_READ_ERROR:
        return QStringLiteral("Der Anhang konnte nicht gelesen werden.");
    default:
        return QStringLiteral("Die Übertragung ist gescheitert.");
    }
}

// Strings that would reveal the password: itself and its base64 forms as the
// PLAIN and LOGIN mechanisms send them.
QList<QByteArray> Secrets(const QString& login, const QString& password)
{
    QList<QByteArray> secrets;
    if (password.isEmpty())
        return secrets;
    const QByteArray user = login.toUtf8();
    const QByteArray pass = password.toUtf8();
    if (pass.size() >= 4)
        secrets << pass;
    secrets << pass.toBase64() << (QByteArray(1, '\0') + user + '\0' + pass).toBase64()
            << (user + '\0' + user + '\0' + pass).toBase64();
    return secrets;
}

} // namespace

void MailMessage::AddRecipient(const QString& address, const QString& name)
{
    m_recipients.append({address, name});
}

void MailMessage::AbortAll()
{
    AbortAllTransfers();
}

MailMessage::TimeoutsOverride::TimeoutsOverride(const Timeouts& timeouts)
    : ScopedOverride(g_timeouts, timeouts)
{
}

MailMessage::TrustedCaFileOverride::TrustedCaFileOverride(const QString& path)
    : ScopedOverride(g_caFile, path)
{
}

MailMessage::PlainLoginOnLoopbackOverride::PlainLoginOnLoopbackOverride(bool allowed)
    : ScopedOverride(g_plainLoginOnLoopback, allowed)
{
}

void MailMessage::Send(const QString& server)
{
    QStringList lines;
    bool accepted = false;
    try {
        accepted = Deliver(server, lines);
    } catch (const std::exception& error) {
        // Out of memory and the like: still a failed delivery, never a crash.
        lines << QStringLiteral("Interner Fehler: %1").arg(QString::fromLocal8Bit(error.what()));
    }
    const QList<QByteArray> secrets = Secrets(m_login, m_password);
    for (QString& line : lines) {
        for (const QByteArray& secret : secrets)
            line.replace(QString::fromUtf8(secret), QStringLiteral("****"));
    }
    m_log = SendLogBlock(lines, accepted);
    if (!accepted && !m_silent)
        throw std::runtime_error(lines.value(lines.size() - 1).toStdString());
}

bool MailMessage::Deliver(const QString& serverText, QStringList& lines)
{
    QString error;
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverText, &error);
    if (!server) {
        lines << error;
        return false;
    }
    // The entry is used as it stands for the display name; blanks around it cannot
    // be part of an address, so the envelope and the angle brackets get it trimmed.
    const QString sender = m_from.trimmed();
    if (!IsSafeAddress(sender)) {
        lines << (sender.isEmpty()
                      ? QStringLiteral("Es ist keine Absenderadresse angegeben.")
                      : QStringLiteral("Die Absenderadresse \u201E%1\u201C enthält unzulässige Zeichen.")
                            .arg(HeaderText(m_from)));
        return false;
    }
    if (m_recipients.isEmpty()) {
        lines << QStringLiteral("Es ist kein Empfänger angegeben.");
        return false;
    }
    for (const Recipient& recipient : m_recipients) {
        if (!IsSafeAddress(recipient.address.trimmed())) {
            lines << QStringLiteral(
                         "Die Empfängeradresse \u201E%1\u201C ist leer oder enthält unzulässige Zeichen.")
                         .arg(HeaderText(recipient.address));
            return false;
        }
    }
    for (const QString& path : m_attachments) {
        const QFileInfo info(path);
        if (!info.isFile() || !QFile(path).open(QIODevice::ReadOnly)) {
            lines << QStringLiteral("Der Anhang \u201E%1\u201C kann nicht gelesen werden.")
                         .arg(HeaderText(path));
            return false;
        }
    }

    EnsureCurlReady();
    CurlPtr<CURL> easy(curl_easy_init());
    if (!easy)
        throw std::bad_alloc();
    CURL* handle = easy.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    const QByteArray url = server->Url().toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");

    const QByteArray from = sender.toUtf8();
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
    CurlPtr<curl_slist> rcpt;
    for (const Recipient& recipient : m_recipients)
        Append(rcpt, recipient.address.trimmed().toUtf8());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, rcpt.get());

    const bool withLogin = !m_login.isEmpty();
    const QByteArray login = m_login.toUtf8();
    const QByteArray password = m_password.toUtf8();
    if (withLogin) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    }
    // TLS whenever the server offers it; a login never goes out in plain text,
    // except to this machine itself.
    const bool plainLoginAllowed = g_plainLoginOnLoopback && server->IsLoopback();
    const bool tlsRequired = withLogin && !plainLoginAllowed;
    curl_easy_setopt(handle, CURLOPT_USE_SSL, tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = QFile::encodeName(g_caFile);
    if (!g_caFile.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());

    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(g_timeouts.connectMs));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(g_timeouts.responseSeconds));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(g_timeouts.lowSpeedSeconds));
    // QUIT is part of this transfer, and nothing of the connection outlives it.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);

    CurlPtr<curl_slist> headers;
    Append(headers, "From: " + MailboxHeader(m_fromName, sender));
    QByteArray to = "To: ";
    for (qsizetype i = 0; i < m_recipients.size(); ++i) {
        if (i > 0)
            to += ",\r\n ";
        to += MailboxHeader(m_recipients[i].name, m_recipients[i].address.trimmed());
    }
    Append(headers, to);
    Append(headers, "Subject: " + EncodeHeaderWords(m_subject));
    Append(headers, "Date: " + DateHeaderValue(QDateTime::currentDateTime()));
    Append(headers, "Message-ID: " + NewMessageId(sender));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    CurlPtr<curl_mime> mime(curl_mime_init(handle));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    const QByteArray bodyBytes = CrLfText(m_body);
    curl_mime_data(text, bodyBytes.constData(), size_t(bodyBytes.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");

    std::vector<CurlPtr<curl_slist>> partHeaders;
    QMimeDatabase mimeTypes;
    for (const QString& path : m_attachments) {
        const QString fileName = QFileInfo(path).fileName();
        curl_mimepart* part = curl_mime_addpart(mime.get());
        // Streamed from the file while sending: the file is never held in memory.
        if (curl_mime_filedata(part, QFile::encodeName(path).constData()) != CURLE_OK) {
            lines << QStringLiteral("Der Anhang \u201E%1\u201C kann nicht gelesen werden.")
                         .arg(HeaderText(path));
            return false;
        }
        curl_mime_filename(part, nullptr);
        curl_mime_type(part,
                       AttachmentContentType(mimeTypes.mimeTypeForFile(path).name(), fileName).constData());
        curl_mime_encoder(part, "base64");
        CurlPtr<curl_slist> disposition;
        Append(disposition, AttachmentDisposition(fileName));
        curl_mime_headers(part, disposition.get(), 0);
        partHeaders.push_back(std::move(disposition));
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

    lines << QStringLiteral("Verbindung zu %1").arg(server->Url());
    SmtpDialogue dialogue;
    dialogue.Attach(handle);
    const TransferOutcome outcome = RunSmtpTransfer(handle);
    lines << dialogue.Lines();
    if (outcome.code == CURLE_OK)
        return true;

    if (outcome.cancelled) {
        lines << QStringLiteral(
            "Abgebrochen: Das Programm wird beendet, der Versand wurde nicht abgeschlossen.");
    } else {
        QString detail = QString::fromUtf8(errorBuffer).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(outcome.code));
        lines << QStringLiteral("Fehler: %1 (%2)")
                     .arg(Reason(outcome.code, serverText.trimmed()), HeaderText(detail));
    }
    if (dialogue.DataUnconfirmed())
        lines << kOutcomeUnknownNote;
    return false;
}
