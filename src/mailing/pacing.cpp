#include "mailing/pacing.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

Pacing::Limits g_limits;

// All the figures of the estimate.
//
// The wait for a window's end goes this much beyond it (a share of the window, and
// no less than the limits' least margin): the server's clock and the moment it
// counted a message are not quite ours.
constexpr double kWindowMarginShare = 0.01;
// Refused once more shortly after the first refusal, the server is asked again this
// share into the window that the messages before the refusal were counted in: a
// pause shorter than that costs no more than that, a window one refusal more. Asked
// only while at least half the wait for the window's end is still ahead: later, the
// answer saves too little to be worth a refusal.
constexpr double kReopenShare = 0.4;
// Between two refusals of a steady refill the server takes its rate times the time
// between them, give or take one message at either end; half a message less is the
// middle that errs to the slow side.
constexpr double kMeasureAllowance = 0.5;
// A steady refill's raise: this share more, and twice as much again after each raise
// that held, up to twice the rate. A steady rate measured from a handful of messages
// may be far too low: it starts at the larger share.
constexpr double kRaiseShare = 0.05;
constexpr double kSearchRaiseShare = 0.15;
constexpr double kMostRaiseShare = 1.0;
// A fixed window's count is seen exactly, so it is tried above rarely: after four
// windows without refusal, and after a try that failed only after twice as many. A
// steady refill's rate is a cautious estimate, raised after each of its windows
// without a refusal; after a refusal it is measured well, and the next raise waits
// eight times as long.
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
    // Remembered, the allowance is a guess: the first window of the run tries above it.
    if (remembered.refill == Allowance::Refill::AtWindowEnd) {
        m_windowBegan = use.began;
        m_inWindow = std::max(use.used, 0);
        m_raiseAfter = kFixedRaiseAfterWindows;
        m_tryNextWindow = true;
    } else {
        m_lastAccepted = use.began;
        m_raiseAfter = kSteadyRaiseAfterWindows;
        m_raiseShare = kSearchRaiseShare;
    }
}

