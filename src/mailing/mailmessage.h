#pragma once
// The built-in mail component behind "Mail.Message": collects one message, checks
// it, and submits it over the run's SMTP session. Send returns when the attempt is
// over; while it runs the window keeps processing its events. Log then holds the
// attempt as a send log block (mailing/sendlog.h), Result the same as facts.

#include "mailing/mailcomponent.h"

#include <QStringList>

#include <optional>

class SmtpSession;
struct OutgoingMessage;

class MailMessage : public MailComponent
{
public:
    explicit MailMessage(SmtpSession& session) : m_session(session) {}

    void silent(bool value) override { m_silent = value; }
    void Logging(bool value) override { m_logging = value; }
    void FromName(const QString& name) override { m_fromName = name; }
    void From(const QString& address) override { m_from = address; }
    void AddRecipient(const QString& address, const QString& name) override;
    void Subject(const QString& subject) override { m_subject = subject; }
    void body(const QString& text) override { m_body = text; }
    void ListUnsubscribe(bool value) override { m_listUnsubscribe = value; }
    void ListTag(const QByteArray& tag) override { m_listTag = tag; }
    void MailServerUserName(const QString& login) override { m_login = login; }
    void MailServerPassWord(const QString& password) override { m_password = password; }
    void AddAttachment(const QString& path) override { m_attachments.append(path); }
    // Without silent a failed delivery also throws std::runtime_error.
    void Send(const QString& server) override;
    QString Log() const override { return m_logging ? m_log : QString(); }
    SubmissionResult Result() const override { return m_result; }

private:
    struct Recipient
    {
        QString address;
        QString name;
    };
    SubmissionResult Deliver(const QString& server);
    // The message with every address in its sendable form and each attachment's
    // size; nothing, with the reason in *error, when it cannot be sent.
    std::optional<OutgoingMessage> Validate(QString* error) const;

    SmtpSession& m_session;
    bool m_silent = false;
    bool m_logging = false;
    QString m_fromName;
    QString m_from;
    QList<Recipient> m_recipients;
    QString m_subject;
    QString m_body;
    bool m_listUnsubscribe = false;
    QByteArray m_listTag;
    QString m_login;
    QString m_password;
    QStringList m_attachments;
    QString m_log;
    SubmissionResult m_result;
};
