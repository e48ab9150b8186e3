#pragma once
// The mail component "Mail.Message": one object per message, driven through the
// operations below in the order SendOneMail uses them, over the SMTP session of the
// run that sends it. The real one (MailMessage) submits over that session; tests put
// a recording stand-in behind the same ProgID. Send hands the message over and
// calls back when the attempt is over: nothing waits for the server.

#include "mailing/sendlog.h"
#include "signin/signedinaccount.h"
#include "smtp/mailingmark.h"
#include "smtp/result.h"
#include "text/scopedoverride.h"

#include <QString>

#include <functional>
#include <memory>

class SmtpSession;

// Who sends, and through which server as whom: the part of a message that is the same
// for every recipient and no content. The component takes it as one value, so that a
// field more of the login is a member more here, a key of the settings file and a
// widget of the window, and nothing between them has to learn of it.
struct SenderAccount
{
    QString senderName{};
    QString senderAddress{};
    QString server{}; // as the field holds it, perhaps with a port or smtps://
    QString login{};  // empty: no login
    QString password{};
    // Signed in with a provider instead: the login is then the mailbox signed in, with
    // the access token the run got for this message (in memory only), and no password.
    SignedInAccount signedIn{};
    QString accessToken{};
};

class MailComponent
{
public:
    virtual ~MailComponent() = default;

    virtual void silent(bool value) = 0;
    virtual void Logging(bool value) = 0;
    // The sender's name and address and the login; an empty login leaves the server
    // without one, and the password goes with a login only. An account signed in with
    // a provider logs in with its access token instead.
    virtual void Account(const SenderAccount& account) = 0;
    virtual void AddRecipient(const QString& address, const QString& name) = 0;
    virtual void Subject(const QString& subject) = 0;
    virtual void body(const QString& text) = 0;
    // With true the message carries "List-Unsubscribe: <mailto:SENDER?subject=Abmelden>",
    // built from the sender's address, by which mail programs offer to unsubscribe. Set
    // after Account; not set at all for a message that offers no unsubscribing.
    virtual void ListUnsubscribe(bool value) = 0;
    // The ListTag of the newsletter's address file: the message then carries the
    // marks by which bounces and replies are recognised (smtp/mailingmark.h).
    virtual void ListTag(const QByteArray& tag) = 0;
    virtual void AddAttachment(const QString& path) = 0;
    // Delivers to server (the account's, as its field holds it); done is called once
    // the attempt is over and Log and Result are complete, never from inside Send. A
    // failure shows in Log and Result only.
    virtual void Send(const QString& server, std::function<void()> done) = 0;
    virtual QString Log() const = 0;
    // What became of the message, as facts rather than text.
    virtual SubmissionResult Result() const = 0;
};

using MailComponentFactory = std::function<std::unique_ptr<MailComponent>(SmtpSession& session)>;

// A new instance of the component registered under progId, sending over session;
// throws std::runtime_error when none is registered.
std::unique_ptr<MailComponent> CreateMailComponent(const QString& progId, SmtpSession& session);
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
    SenderAccount account{};
    QString subject{};
    QString text{}; // line breaks as CR LF
    QString attachmentPath{};
};

// One message for one recipient.
struct OutgoingMail
{
    MessageInputs message{};
    QString recipientName{};
    QString recipientAddress{};
    // A newsletter's message offers unsubscribing by mail to the sender; a test does not.
    bool listUnsubscribe = false;
    // The ListTag of the address file, which a newsletter's message carries.
    QByteArray listTag{};
};

// What one message came to: the component's log, for the report, and its result,
// for the record.
struct MailAttempt
{
    QString log{};
    SubmissionResult result{};
};

// An attempt that failed before the component could tell anything (it could not be
// created, one of its operations failed, a check of the run's own), so that the user
// reads the reason in the usual report and the record keeps it.
MailAttempt FailedAttempt(const QString& reason);

// Hands one message to a new component over session; done gets what became of it
// once the attempt is over, and the component is released after that. Throws when
// the component cannot be created or one of its operations throws: nothing was
// handed over then, and done is never called.
void SendOneMail(const OutgoingMail& mail, SmtpSession& session,
                 std::function<void(const MailAttempt&)> done);