int Pacing::IntervalMs(qint64 remaining, Time now) const
{
    switch (m_phase) {
    case Phase::Free:
    case Phase::Probing:
    case Phase::Measuring:
    case Phase::Reopening:
    case Phase::Reopened:
        // While the rule is being found out, at the pace before the refusal.
        return int(std::lround(FreeIntervalMs()));
    case Phase::Escalating:
    case Phase::Paced:
        break;
    }
    if (m_allowance->refill == Allowance::Refill::AtWindowEnd) {
        if (TryingWindow(now))
            return int(std::lround(ChosenIntervalMs()));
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
    if (!WindowOpen(now) || TryingWindow(now) || m_inWindow < m_allowance->count)
        return 0ms;
    return std::max(*m_windowBegan + m_allowance->window + WindowMargin(m_allowance->window) - now, 0ms);
}

void Pacing::Accepted(Time now, const ConnectionUse& connection)
{
    m_refusalsInRow = 0;
    m_refusingSince.reset();
    ++m_accepted;
    m_recent.push_back(now);
    if (m_recent.size() > kRecentKept)
        m_recent.pop_front();
    m_lastAccepted = now;
    if (m_stretch.count++ == 0)
        m_stretch.began = now;
    if (m_fellBack && m_stretch.count >= kLeastToLearn) {
        // Taken again at the earlier pace after a refusal that taught nothing: a pause.
        m_fellBack = false;
        m_paused = m_phase == Phase::Free;
    }
    ConnectionAccepted(connection);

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
    case Phase::Reopening:
        // The server takes messages again.
        m_phase = m_phase == Phase::Probing ? Phase::Measuring : Phase::Reopened;
        m_sinceReopened = 1;
        m_reopenedAt = now;
        return;
    case Phase::Measuring:
    case Phase::Reopened:
        CountSinceReopening();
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

// More than before the first refusal, and no second one: no window and no refill of
// that count. The server had paused, or its limit was the connection's.
void Pacing::CountSinceReopening()
{
    if (++m_sinceReopened <= m_firstStretch.count)
        return;
    if (m_connection.state == ConnectionLimit::State::Believed) {
        m_phase = Phase::Free;
        m_allowance.reset();
        return;
    }
    SettleAsPause();
}

void Pacing::SettleAsPause()
{
    m_paused = true;
    m_phase = Phase::Free;
    m_allowance.reset();
    m_confirmed = false;
}

void Pacing::CountInWindow(Time now)
{
    if (!WindowOpen(now)) {
        EndWindow();
        m_windowBegan = now;
        m_inWindow = 0;
        if (m_tryNextWindow || m_windowsHeld >= m_raiseAfter) {
            m_tryingWindow = true;
            m_tryNextWindow = false;
            m_windowsHeld = 0;
        }
    }
    ++m_inWindow;
}

// The window before has ended without a refusal. One that went at the chosen pace
// has shown that the count is at least what it took: higher, it may be higher still,
// and the next window goes at the chosen pace too.
void Pacing::EndWindow()
{
    if (!m_windowBegan)
        return;
    if (!m_tryingWindow) {
        ++m_windowsHeld;
        return;
    }
    m_tryingWindow = false;
    if (m_inWindow > m_allowance->count) {
        m_allowance->count = m_inWindow;
        m_tryNextWindow = true;
    }
}

// A raise has held once the time since would have drained a window's count at the
// rate it added; the next one is larger.
void Pacing::RaiseSteadyRefill(Time now)
{
    const double windows =
        m_lastRaiseShare > 0 ? (1.0 + m_lastRaiseShare) / m_lastRaiseShare : double(m_raiseAfter);
    if (double((now - m_heldSince).count()) < double(m_allowance->window.count()) * windows)
        return;
    const Time fastest(std::llround(m_allowance->count * ChosenIntervalMs()));
    const Time raised(std::llround(double(m_allowance->window.count()) / (1.0 + m_raiseShare)));
    if (raised < fastest) {
        m_lastRaiseShare = double(m_allowance->window.count()) / double(fastest.count()) - 1.0;
        m_allowance->window = fastest;
    } else {
        m_lastRaiseShare = m_raiseShare;
        m_allowance->window = raised;
    }
    m_raiseShare = std::min(m_raiseShare * 2, kMostRaiseShare);
    m_heldSince = now;
}

Pacing::Retry Pacing::Refused(Time now, const ConnectionUse& connection)
{
    if (!m_refusingSince)
        m_refusingSince = now;
    const Stretch stretch = std::exchange(m_stretch, Stretch{});
    if (RefusedAtConnectionLimit(connection)) {
        // Expected: the pace was not disturbed.
        m_stretch = stretch;
        return {.wait = 0ms, .newConnection = true};
    }
    m_paused = false;
    switch (m_phase) {
    case Phase::Free:
        if (stretch.count >= kLeastToLearn)
            return LearnFromFirstRefusal(now, stretch, connection);
        return {.wait = FallBack()};
    case Phase::Probing:
        return ProbeRefused(now);
    case Phase::Reopening:
        return {.wait = ReopeningRefused(now)};
    case Phase::Reopened:
        return {.wait = LearnShortWindow(now)};
    case Phase::Escalating:
        return {.wait = EscalatingRefused(now)};
    case Phase::Measuring:
        return {.wait = MeasureSteadyRefill(now)};
    case Phase::Paced:
        break;
    }
    m_confirmed = true;
    return {.wait = m_allowance->refill == Allowance::Refill::AtWindowEnd ? LowerFixedWindow(now)
                                                                          : LowerSteadyRefill(now)};
}

// Nothing to learn from: the server is asked again at the earlier pace after a wait,
// and only refused again before it took enough to learn from does the pace halve.
Pacing::Time Pacing::FallBack()
{
    if (m_fellBack) {
        m_refusedAt = m_perMinute;
        m_perMinute = std::max(m_perMinute / 2, std::min(kSlowestPerMinute, m_chosenPerMinute));
    }
    m_fellBack = true;
    const QList<Time>& waits = g_limits.waits;
    const qsizetype step = std::min<qsizetype>(m_refusalsInRow++, waits.size() - 1);
    return step >= 0 ? waits.at(step) : 0ms;
}

// The messages since the pace was last undisturbed are what a window allows, of the
// common windows the shortest that can hold them all, should it be a window. The
// probe tells more; it goes over a new connection, which a limit per connection lets
// through at once.
Pacing::Retry Pacing::LearnFromFirstRefusal(Time now, const Stretch& stretch, const ConnectionUse& connection)
{
    const QList<Time>& windows = g_limits.windows;
    if (windows.isEmpty())
        return {.wait = FallBack()};
    const Time took = now - stretch.began;
    const auto holding =
        std::find_if(windows.begin(), windows.end(), [took](Time window) { return window > took; });
    m_allowance = Allowance{.count = double(stretch.count),
                            .window = holding == windows.end() ? windows.last() : *holding,
                            .refill = Allowance::Refill::AtWindowEnd};
    m_windowBegan = stretch.began;
    m_inWindow = stretch.count;
    m_windowsHeld = 0;
    m_tryingWindow = false;
    m_tryNextWindow = false;
    m_raiseAfter = kFixedRaiseAfterWindows;
    m_firstRefusal = {.at = now, .accepted = m_accepted};
    m_firstStretch = stretch;
    m_refusalsInRow = 0;
    SuspectConnectionLimit(connection);
    m_phase = Phase::Probing;
    return {.wait = g_limits.probeAfter, .newConnection = connection.servedBefore > 0};
}

// Nothing came back since the refusal, over a new connection either: a window, or a
// pause. Asked again a share into the window, a pause shows as such.
Pacing::Retry Pacing::ProbeRefused(Time now)
{
    if (m_connection.state == ConnectionLimit::State::Suspected)
        m_connection = {};
    const Time windowEnds = UntilWindowEnds(now, m_allowance->count);
    const Time reopen =
        m_firstRefusal.at + Time(std::llround(double(m_allowance->window.count()) * kReopenShare)) - now;
    const Time reopenWait = std::max(reopen, g_limits.probeAfter);
    if (reopenWait * 2 <= windowEnds) {
        m_phase = Phase::Reopening;
        return {.wait = reopenWait};
    }
    m_phase = Phase::Escalating;
    m_confirmed = true;
    return {.wait = windowEnds};
}

// Still closed well into the window: a window, no pause. Its end is waited out.
Pacing::Time Pacing::ReopeningRefused(Time now)
{
    m_phase = Phase::Escalating;
    m_confirmed = true;
    return UntilWindowEnds(now, m_allowance->count);
}

// Still refused once the window should have ended: it is a longer one.
Pacing::Time Pacing::EscalatingRefused(Time now)
{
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

// Reopened after a while, the server refused again, having taken no more than before
// the first refusal: a window after all, shorter than the common ones. It is no
// longer than from the first message it counted to the reopening, and it allows what
// it took since.
Pacing::Time Pacing::LearnShortWindow(Time now)
{
    const int took = std::max(m_sinceReopened, 1);
    m_allowance = Allowance{.count = double(took),
                            .window = std::max(m_reopenedAt - m_firstStretch.began, 1ms),
                            .refill = Allowance::Refill::AtWindowEnd};
    m_windowBegan = m_reopenedAt;
    m_inWindow = took;
    m_windowsHeld = 0;
    m_raiseAfter = kFixedRaiseAfterWindows;
    m_confirmed = true;
    m_phase = Phase::Paced;
    return UntilWindowEnds(now, took);
}

// Everything the server took since the first refusal came back bit by bit: that many
// over that time is its rate. The window is the time it takes to refill what it let
// through at first.
Pacing::Time Pacing::MeasureSteadyRefill(Time now)
{
    if (m_connection.state == ConnectionLimit::State::Suspected)
        m_connection = {}; // refused although no connection carried more than the limit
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
    m_raiseShare = kSearchRaiseShare;
    m_lastRaiseShare = 0;
    m_confirmed = true;
    m_phase = Phase::Paced;
    return SpreadInterval();
}

// Refused although the window's count had held: down to what this window took, or by
// a quarter when that says nothing; and the wait until the window that holds that
// many of the last messages has ended. A window at the chosen pace that took more
// than known found the count; one that took no more says only that there is no more
// (the server's window may have begun before ours), and the next such window waits
// twice as long.
Pacing::Time Pacing::LowerFixedWindow(Time now)
{
    const int inWindow = WindowOpen(now) ? m_inWindow : 0;
    if (m_tryingWindow && inWindow >= 1) {
        if (inWindow > m_allowance->count)
            m_allowance->count = inWindow;
        else
            m_raiseAfter *= kFixedRaiseBackoff;
    } else if (inWindow >= 1 && inWindow < m_allowance->count) {
        m_allowance->count = inWindow;
    } else {
        m_allowance->count = std::max(1.0, std::floor(m_allowance->count * kLowerShare));
    }
    m_tryingWindow = false;
    m_tryNextWindow = false;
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
        // Remembered, and wrong: nothing of this run to go by but the rate before a raise.
        perMs = m_lastRaiseShare > 0 ? rate / (1.0 + m_lastRaiseShare) : rate * kLowerShare;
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
    m_raiseAfter = std::max(m_raiseAfter, kSteadyRaiseAfterWindows) * kSteadyRaiseBackoff;
    m_raiseShare = kRaiseShare;
    m_lastRaiseShare = 0;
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

Pacing::Time Pacing::WindowMargin(Time window) const
{
    const auto share = Time(std::llround(double(window.count()) * kWindowMarginShare));
    return std::max(g_limits.leastMargin, share);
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

Pacing::Belief Pacing::Believed() const
{
    if (Applies())
        return Belief::Allowance;
    if (ConnectionLimitBelieved() > 0)
        return Belief::PerConnection;
    return m_paused && m_perMinute >= m_chosenPerMinute ? Belief::Paused : Belief::Nothing;
}
