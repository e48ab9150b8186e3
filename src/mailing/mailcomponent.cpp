#include "mailing/mailcomponent.h"

#include "mailing/mailmessage.h"
#include "mailing/sendlog.h"
#include "text/files.h"

#include <QTimer>

#include <map>
#include <stdexcept>

namespace {

// A map, not a hash: an override holds on to its entry while others come and go.
std::map<QString, MailComponentFactory>& Registry()
{
    static std::map<QString, MailComponentFactory> registry;
    return registry;
}

MailComponentFactory BuiltInFactory(const QString& progId)
{
    if (progId == kMailProgId)
        return [](SmtpSession& session) { return std::make_unique<MailMessage>(session); };
    return {};
}

} // namespace

std::unique_ptr<MailComponent> CreateMailComponent(const QString& progId, SmtpSession& session)
{
    const auto registered = Registry().find(progId);
    MailComponentFactory factory = registered != Registry().end() ? registered->second : nullptr;
    if (!factory)
        factory = BuiltInFactory(progId);
    if (!factory)
        throw std::runtime_error("No mail component is registered as " + progId.toStdString());
    std::unique_ptr<MailComponent> component = factory(session);
    if (!component)
        throw std::runtime_error("The mail component " + progId.toStdString() + " could not be created");
    return component;
}

MailComponentOverride::MailComponentOverride(const QString& progId, MailComponentFactory factory)
    : ScopedOverride(Registry()[progId], std::move(factory))
{
}

void SendOneMail(const OutgoingMail& mail, SmtpSession& session, std::function<void(const MailAttempt&)> done)
{
    const MessageInputs& in = mail.message;
    // Released when the attempt is over, or when this call ends by an exception.
    auto component = std::shared_ptr<MailComponent>(CreateMailComponent(kMailProgId, session));
    component->silent(true);
    component->Logging(true);
    component->Account(in.account);
    component->AddRecipient(mail.recipientAddress, mail.recipientName);
    component->Subject(in.subject);
    component->body(in.text);
    if (mail.listUnsubscribe) {
        component->ListUnsubscribe(true);
        if (!mail.listTag.isEmpty())
            component->ListTag(mail.listTag);
    }
    if (FileExists(in.attachmentPath))
        component->AddAttachment(in.attachmentPath);
    // The callback holds the component until the attempt is over; the component
    // lets go of the callback once it has called it, and is released after it has
    // come back out of its own code.
    component->Send(in.account.server, [component, done = std::move(done)] {
        MailAttempt attempt;
        try {
            attempt = {.log = component->Log(), .result = component->Result()};
        } catch (const std::exception& error) {
            attempt = FailedAttempt(QString::fromUtf8(error.what()));
        }
        done(attempt);
        QTimer::singleShot(0, [component] {});
    });
}

MailAttempt FailedAttempt(const QString& reason)
{
    const SubmissionResult result{.reason = reason};
    return {.log = SendLogOf(result), .result = result};
}
