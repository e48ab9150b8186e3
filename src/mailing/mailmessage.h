#pragma once
// The built-in mail component behind "Mail.Message": collects one message, checks
// it, and submits it over the run's SMTP session. When the attempt is over, Log holds
// it as a send log block (mailing/sendlog.h) and Result the same as facts.

#include "mailing/mailcomponent.h"
#include "smtp/session.h"

#include <QStringList>

#include <QMetaObject>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

class MailMessage : public MailComponent
{
public:
    explicit MailMessage(SmtpSession& session) : m_session(session) {}
    ~MailMessage() override;
    MailMessage(const MailMessage&) = delete;
    MailMessage& operator=(const MailMessage&) = delete;

    void silent(bool value) override { m_silent = value; }
    void Logging(bool value) override { m_logging = value; }
    void Account(const SenderAccount& account) override { m_account = account; }
    void AddRecipient(const QString& address, const QString& name) override;
    void Subject(const QString& subject) override { m_subject = subject; }
    void body(const QString& text) override { m_body = text; }
    void ListUnsubscribe(bool value) override { m_listUnsubscribe = value; }
    void ListTag(const QByteArray& tag) override { m_listTag = tag; }
    void AddAttachment(const QString& path) override { m_attachments.append(path); }
    void Send(const QString& server, std::function<void()> done) override;
    QString Log() const override { return m_logging ? m_log : QString(); }
    SubmissionResult Result() const override { return m_result; }

private:
    struct Recipient
    {
        QString address;
        QString name;
    };
    // The message as the session takes it, or the result of an attempt that ends
    // before it reaches the session.
    std::variant<std::pair<SmtpSettings, OutgoingMessage>, SubmissionResult>
    Prepare(const QString& server) const;
    void Finish(SubmissionResult result);
    // The message with every address in its sendable form and each attachment's
    // size; nothing, with the result that says why in *notSent, when it cannot be sent.
    std::optional<OutgoingMessage> Validate(SubmissionResult* notSent) const;
    // Each attachment with its size now; false, with the result that says why, when one
    // cannot be read.
    bool AddAttachments(OutgoingMessage& message, SubmissionResult* notSent) const;

    SmtpSession& m_session;
    bool m_silent = false;
    bool m_logging = false;
    SenderAccount m_account;
    QList<Recipient> m_recipients;
    QString m_subject;
    QString m_body;
    bool m_listUnsubscribe = false;
    QByteArray m_listTag;
    QStringList m_attachments;
    QString m_log;
    QList<QString> m_tokenSecrets; // the access token's forms, masked in the log like the password
    SubmissionResult m_result;
    std::function<void()> m_done;
    QMetaObject::Connection m_finished;
};
