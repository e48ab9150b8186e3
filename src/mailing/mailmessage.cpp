#include "mailing/mailmessage.h"

#include "mailing/messagetransfer.h"
#include "mailing/sendlog.h"
#include "mailing/smtpsession.h"
#include "mailing/smtptransfer.h"
#include "smtp/headers.h"
#include "smtp/mailaddress.h"
#include "smtp/serveraddress.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace {

MailMessage::Timeouts g_timeouts;
QString g_caFile;
bool g_plainLoginOnLoopback = true;
bool g_sessionReuse = true;
// Some providers serve no more messages than this over one connection.
constexpr int kMaxMessagesPerSession = 100;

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

QString NoSmtpUtf8Reason(const OutgoingMessage& message)
{
    QString address = message.sender.Text();
    for (const OutgoingMessage::Recipient& recipient : message.recipients) {
        if (recipient.address.NeedsSmtpUtf8())
            address = recipient.address.Text();
    }
    return QStringLiteral(
               "Fehler: Die Adresse %1 enthält vor dem \u201E@\u201C Zeichen, die der Server nicht "
               "annimmt: Er bietet keine internationalisierten Adressen (SMTPUTF8) an. Die Nachricht "
               "wurde nicht gesendet.")
        .arg(QuotedText(address));
}

// Everything that decides which connection may carry a message.
SessionSettings SettingsFor(const SmtpServerAddress& server, const QString& login, const QString& password)
{
    // TLS whenever the server offers it; a login never goes out in plain text,
    // except to this machine itself.
    const bool plainLoginAllowed = g_plainLoginOnLoopback && server.IsLoopback();
    return {.url = server.Url(),
            .login = login,
            .password = login.isEmpty() ? QString() : password,
            .tlsRequired = !login.isEmpty() && !plainLoginAllowed,
            .caFile = g_caFile};
}

// The options of one transfer besides its envelope and data. A connection that is
// left open after it serves the next message.
void SetTransferOptions(CURL* easy, const SessionSettings& settings, bool leaveOpen)
{
    curl_easy_setopt(easy, CURLOPT_URL, settings.url.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (!settings.login.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, settings.login.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.password.toUtf8().constData());
    }
    curl_easy_setopt(easy, CURLOPT_USE_SSL, settings.tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, QFile::encodeName(settings.caFile).constData());
    // The limits hold for every command, on a fresh connection and on a kept one.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(g_timeouts.connectMs));
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(g_timeouts.responseSeconds));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(g_timeouts.lowSpeedSeconds));
    // Otherwise QUIT is part of this transfer, and nothing of the connection outlives it.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, leaveOpen ? 0L : 1L);
}

// Between the login and MAIL FROM: a message that needs SMTPUTF8 goes no further
// on a server that did not offer it.
struct SmtpUtf8Check
{
    const SmtpDialogue* dialogue = nullptr;
    std::optional<bool> knownBefore; // what the kept connection's EHLO said
    bool needed = false;
    bool refused = false;
};

int CheckBeforeMail(void* clientp, char*, char*, int, int)
{
    auto* check = static_cast<SmtpUtf8Check*>(clientp);
    const bool offered =
        check->dialogue->SawEhlo() ? check->dialogue->SmtpUtf8Offered() : check->knownBefore.value_or(false);
    check->refused = check->needed && !offered;
    return check->refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// A kept connection that the server closed while it was idle, or closes now with
// 421, before it accepted MAIL FROM: nothing of the message went out.
bool DeadBeforeMail(const SmtpDialogue& dialogue, const TransferOutcome& outcome)
{
    if (outcome.cancelled || dialogue.DataBytes() > 0)
        return false;
    if (dialogue.MailFromReply() == 421)
        return true;
    const bool lost = outcome.code == CURLE_SEND_ERROR || outcome.code == CURLE_RECV_ERROR ||
                      outcome.code == CURLE_GOT_NOTHING;
    return lost && dialogue.MailFromReply() == 0;
}

// The whole message, the final dot included, went out, and no answer came.
bool OutcomeUnknown(const SmtpDialogue& dialogue, const TransferOutcome& outcome, qint64 messageSize)
{
    // A failed send after the last byte of data can only be the final dot itself.
    return dialogue.DataBytes() == messageSize && !dialogue.ReplyAfterData() &&
           outcome.code != CURLE_SEND_ERROR;
}

// The first lines of a message's dialogue: the connection it opened, or the one it
// used again (whose opening stands in the log of an earlier message).
QStringList ConnectionLines(bool wasOpen, bool reused, const QString& url)
{
    if (reused)
        return {QStringLiteral("Die offene Verbindung zu %1 wird weiter benutzt.").arg(url)};
    QStringList lines;
    if (wasOpen)
        lines << QStringLiteral("Die offene Verbindung bestand nicht mehr.");
    return lines << QStringLiteral("Verbindung zu %1").arg(url);
}

QString FailureText(const TransferOutcome& outcome, const QString& curlError, const QString& serverText)
{
    if (outcome.cancelled)
        return QStringLiteral(
            "Abgebrochen: Das Programm wird beendet, der Versand wurde nicht abgeschlossen.");
    QString detail = curlError.trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(outcome.code));
    return QStringLiteral("Fehler: %1 (%2)")
        .arg(Reason(outcome.code, serverText.trimmed()), HeaderText(detail));
}

} // namespace

void MailMessage::AddRecipient(const QString& address, const QString& name)
{
    m_recipients.append({address, name});
}

