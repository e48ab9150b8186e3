#include "mailing/pacing.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

Pacing::Limits g_limits;

// All the figures of the estimate.
//
// Fewer messages than this before a refusal teach nothing about a limit: a server
// that refuses every other message, or one message now and then, is waited out.
constexpr int kLeastToLearn = 2;
// The wait for a window's end goes this much beyond it (a share of the window, and
// no less than a second): the server's clock and the moment it counted a message
// are not quite ours.
constexpr double kWindowMarginShare = 0.01;
constexpr std::chrono::milliseconds kLeastWindowMargin = 1s;
// Between two refusals of a steady refill the server takes its rate times the time
// between them, give or take one message at either end; half a message less is the
// middle that errs to the slow side.
constexpr double kMeasureAllowance = 0.5;
// A raise: this share more, and for a fixed window at least one message more.
constexpr double kRaiseShare = 0.05;
// A steady rate measured from a handful of messages may be far too low: until the
// first refusal at it, each window that holds raises it by this share.
constexpr double kSearchRaiseShare = 0.15;
// A fixed window's count is seen exactly, so it is raised rarely: after four windows
// without refusal, and after a raise that failed only after twice as many. A steady
// refill's rate is a cautious estimate, raised after each of its windows without a
// refusal; after a refusal it is measured well, and the next raise waits eight times
// as long.
constexpr int kFixedRaiseAfterWindows = 4;
constexpr int kFixedRaiseBackoff = 2;
constexpr int kSteadyRaiseAfterWindows = 1;
constexpr int kSteadyRaiseBackoff = 8;
// Two rates this close are one: a window is whole milliseconds.
constexpr double kSameRate = 0.001;
// A refusal that says nothing about how far to go down: to three quarters.
constexpr double kLowerShare = 0.75;
// What is kept of the past: the times of this many acceptances (an hour's window of
// a generous provider), and this many refusals of a steady refill.
constexpr std::size_t kRecentKept = 10000;
constexpr qsizetype kMarksKept = 16;

// While nothing is learned: up to this share of the refused pace each accepted
// message adds 1 %; beyond it, 0.15 messages per minute, so that the pace the
// provider refused is approached slowly and rarely met.
constexpr double kNearRefused = 0.7;
constexpr double kQuickStep = 1.01;
constexpr double kSlowStep = 0.15;
// Never slower than the slowest choice of the list: a server whose refusals do not
// follow the pace (one that refuses every other message) would otherwise halve it
// without end.
constexpr double kSlowestPerMinute = 1.0;

Pacing::Time WindowMargin(Pacing::Time window)
{
    const auto share = Pacing::Time(std::llround(double(window.count()) * kWindowMarginShare));
    return std::max(kLeastWindowMargin, share);
}

} // namespace

double Allowance::PerMinute() const
{
    return window.count() > 0 ? count * 60000.0 / double(window.count()) : 0.0;
}

Pacing::LimitsOverride::LimitsOverride(const Limits& limits) : ScopedOverride(g_limits, limits) {}

Pacing::Pacing(int intervalMs)
    : m_chosenPerMinute(60000.0 / std::max(intervalMs, 1)), m_perMinute(m_chosenPerMinute)
{
}

Pacing::Pacing(int intervalMs, const Allowance& remembered, const WindowUse& use) : Pacing(intervalMs)
{
    if (!(remembered.count >= 1) || remembered.window <= 0ms)
        return;
    m_allowance = remembered;
    m_phase = Phase::Paced;
    if (remembered.refill == Allowance::Refill::AtWindowEnd) {
        m_windowBegan = use.began;
        m_inWindow = std::max(use.used, 0);
        m_raiseAfter = kFixedRaiseAfterWindows;
    } else {
        // A steady rate is remembered as it was measured after a refusal.
        m_lastAccepted = use.began;
        m_raiseAfter = kSteadyRaiseAfterWindows * kSteadyRaiseBackoff;
    }
}

