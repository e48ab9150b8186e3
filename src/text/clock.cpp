#include "text/clock.h"

namespace {

std::function<QDateTime()> g_now;

} // namespace

QDateTime CurrentDateTime()
{
    return g_now ? g_now() : QDateTime::currentDateTime();
}

ClockOverride::ClockOverride(std::function<QDateTime()> now) : ScopedOverride(g_now, std::move(now)) {}
