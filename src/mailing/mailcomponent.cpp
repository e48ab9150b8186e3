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
        return [] { return std::make_unique<MailMessage>(); };
    return {};
}

} // namespace

std::unique_ptr<MailComponent> CreateMailComponent(const QString& progId)
{
    const auto registered = Registry().find(progId);
    MailComponentFactory factory = registered != Registry().end() ? registered->second : nullptr;
    if (!factory)
        factory = BuiltInFactory(progId);
    if (!factory)
        throw std::runtime_error("No mail component is registered as " + progId.toStdString());
    std::unique_ptr<MailComponent> component = factory();
    if (!component)
        throw std::runtime_error("The mail component " + progId.toStdString() + " could not be created");
    return component;
}

MailComponentOverride::MailComponentOverride(const QString& progId, MailComponentFactory factory)
    : ScopedOverride(Registry()[progId], std::move(factory))
{
}

QString SendOneMail(const QString& senderName, const QString& senderAddress, const QString& recipientName,
                    const QString& recipientAddress, const QString& subject, const QString& body,
                    const QString& server, const QString& login, const QString& password,
                    const QString& attachmentPath)
{
    // Released when this call ends, also when it ends by an exception.
    const std::unique_ptr<MailComponent> mail = CreateMailComponent(kMailProgId);
    mail->silent(true);
    mail->Logging(true);
    mail->FromName(senderName);
    mail->From(senderAddress);
    mail->AddRecipient(recipientAddress, recipientName);
    mail->Subject(subject);
    mail->body(body);
    if (login.length() > 0)
        mail->MailServerUserName(login);
    if (password.length() > 0)
        mail->MailServerPassWord(password);
    if (FileExists(attachmentPath))
        mail->AddAttachment(attachmentPath);
    mail->Send(server);
    return mail->Log();
}