int Pacing::IntervalMs(qint64 remaining, Time now) const
{
    switch (m_phase) {
    case Phase::Free:
        return int(std::lround(60000.0 / m_perMinute));
    case Phase::Probing:
    case Phase::Measuring:
        return int(std::lround(ChosenIntervalMs()));
    case Phase::Escalating:
    case Phase::Paced:
        break;
    }
    if (m_allowance->refill == Allowance::Refill::AtWindowEnd) {
        // What is left of the list goes at once when the window still allows all of it.
        const double left = WindowOpen(now) ? m_allowance->count - m_inWindow : m_allowance->count;
        if (double(remaining) <= left)
            return int(std::lround(ChosenIntervalMs()));
    }
    return int(std::lround(std::max(ChosenIntervalMs(), double(SpreadInterval().count()))));
}

Pacing::Time Pacing::Hold(Time now) const
{
    if (m_phase != Phase::Paced)
        return 0ms;
    if (m_allowance->refill == Allowance::Refill::Steady)
        return m_lastAccepted ? std::max(*m_lastAccepted + SpreadInterval() - now, 0ms) : 0ms;
    if (!WindowOpen(now) || m_inWindow < m_allowance->count)
        return 0ms;
    return std::max(*m_windowBegan + m_allowance->window + WindowMargin(m_allowance->window) - now, 0ms);
}

void Pacing::Accepted(Time now)
{
    m_refusalsInRow = 0;
    m_refusingSince.reset();
    ++m_accepted;
    m_recent.push_back(now);
    if (m_recent.size() > kRecentKept)
        m_recent.pop_front();
    m_lastAccepted = now;
    if (m_stretch++ == 0)
        m_stretchBegan = now;

    switch (m_phase) {
    case Phase::Free:
        if (m_refusedAt > 0) {
            const double near = kNearRefused * m_refusedAt;
            m_perMinute =
                m_perMinute < near ? std::min(m_perMinute * kQuickStep, near) : m_perMinute + kSlowStep;
            m_perMinute = std::min(m_perMinute, m_chosenPerMinute);
        }
        return;
    case Phase::Probing:
        // The server took the probe: what it allows comes back bit by bit.
        m_phase = Phase::Measuring;
        return;
    case Phase::Measuring:
        return;
    case Phase::Escalating:
        // The window has ended; this message begins the next one.
        m_phase = Phase::Paced;
        m_windowBegan.reset();
        break;
    case Phase::Paced:
        break;
    }
    if (m_allowance->refill == Allowance::Refill::AtWindowEnd)
        CountInWindow(now);
    else
        RaiseSteadyRefill(now);
}

void Pacing::CountInWindow(Time now)
{
    if (!WindowOpen(now)) {
        // The window before has ended without a refusal; a raised count has held.
        if (m_windowBegan)
            ++m_windowsHeld;
        m_countBeforeRaise.reset();
        m_windowBegan = now;
        m_inWindow = 0;
        if (m_windowsHeld >= m_raiseAfter) {
            m_countBeforeRaise = m_allowance->count;
            m_allowance->count += std::max(1.0, std::round(m_allowance->count * kRaiseShare));
            m_windowsHeld = 0;
        }
    }
    ++m_inWindow;
}

void Pacing::RaiseSteadyRefill(Time now)
{
    if (now - m_heldSince < m_allowance->window * m_raiseAfter)
        return;
    const double raise = 1.0 + (m_searching ? kSearchRaiseShare : kRaiseShare);
    m_allowance->window = Time(std::llround(double(m_allowance->window.count()) / raise));
    m_heldSince = now;
}

