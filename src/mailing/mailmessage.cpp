#include "mailing/mailmessage.h"

#include "lists/addresskey.h"
#include "lists/unsubscribe.h"
#include "mailing/sendlog.h"
#include "smtp/bearer.h"
#include "smtp/headers.h"
#include "smtp/mailaddress.h"
#include "smtp/messagedata.h"
#include "smtp/serveraddress.h"
#include "smtp/session.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace {

// Strings that would reveal the access token: itself and the base64 forms of the
// initial responses that carry it.
QList<QString> TokenSecrets(const SmtpSettings& settings)
{
    if (settings.accessToken.isEmpty())
        return {};
    return {settings.accessToken,
            QString::fromLatin1(XOAuth2InitialResponse(settings.login, settings.accessToken).toBase64()),
            QString::fromLatin1(OAuthBearerInitialResponse(settings.login, settings.accessToken,
                                                           settings.server.host, settings.server.port)
                                    .toBase64())};
}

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

SubmissionResult InvalidRecipient(const QString& reason)
{
    return {.outcome = SubmissionOutcome::InvalidAddress, .stage = SmtpStage::Mail, .reason = reason};
}

// An address for a reason line, cut short when it is long: a hostile list may hold
// one of thousands of characters, and the record shows it whole already.
QString ShownAddress(const QString& address)
{
    constexpr qsizetype kShown = 80;
    return QuotedText(address.size() > kShown ? address.left(kShown - 1) + u'…' : address);
}

} // namespace

void MailMessage::AddRecipient(const QString& address, const QString& name)
{
    m_recipients.append({address, name});
}

MailMessage::~MailMessage()
{
    QObject::disconnect(m_finished);
}

