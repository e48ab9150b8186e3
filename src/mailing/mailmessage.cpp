#include "mailing/mailmessage.h"

#include "mailing/sendlog.h"
#include "mailing/unsubscribe.h"
#include "mailing/windowwait.h"
#include "smtp/headers.h"
#include "smtp/mailaddress.h"
#include "smtp/messagedata.h"
#include "smtp/serveraddress.h"
#include "smtp/session.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <stdexcept>

namespace {

// Strings that would reveal the password: itself and its base64 forms as the
// PLAIN and LOGIN mechanisms send them. The dialogue never holds them; this is
// the second lock on the door.
QList<QString> Secrets(const QString& login, const QString& password)
{
    QList<QString> secrets;
    if (password.isEmpty())
        return secrets;
    const QByteArray user = login.toUtf8();
    const QByteArray pass = password.toUtf8();
    if (pass.size() >= 4)
        secrets << password;
    for (const QByteArray& encoded : {pass.toBase64(), (QByteArray(1, '\0') + user + '\0' + pass).toBase64(),
                                      (user + '\0' + user + '\0' + pass).toBase64()})
        secrets << QString::fromLatin1(encoded);
    return secrets;
}

SubmissionResult NotSent(const QString& reason)
{
    return {.stage = SmtpStage::Mail, .reason = reason};
}

// Hands the message to the session and waits for its result, the window alive.
SubmissionResult SubmitAndWait(SmtpSession& session, const SmtpSettings& settings,
                               const OutgoingMessage& message)
{
    WindowWait wait;
    std::optional<SubmissionResult> result;
    const QMetaObject::Connection finished =
        QObject::connect(&session, &SmtpSession::Finished, [&](const SubmissionResult& r) {
            result = r;
            wait.Done();
        });
    session.Submit(settings, message);
    if (!wait.Wait())
        session.Abort(); // the program is ending
    QObject::disconnect(finished);
    if (!result)
        return {.outcome = SubmissionOutcome::Cancelled, .reason = kCancelledReason};
    return *result;
}

} // namespace

void MailMessage::AddRecipient(const QString& address, const QString& name)
{
    m_recipients.append({address, name});
}

void MailMessage::Send(const QString& server)
{
    try {
        m_result = Deliver(server);
    } catch (const std::exception& error) {
        // Out of memory and the like: still a failed delivery, never a crash.
        m_result = NotSent(QStringLiteral("Interner Fehler: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    for (const QString& secret : Secrets(m_login, m_password)) {
        for (QString& line : m_result.dialogue)
            line.replace(secret, QStringLiteral("****"));
        m_result.replyText.replace(secret, QStringLiteral("****"));
    }
    m_log = SendLogOf(m_result);
    if (!m_result.Accepted() && !m_silent)
        throw std::runtime_error(m_result.reason.toStdString());
}

SubmissionResult MailMessage::Deliver(const QString& serverText)
{
    QString error;
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverText, &error);
    if (!server)
        return {.stage = SmtpStage::Connect, .reason = error};
    const std::optional<OutgoingMessage> message = Validate(&error);
    if (!message)
        return NotSent(error);
    return SubmitAndWait(
        m_session,
        {.server = *server, .login = m_login, .password = m_login.isEmpty() ? QString() : m_password},
        *message);
}

std::optional<OutgoingMessage> MailMessage::Validate(QString* error) const
{
    OutgoingMessage message{
        .senderName = m_fromName, .subject = m_subject, .text = m_body, .listTag = m_listTag};
    // Blanks around an address cannot be part of it, so the envelope and the angle
    // brackets get it trimmed.
    const QString sender = m_from.trimmed();
    if (!IsSafeAddress(sender)) {
        *error = sender.isEmpty() ? QStringLiteral("Es ist keine Absenderadresse angegeben.")
                                  : QStringLiteral("Die Absenderadresse %1 enthält unzulässige Zeichen.")
                                        .arg(QuotedText(m_from));
        return std::nullopt;
    }
    const std::optional<MailAddress> senderAddress = ParseMailAddress(sender, error);
    if (!senderAddress)
        return std::nullopt;
    message.sender = *senderAddress;
    if (m_listUnsubscribe)
        message.listUnsubscribe = ListUnsubscribeValue(message.sender);
    if (m_recipients.isEmpty()) {
        *error = QStringLiteral("Es ist kein Empfänger angegeben.");
        return std::nullopt;
    }
    for (const Recipient& recipient : m_recipients) {
        const QString address = recipient.address.trimmed();
        if (!IsSafeAddress(address)) {
            *error = QStringLiteral("Die Empfängeradresse %1 ist leer oder enthält unzulässige Zeichen.")
                         .arg(QuotedText(recipient.address));
            return std::nullopt;
        }
        const std::optional<MailAddress> parsed = ParseMailAddress(address, error);
        if (!parsed)
            return std::nullopt;
        message.recipients.append({*parsed, recipient.name});
    }
    const QMimeDatabase mimeTypes;
    for (const QString& path : m_attachments) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Der Anhang %1 kann nicht gelesen werden.").arg(QuotedText(path));
            return std::nullopt;
        }
        // The size now is the size the attachment must have while it is sent.
        message.attachments.append({path, mimeTypes.mimeTypeForFile(path).name(), file.size()});
    }
    return message;
}