void MailMessage::AbortAll()
{
    AbortAllTransfers();
    DropKeptSession();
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

MailMessage::SessionReuseOverride::SessionReuseOverride(bool allowed)
    : ScopedOverride(g_sessionReuse, allowed)
{
}

void MailMessage::KeepSessionOpen(bool keep)
{
    SetKeepSessions(keep);
}

void MailMessage::CloseSession()
{
    CloseKeptSession();
}

namespace {

struct Attempt
{
    bool accepted = false;
    bool retryOnFreshConnection = false;
    bool sessionIntact = true; // the connection may serve the next message
};

// One message over the session's connection, a kept one or a new one; its lines go
// to the log.
Attempt SendOver(SmtpSession& session, const OutgoingMessage& message, bool keep, const QString& serverText,
                 QStringList& lines)
{
    SmtpConnection& connection = session.Connection();
    const bool wasOpen = connection.IsOpen();
    if (wasOpen && message.NeedsSmtpUtf8() && !session.smtpUtf8.value_or(false)) {
        lines << NoSmtpUtf8Reason(message);
        return {};
    }
    const MessageTransfer transfer(connection.Easy(), message);
    CURL* easy = connection.Easy();
    const bool leaveOpen = keep && session.messages + 1 < kMaxMessagesPerSession;
    SetTransferOptions(easy, session.Settings(), leaveOpen);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    SmtpDialogue dialogue;
    dialogue.Attach(easy);
    SmtpUtf8Check check{
        .dialogue = &dialogue, .knownBefore = session.smtpUtf8, .needed = message.NeedsSmtpUtf8()};
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CheckBeforeMail);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &check);

    const TransferOutcome outcome = connection.Perform();
    ++session.messages;
    if (dialogue.SawEhlo())
        session.smtpUtf8 = dialogue.SmtpUtf8Offered();

    const bool reused = wasOpen && outcome.newConnections == 0;
    lines << ConnectionLines(wasOpen, reused, session.Settings().url) << dialogue.Lines();
    if (outcome.code == CURLE_OK)
        return {.accepted = true};
    if (reused && !check.refused && DeadBeforeMail(dialogue, outcome))
        return {.retryOnFreshConnection = true, .sessionIntact = false};

    const QString attachmentFault = transfer.Source().Fault();
    lines << (check.refused ? NoSmtpUtf8Reason(message)
              : attachmentFault.isEmpty()
                  ? FailureText(outcome, QString::fromUtf8(errorBuffer), serverText)
                  : QStringLiteral("Fehler: %1 Die Nachricht wurde nicht zugestellt.").arg(attachmentFault));
    if (!check.refused && OutcomeUnknown(dialogue, outcome, transfer.Source().Size()))
        lines << kOutcomeUnknownNote;
    return {.sessionIntact = false};
}

} // namespace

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
    const std::optional<OutgoingMessage> message = Validate(lines);
    if (!message)
        return false;

    const SessionSettings settings = SettingsFor(*server, m_login, m_password);
    const bool keep = KeepSessions() && g_sessionReuse;
    quint64 epoch = 0;
    std::unique_ptr<SmtpSession> session = TakeSession(settings, &epoch);
    Attempt attempt = SendOver(*session, *message, keep, serverText, lines);
    if (attempt.retryOnFreshConnection) {
        lines << QStringLiteral(
            "Der Server hat die offene Verbindung beendet, bevor er die Nachricht annahm; "
            "sie geht über eine neue Verbindung.");
        session = std::make_unique<SmtpSession>(settings);
        attempt = SendOver(*session, *message, keep, serverText, lines);
    }
    if (!attempt.sessionIntact)
        session->Connection().Drop();
    ReturnSession(std::move(session), epoch, keep);
    return attempt.accepted;
}

std::optional<OutgoingMessage> MailMessage::Validate(QStringList& lines) const
{
    OutgoingMessage message{.senderName = m_fromName, .subject = m_subject, .text = m_body};
    // The entry is used as it stands for the display name; blanks around it cannot
    // be part of an address, so the envelope and the angle brackets get it trimmed.
    const QString sender = m_from.trimmed();
    if (!IsSafeAddress(sender)) {
        lines << (sender.isEmpty() ? QStringLiteral("Es ist keine Absenderadresse angegeben.")
                                   : QStringLiteral("Die Absenderadresse %1 enthält unzulässige Zeichen.")
                                         .arg(QuotedText(m_from)));
        return std::nullopt;
    }
    QString error;
    const std::optional<MailAddress> senderAddress = ParseMailAddress(sender, &error);
    if (!senderAddress) {
        lines << error;
        return std::nullopt;
    }
    message.sender = *senderAddress;
    if (m_recipients.isEmpty()) {
        lines << QStringLiteral("Es ist kein Empfänger angegeben.");
        return std::nullopt;
    }
    for (const Recipient& recipient : m_recipients) {
        const QString address = recipient.address.trimmed();
        if (!IsSafeAddress(address)) {
            lines << QStringLiteral("Die Empfängeradresse %1 ist leer oder enthält unzulässige Zeichen.")
                         .arg(QuotedText(recipient.address));
            return std::nullopt;
        }
        const std::optional<MailAddress> parsed = ParseMailAddress(address, &error);
        if (!parsed) {
            lines << error;
            return std::nullopt;
        }
        message.recipients.append({*parsed, recipient.name});
    }
    const QMimeDatabase mimeTypes;
    for (const QString& path : m_attachments) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            lines << QStringLiteral("Der Anhang %1 kann nicht gelesen werden.").arg(QuotedText(path));
            return std::nullopt;
        }
        // The size now is the size the attachment must have while it is sent.
        message.attachments.append({path, mimeTypes.mimeTypeForFile(path).name(), file.size()});
    }
    return message;
}
