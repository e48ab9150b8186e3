#pragma once
// What a run did, counted for the last word of the status bar.

#include "mailing/sendlog.h"

#include <QString>
#include <QtGlobal>

struct RunTally
{
    qint64 sent = 0;
    qint64 refused = 0;
    qint64 failed = 0;
    qint64 deferred = 0;
    qint64 unknown = 0;
    qint64 skipped = 0;
    qint64 unsubscribed = 0;
    qint64 undeliverable = 0;
    // A receiving provider refused the sender's domain as not authenticated.
    bool unauthenticatedDomain = false;

    void Count(DeliveryOutcome outcome);
    // The counts as the last word says them: "3 gesendet, 1 abgelehnt".
    QString Counts() const;
};
