#include "mailing/runtally.h"

#include "mailing/runtexts.h"

void RunTally::Count(DeliveryOutcome outcome)
{
    switch (outcome) {
    case DeliveryOutcome::Sent:
        ++sent;
        break;
    case DeliveryOutcome::Refused:
        ++refused;
        break;
    case DeliveryOutcome::Failed:
        ++failed;
        break;
    case DeliveryOutcome::Deferred:
        ++deferred;
        break;
    case DeliveryOutcome::Unknown:
        ++unknown;
        break;
    case DeliveryOutcome::SkippedRepeat:
    case DeliveryOutcome::SkippedNoAddress:
    case DeliveryOutcome::SkippedInvalidAddress:
        ++skipped;
        break;
    case DeliveryOutcome::SkippedUnsubscribed:
        ++unsubscribed;
        break;
    case DeliveryOutcome::SkippedUndeliverable:
        ++undeliverable;
        break;
    }
}

QString RunTally::Counts() const
{
    return RunText::Counts(sent, {{refused, "abgelehnt"},
                                  {failed, "fehlgeschlagen"},
                                  {deferred, "vorübergehend abgelehnt"},
                                  {unknown, "unsicher"},
                                  {skipped, "übersprungen"},
                                  {unsubscribed, "abgemeldet"},
                                  {undeliverable, "unzustellbar"}});
}
