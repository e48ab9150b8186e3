#pragma once
// A stand-in for the mail component "Mail.Message" that records every operation
// in order with its arguments and returns a chosen result (and the log made of it);
// no SMTP. It is registered for the lifetime of a RecordingMail object, the
// previous factory restored after.

#include "mailing/mailcomponent.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct RecordedCall
{
    QString operation;  // "silent", "AddRecipient", "Send", …
    QStringList values; // its arguments as text (true/false for the flags)
    int instance = 0;   // which component instance took the call, from 1
};

class RecordingMail
{
public:
    // The message was taken with this reply.
    static SubmissionResult Accepted(const QString& reply = QStringLiteral("250 2.0.0 OK"));
    // Refused at stage with this reply line ("550 5.1.1 User unknown").
    static SubmissionResult Refused(SmtpStage stage, const QString& reply);
    // Went out whole, and no answer came.
    static SubmissionResult FateUnknown();
    static inline const QString kRefusal = QStringLiteral("550 5.2.1 Mailbox unavailable");

    RecordingMail();
    RecordingMail(const RecordingMail&) = delete;
    RecordingMail& operator=(const RecordingMail&) = delete;

    QList<RecordedCall> calls;
    int instances = 0; // components created
    int alive = 0;     // components not yet released
    // The result of a Send to recipient (the address of AddRecipient), asked once per
    // Send; Log is made of it.
    std::function<SubmissionResult(const QString& recipient)> resultFor = [](const QString&) {
        return Accepted();
    };
    // Runs inside Send, before the message is handed over (a tick arriving meanwhile,
    // the program ending).
    std::function<void(const QString& recipient)> duringSend;
    // Thrown from the named operation ("create" for the creation itself).
    QString throwAt;
    QString throwText = QStringLiteral("Mail.Message ist nicht verfügbar");
    // Skip recording the operations (for the benchmark of a million steps).
    bool recordCalls = true;

    // The recipients of all Send calls, in order.
    QStringList Recipients() const;
    // The operations of one instance, in order.
    QStringList Operations(int instance) const;

private:
    MailComponentOverride m_factory;
};
