#include "mailing/mailcomponent.h"

#include "mailing/mailmessage.h"
#include "text/files.h"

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

MailAttempt SendOneMail(const OutgoingMail& mail, SmtpSession& session)
{
    const MessageInputs& in = mail.message;
    // Released when this call ends, also when it ends by an exception.
    const std::unique_ptr<MailComponent> component = CreateMailComponent(kMailProgId, session);
    component->silent(true);
    component->Logging(true);
    component->FromName(in.senderName);
    component->From(in.senderAddress);
    component->AddRecipient(mail.recipientAddress, mail.recipientName);
    component->Subject(in.subject);
    component->body(in.text);
    if (mail.listUnsubscribe) {
        component->ListUnsubscribe(true);
        if (!mail.listTag.isEmpty())
            component->ListTag(mail.listTag);
    }
    if (in.login.length() > 0)
        component->MailServerUserName(in.login);
    if (in.password.length() > 0)
        component->MailServerPassWord(in.password);
    if (FileExists(in.attachmentPath))
        component->AddAttachment(in.attachmentPath);
    component->Send(in.server);
    return {.log = component->Log(), .result = component->Result()};
}
