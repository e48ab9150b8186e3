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

// The message as the window holds it at one moment: every text exactly as its
// field shows it, nothing filled in, decoded or trimmed.
struct MessageInputs
{
    QString senderName{};
    QString senderAddress{};
    QString subject{};
    QString text{}; // line breaks as CR LF
    QString attachmentPath{};
    QString server{};
    QString login{};
    QString password{};
};

// One message for one recipient.
struct OutgoingMail
{
    MessageInputs message{};
    QString recipientName{};
    QString recipientAddress{};
};

// Hands one message to a new component and returns its log.
QString SendOneMail(const OutgoingMail& mail);

// The built-in component may keep its SMTP session open from one message to the
// next of a run, as long as the run allows it. A run decides at its start and
// closes the session whichever way it ends; nothing is kept from one run to the next.
void KeepMailSessionOpen(bool keep);
// Ends a session that is still open (QUIT); does nothing when none is.
void CloseMailSession();