Pacing::Time Pacing::Refused(Time now)
{
    if (!m_refusingSince)
        m_refusingSince = now;
    const int stretch = std::exchange(m_stretch, 0);
    switch (m_phase) {
    case Phase::Free:
        return stretch >= kLeastToLearn ? LearnFromFirstRefusal(now, stretch) : FallBack();
    case Phase::Probing:
        // Nothing came back since the refusal: the window ends before more goes.
        m_phase = Phase::Escalating;
        m_confirmed = true;
        return UntilWindowEnds(now, m_allowance->count);
    case Phase::Escalating: {
        // Still refused once the window should have ended: it is a longer one.
        const QList<Time>& windows = g_limits.windows;
        const auto longer = std::find_if(windows.begin(), windows.end(),
                                         [this](Time window) { return window > m_allowance->window; });
        if (longer == windows.end()) {
            m_allowance.reset();
            m_confirmed = false;
            m_phase = Phase::Free;
            return FallBack();
        }
        m_allowance->window = *longer;
        return UntilWindowEnds(now, m_allowance->count);
    }
    case Phase::Measuring:
        return MeasureSteadyRefill(now);
    case Phase::Paced:
        break;
    }
    m_confirmed = true;
    return m_allowance->refill == Allowance::Refill::AtWindowEnd ? LowerFixedWindow(now)
                                                                 : LowerSteadyRefill(now);
}

Pacing::Time Pacing::FallBack()
{
    m_refusedAt = m_perMinute;
    m_perMinute = std::max(m_perMinute / 2, std::min(kSlowestPerMinute, m_chosenPerMinute));
    const QList<Time>& waits = g_limits.waits;
    const qsizetype step = std::min<qsizetype>(m_refusalsInRow++, waits.size() - 1);
    return step >= 0 ? waits.at(step) : 0ms;
}

// The messages since the pace was last undisturbed, the first of them at
// m_stretchBegan, are what a window allows: of the common windows, the shortest that
// can hold them all. Whether the allowance comes back at its end or bit by bit, the
// probe tells.
Pacing::Time Pacing::LearnFromFirstRefusal(Time now, int stretch)
{
    const QList<Time>& windows = g_limits.windows;
    if (windows.isEmpty())
        return FallBack();
    const Time took = now - m_stretchBegan;
    const auto holding =
        std::find_if(windows.begin(), windows.end(), [took](Time window) { return window > took; });
    m_allowance = Allowance{.count = double(stretch),
                            .window = holding == windows.end() ? windows.last() : *holding,
                            .refill = Allowance::Refill::AtWindowEnd};
    m_windowBegan = m_stretchBegan;
    m_inWindow = stretch;
    m_windowsHeld = 0;
    m_countBeforeRaise.reset();
    m_raiseAfter = kFixedRaiseAfterWindows;
    m_firstRefusal = {.at = now, .accepted = m_accepted};
    m_refusalsInRow = 0;
    m_phase = Phase::Probing;
    return g_limits.probeAfter;
}

// Everything the server took since the first refusal came back bit by bit: that many
// over that time is its rate. The window is the time it takes to refill what it let
// through at first.
Pacing::Time Pacing::MeasureSteadyRefill(Time now)
{
    const double took = double(m_accepted - m_firstRefusal.accepted);
    const double elapsed = double(std::max<qint64>((now - m_firstRefusal.at).count(), 1));
    const double perMs = std::max(took - kMeasureAllowance, kMeasureAllowance) / elapsed;
    const double count = std::max(m_allowance->count, double(kLeastToLearn));
    m_allowance = Allowance{
        .count = count, .window = Time(std::llround(count / perMs)), .refill = Allowance::Refill::Steady};
    m_marks = {m_firstRefusal, {.at = now, .accepted = m_accepted}};
    m_provenPerMs = std::max(took - 1.0, 0.0) / elapsed;
    m_heldSince = now;
    m_raiseAfter = kSteadyRaiseAfterWindows;
    m_searching = true;
    m_confirmed = true;
    m_phase = Phase::Paced;
    return SpreadInterval();
}

