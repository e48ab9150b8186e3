#pragma once
// The mail component "Mail.Message": one object per message, driven through the
// operations below in the order SendOneMail uses them. The real one (MailMessage)
// submits over SMTP; tests put a recording stand-in behind the same ProgID.

#include "text/scopedoverride.h"

#include <QString>

#include <functional>
#include <memory>

class MailComponent
{
public:
    virtual ~MailComponent() = default;

    virtual void silent(bool value) = 0;
    virtual void Logging(bool value) = 0;
    virtual void FromName(const QString& name) = 0;
    virtual void From(const QString& address) = 0;
    virtual void AddRecipient(const QString& address, const QString& name) = 0;
    virtual void Subject(const QString& subject) = 0;
    virtual void body(const QString& text) = 0;
    virtual void MailServerUserName(const QString& login) = 0;
    virtual void MailServerPassWord(const QString& password) = 0;
    virtual void AddAttachment(const QString& path) = 0;
    // Delivers synchronously; returns when the attempt is over and Log is complete.
    virtual void Send(const QString& server) = 0;
    virtual QString Log() const = 0;
};

using MailComponentFactory = std::function<std::unique_ptr<MailComponent>()>;

inline const QString kMailProgId = QStringLiteral("Mail.Message");

// A new instance of the component registered under progId; throws std::runtime_error
// when none is.
std::unique_ptr<MailComponent> CreateMailComponent(const QString& progId);
// Registers factory under progId while it lives; an empty factory stands for the
// built-in component.
class MailComponentOverride : public ScopedOverride<MailComponentFactory>
{
public:
    MailComponentOverride(const QString& progId, MailComponentFactory factory);
};

// Hands one message to a new component and returns its log.
QString SendOneMail(const QString& senderName, const QString& senderAddress, const QString& recipientName,
                    const QString& recipientAddress, const QString& subject, const QString& body,
                    const QString& server, const QString& login, const QString& password,
                    const QString& attachmentPath);
