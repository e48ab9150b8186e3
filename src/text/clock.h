#pragma once
// The time of day as the program reads it: the times in a delivery record, the
// date a resume question names, the moment a wait is over. One place, so that a
// test can set the clock for all of them. Waits themselves run on the monotonic
// clock of their timers and do not ask this one.

#include "text/scopedoverride.h"

#include <QDateTime>

#include <functional>

QDateTime CurrentDateTime();

// Makes CurrentDateTime answer now() while it lives.
class ClockOverride : public ScopedOverride<std::function<QDateTime()>>
{
public:
    explicit ClockOverride(std::function<QDateTime()> now);
};
