#include "mailing/pacing.h"

#include <algorithm>
#include <cmath>

namespace {

Pacing::Limits g_limits;

// Up to this share of the refused pace each accepted message adds 1 %; beyond it,
// 0.15 messages per minute, so that the pace the provider refused is approached
// slowly and rarely met. A provider that allows a burst refuses once the burst is
// spent, at a pace well above what it allows for good; climbing back to four fifths
// of that pace was still too fast, and each refusal more cost a wait and another
// halving (bench_providerlimits: 0.73 to 0.79 of the allowance used before, 0.81
// to 0.82 with these figures).
constexpr double kNearRefused = 0.7;
constexpr double kQuickStep = 1.01;
constexpr double kSlowStep = 0.15;
// Never slower than the slowest choice of the list: a server whose refusals do not
// follow the pace (one that refuses every other message) would otherwise halve it
// without end; a provider that allows less is waited out, not crept up to.
constexpr double kSlowestPerMinute = 1.0;

} // namespace

Pacing::LimitsOverride::LimitsOverride(const Limits& limits) : ScopedOverride(g_limits, limits) {}

Pacing::Pacing(int intervalMs)
    : m_chosenPerMinute(60000.0 / std::max(intervalMs, 1)), m_perMinute(m_chosenPerMinute)
{
}

int Pacing::IntervalMs() const
{
    return int(std::lround(60000.0 / m_perMinute));
}

void Pacing::Accepted()
{
    m_refusalsInRow = 0;
    m_refusingSince.invalidate();
    if (m_refusedAt <= 0)
        return;
    const double near = kNearRefused * m_refusedAt;
    m_perMinute = m_perMinute < near ? std::min(m_perMinute * kQuickStep, near) : m_perMinute + kSlowStep;
    m_perMinute = std::min(m_perMinute, m_chosenPerMinute);
}

std::chrono::milliseconds Pacing::Refused()
{
    if (!m_refusingSince.isValid())
        m_refusingSince.start();
    m_refusedAt = m_perMinute;
    m_perMinute = std::max(m_perMinute / 2, std::min(kSlowestPerMinute, m_chosenPerMinute));
    const QList<std::chrono::milliseconds>& waits = g_limits.waits;
    const qsizetype step = std::min<qsizetype>(m_refusalsInRow++, waits.size() - 1);
    return step >= 0 ? waits.at(step) : std::chrono::milliseconds(0);
}

bool Pacing::GivenUp() const
{
    return m_refusingSince.isValid() &&
           std::chrono::milliseconds(m_refusingSince.elapsed()) >= g_limits.giveUpAfter;
}
