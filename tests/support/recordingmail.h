#pragma once
// A stand-in for the mail component "Mail.Message" that records every operation
// in order with its arguments and returns a chosen log; no SMTP. It is registered
// for the lifetime of a RecordingMail object, the previous factory restored after.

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
    static inline const QString kSuccessLog =
        QStringLiteral("Mail.Message.execute()\r\n{\r\n250 OK\r\n0 of 1 servers failed\r\n}");
    static inline const QString kFailureLog = QStringLiteral(
        "Mail.Message.execute()\r\n{\r\n550 Mailbox unavailable\r\n1 of 1 servers failed\r\n}");

    RecordingMail();
    RecordingMail(const RecordingMail&) = delete;
    RecordingMail& operator=(const RecordingMail&) = delete;

    QList<RecordedCall> calls;
    int instances = 0; // components created
    int alive = 0;     // components not yet released
    // The log that Log returns after a Send to recipient (the address of AddRecipient).
    std::function<QString(const QString& recipient)> logFor = [](const QString&) { return kSuccessLog; };
    // Runs inside Send before it returns (a slow server, a tick arriving meanwhile).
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