void MailMessage::Send(const QString& server, std::function<void()> done)
{
    m_done = std::move(done);
    std::variant<std::pair<SmtpSettings, OutgoingMessage>, SubmissionResult> prepared;
    try {
        prepared = Prepare(server);
    } catch (const std::exception& error) {
        // Out of memory and the like: still a failed delivery, never a crash.
        prepared = NotSent(QStringLiteral("Interner Fehler: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    if (auto* notSent = std::get_if<SubmissionResult>(&prepared)) {
        // Never from inside Send: whoever waits has always been told to first.
        QMetaObject::invokeMethod(
            &m_session, [this, result = *notSent] { Finish(result); }, Qt::QueuedConnection);
        return;
    }
    auto& [settings, message] = std::get<std::pair<SmtpSettings, OutgoingMessage>>(prepared);
    m_tokenSecrets = TokenSecrets(settings);
    m_finished = QObject::connect(&m_session, &SmtpSession::Finished, &m_session,
                                  [this](const SubmissionResult& result) { Finish(result); });
    m_session.Submit(settings, message);
}

void MailMessage::Finish(SubmissionResult result)
{
    QObject::disconnect(m_finished);
    for (const QString& secret : Secrets(m_account.login, m_account.password) + m_tokenSecrets) {
        for (QString& line : result.dialogue)
            line.replace(secret, QStringLiteral("****"));
        result.replyText.replace(secret, QStringLiteral("****"));
        result.replyFirstLine.replace(secret, QStringLiteral("****"));
    }
    m_result = std::move(result);
    m_log = SendLogOf(m_result);
    // Let go of the callback before calling it: it may hold the last reference to this
    // component.
    if (std::function<void()> done = std::exchange(m_done, nullptr))
        done();
}

std::variant<std::pair<SmtpSettings, OutgoingMessage>, SubmissionResult>
MailMessage::Prepare(const QString& serverText) const
{
    QString error;
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverText, &error);
    if (!server)
        return SubmissionResult{.stage = SmtpStage::Connect, .reason = error};
    SubmissionResult notSent;
    std::optional<OutgoingMessage> message = Validate(&notSent);
    if (!message)
        return notSent;
    const SignedInAccount& signedIn = m_account.signedIn;
    if (!signedIn.IsEmpty()) {
        // Signed in with a provider: the mailbox signed in logs in with its token.
        if (m_account.accessToken.isEmpty())
            return SubmissionResult{
                .stage = SmtpStage::Login,
                .reason = QStringLiteral("Für die Anmeldung bei \u201E%1\u201C fehlt das Zugangstoken.")
                              .arg(signedIn.provider)};
        return std::pair{
            SmtpSettings{.server = *server, .login = signedIn.mailbox, .accessToken = m_account.accessToken},
            std::move(*message)};
    }
    return std::pair{SmtpSettings{.server = *server,
                                  .login = m_account.login,
                                  .password = m_account.login.isEmpty() ? QString() : m_account.password},
                     std::move(*message)};
}

std::optional<OutgoingMessage> MailMessage::Validate(SubmissionResult* notSent) const
{
    OutgoingMessage message{.senderName = m_account.senderName, .subject = m_subject, .text = m_body};
    // Blanks around an address cannot be part of it, so the envelope and the angle
    // brackets get it trimmed.
    const QString sender = m_account.senderAddress.trimmed();
    if (!IsSafeAddress(sender)) {
        *notSent =
            NotSent(sender.isEmpty() ? QStringLiteral("Es ist keine Absenderadresse angegeben.")
                                     : QStringLiteral("Die Absenderadresse %1 enthält unzulässige Zeichen.")
                                           .arg(QuotedText(m_account.senderAddress)));
        return std::nullopt;
    }
    QString error;
    const std::optional<MailAddress> senderAddress = ParseMailAddress(sender, &error);
    if (!senderAddress) {
        *notSent = NotSent(error);
        return std::nullopt;
    }
    if (const QString fault = EnvelopeFault(*senderAddress); !fault.isEmpty()) {
        *notSent = NotSent(
            QStringLiteral("Die Absenderadresse %1 ist ungültig: %2").arg(ShownAddress(sender), fault));
        return std::nullopt;
    }
    message.sender = *senderAddress;
    if (m_recipients.isEmpty()) {
        *notSent = NotSent(QStringLiteral("Es ist kein Empfänger angegeben."));
        return std::nullopt;
    }
    for (const Recipient& recipient : m_recipients) {
        const QString address = recipient.address.trimmed();
        if (!IsSafeAddress(address)) {
            *notSent =
                InvalidRecipient(QStringLiteral("Die Empfängeradresse %1 ist leer oder enthält unzulässige "
                                                "Zeichen.")
                                     .arg(ShownAddress(recipient.address)));
            return std::nullopt;
        }
        const std::optional<MailAddress> parsed = ParseMailAddress(address);
        const QString fault =
            parsed ? EnvelopeFault(*parsed) : QStringLiteral("Sie hat keinen gültigen Domainnamen.");
        if (!fault.isEmpty()) {
            *notSent =
                InvalidRecipient(QStringLiteral("Die Empfängeradresse %1 ist ungültig: %2 An sie wird nichts "
                                                "gesendet.")
                                     .arg(ShownAddress(address), fault));
            return std::nullopt;
        }
        message.recipients.append({*parsed, recipient.name});
    }
    if (IsListTag(m_listTag) && m_recipients.size() == 1)
        message.mark = {.tag = m_listTag,
                        .proof = RecipientProof(m_listTag, AddressKey(m_recipients[0].address).toUtf8())};
    if (m_listUnsubscribe)
        message.listUnsubscribe = ListUnsubscribeValue(message.sender, message.mark);
    if (!AddAttachments(message, notSent))
        return std::nullopt;
    return message;
}

bool MailMessage::AddAttachments(OutgoingMessage& message, SubmissionResult* notSent) const
{
    const QMimeDatabase mimeTypes;
    for (const QString& path : m_attachments) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            *notSent =
                NotSent(QStringLiteral("Der Anhang %1 kann nicht gelesen werden.").arg(QuotedText(path)));
            return false;
        }
        // The size now is the size the attachment must have while it is sent.
        message.attachments.append({path, mimeTypes.mimeTypeForFile(path).name(), file.size()});
    }
    return true;
}