// Refused although the window's count had held: back to the count before a raise,
// down to what this window took, or by a quarter when that says nothing; and the wait
// until the window that holds that many of the last messages has ended.
Pacing::Time Pacing::LowerFixedWindow(Time now)
{
    const int inWindow = WindowOpen(now) ? m_inWindow : 0;
    if (m_countBeforeRaise) {
        m_allowance->count = *m_countBeforeRaise;
        m_raiseAfter *= kFixedRaiseBackoff;
    } else if (inWindow >= 1 && inWindow < m_allowance->count) {
        m_allowance->count = inWindow;
    } else {
        m_allowance->count = std::max(1.0, std::floor(m_allowance->count * kLowerShare));
    }
    m_countBeforeRaise.reset();
    m_windowsHeld = 0;
    m_windowBegan.reset();
    return UntilWindowEnds(now, m_allowance->count);
}

// Between any two refusals of a steady refill the server took no more than its rate
// times the time between them, and one message: the highest rate that proves is the
// new one. Refused at a rate proven before, the limit itself has come down, and only
// what came after the last refusal counts.
Pacing::Time Pacing::LowerSteadyRefill(Time now)
{
    const double rate = m_allowance->count / double(m_allowance->window.count());
    const auto proven = [this, now](const Mark& mark) {
        const double elapsed = double(std::max<qint64>((now - mark.at).count(), 1));
        return std::max(double(m_accepted - mark.accepted) - 1.0, 0.0) / elapsed;
    };
    double perMs = 0;
    if (m_marks.isEmpty()) {
        perMs = rate * kLowerShare; // remembered, and wrong: nothing of this run to go by
    } else if (rate <= m_provenPerMs * (1.0 + kSameRate)) {
        m_marks = {m_marks.last()};
        perMs = proven(m_marks.last());
    } else {
        for (const Mark& mark : std::as_const(m_marks))
            perMs = std::max(perMs, proven(mark));
    }
    if (!(perMs > 0))
        perMs = rate * kLowerShare;
    m_marks.append({.at = now, .accepted = m_accepted});
    if (m_marks.size() > kMarksKept)
        m_marks.removeFirst();
    m_provenPerMs = perMs;
    m_allowance->window = Time(std::max<qint64>(std::llround(m_allowance->count / perMs), 1));
    m_heldSince = now;
    m_raiseAfter *= kSteadyRaiseBackoff;
    m_searching = false;
    return SpreadInterval();
}

Pacing::Time Pacing::UntilWindowEnds(Time now, double count) const
{
    const Time margin = WindowMargin(m_allowance->window);
    if (m_recent.empty())
        return m_allowance->window + margin;
    const std::size_t back = std::clamp<std::size_t>(std::size_t(std::max(count, 1.0)), 1, m_recent.size());
    const Time firstInWindow = m_recent[m_recent.size() - back];
    return std::max(firstInWindow + m_allowance->window + margin - now, 0ms);
}

bool Pacing::WindowOpen(Time now) const
{
    return m_windowBegan && now < *m_windowBegan + m_allowance->window;
}

Pacing::Time Pacing::SpreadInterval() const
{
    return Time(std::llround(double(m_allowance->window.count()) / std::max(m_allowance->count, 1.0)));
}

bool Pacing::GivenUp(Time now) const
{
    return m_refusingSince && now - *m_refusingSince >= g_limits.giveUpAfter;
}

std::optional<Allowance> Pacing::Learned() const
{
    return m_phase == Phase::Paced || m_phase == Phase::Escalating ? m_allowance : std::nullopt;
}

bool Pacing::Applies() const
{
    const std::optional<Allowance> learned = Learned();
    return learned && learned->PerMinute() < m_chosenPerMinute;
}

WindowUse Pacing::Use() const
{
    if (m_allowance && m_allowance->refill == Allowance::Refill::AtWindowEnd && m_windowBegan)
        return {.began = *m_windowBegan, .used = m_inWindow};
    return {.began = m_lastAccepted.value_or(0ms), .used = 0};
}
