#pragma once
// The built-in mail component behind "Mail.Message": collects one message and
// submits it over SMTP with libcurl. Send returns when the attempt is over; while
// it runs the window keeps processing its events. Log then holds the attempt as a
// send log block (mailing/sendlog.h): the SMTP dialogue with the AUTH secrets
// masked and the message data as one line, then a plain reason line when it failed.

#include "mailing/mailcomponent.h"
#include "text/scopedoverride.h"

#include <QStringList>

#include <optional>

struct OutgoingMessage;

class MailMessage : public MailComponent
{
public:
    void silent(bool value) override { m_silent = value; }
    void Logging(bool value) override { m_logging = value; }
    void FromName(const QString& name) override { m_fromName = name; }
    void From(const QString& address) override { m_from = address; }
    void AddRecipient(const QString& address, const QString& name) override;
    void Subject(const QString& subject) override { m_subject = subject; }
    void body(const QString& text) override { m_body = text; }
    void MailServerUserName(const QString& login) override { m_login = login; }
    void MailServerPassWord(const QString& password) override { m_password = password; }
    void AddAttachment(const QString& path) override { m_attachments.append(path); }
    // Without silent a failed delivery also throws std::runtime_error.
    void Send(const QString& server) override;
    QString Log() const override { return m_logging ? m_log : QString(); }

    // Ends every submission under way at once (each then logs that it was cancelled)
    // and closes a kept session without a word to the server; closing the main
    // window calls it. Ending the event loop that a submission waits in
    // (QCoreApplication::exit) ends that submission as well.
    static void AbortAll();

    // Consecutive messages to the same server with the same login and settings may
    // travel over one SMTP session while keep is true: each further message starts
    // at MAIL FROM. A run sets it at its start; CloseSession ends a kept session (QUIT).
    static void KeepSessionOpen(bool keep);
    static void CloseSession();

    struct Timeouts
    {
        int connectMs = 30000;    // connect, greeting and TLS handshake
        int responseSeconds = 60; // each server reply
        int lowSpeedSeconds = 60; // message data that stops moving
    };

    // Test seams, each in force while the object lives.
    class TimeoutsOverride : public ScopedOverride<Timeouts>
    {
    public:
        explicit TimeoutsOverride(const Timeouts& timeouts);
    };
    // The certificates trusted instead of the system's; an empty path stands for the system's.
    class TrustedCaFileOverride : public ScopedOverride<QString>
    {
    public:
        explicit TrustedCaFileOverride(const QString& path);
    };
    // Whether a login may go unencrypted to a loopback address, which by default it may.
    class PlainLoginOnLoopbackOverride : public ScopedOverride<bool>
    {
    public:
        explicit PlainLoginOnLoopbackOverride(bool allowed);
    };

    // Whether a session may be kept at all; the benchmark compares both ways in one run.
    class SessionReuseOverride : public ScopedOverride<bool>
    {
    public:
        explicit SessionReuseOverride(bool allowed);
    };

private:
    struct Recipient
    {
        QString address;
        QString name;
    };
    bool Deliver(const QString& server, QStringList& lines);
    // The message with every address in its sendable form and each attachment's
    // size; nothing, with the reason in lines, when it cannot be sent.
    std::optional<OutgoingMessage> Validate(QStringList& lines) const;

    bool m_silent = false;
    bool m_logging = false;
    QString m_fromName;
    QString m_from;
    QList<Recipient> m_recipients;
    QString m_subject;
    QString m_body;
    QString m_login;
    QString m_password;
    QStringList m_attachments;
    QString m_log;
};
