#include "mailing/mailcomponent.h"

#include "desktop/filecheck.h"
#include "mailing/mailmessage.h"

#include <QHash>

#include <stdexcept>

namespace {

QHash<QString, MailComponentFactory>& Registry()
{
    static QHash<QString, MailComponentFactory> registry;
    return registry;
}

MailComponentFactory BuiltInFactory(const QString& progId)
{
    if (progId == kMailProgId)
        return [] { return std::make_unique<MailMessage>(); };
    return {};
}

} // namespace

QString SendLogBlock(QStringList lines, bool accepted)
{
    const QString successLine = QStringLiteral("0 of 1 servers failed");
    for (QString& line : lines) {
        // A server's reply or an error text must not turn a failure into a success
        // or cut the report short.
        line.replace(successLine, QStringLiteral("0 of 1 server(s) failed"), Qt::CaseInsensitive);
        if (line.endsWith(QStringLiteral(".execute()")) || line.endsWith(u'{'))
            line += u' ';
        if (line.startsWith(u'}') || line.startsWith(u'{'))
            line.prepend(u' ');
    }
    lines.prepend(QStringLiteral("{"));
    lines.prepend(QStringLiteral("Mail.Message.execute()"));
    lines << (accepted ? successLine : QStringLiteral("1 of 1 servers failed")) << QStringLiteral("}");
    return lines.join(QStringLiteral("\r\n"));
}

std::unique_ptr<MailComponent> CreateMailComponent(const QString& progId)
{
    MailComponentFactory factory = Registry().value(progId);
    if (!factory)
        factory = BuiltInFactory(progId);
    if (!factory)
        throw std::runtime_error("No mail component is registered as " + progId.toStdString());
    std::unique_ptr<MailComponent> component = factory();
    if (!component)
        throw std::runtime_error("The mail component " + progId.toStdString() + " could not be created");
    return component;
}

MailComponentFactory SetMailComponentFactory(const QString& progId, MailComponentFactory factory)
{
    MailComponentFactory previous = Registry().value(progId);
    if (factory)
        Registry().insert(progId, std::move(factory));
    else
        Registry().remove(progId);
    return previous;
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
