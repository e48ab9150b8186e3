#pragma once
// The pace of a run as the provider lets it go: never faster than the pace the user
// chose, and as close to what the provider allows as its refusals tell.
//
// A provider's limit is read as "count messages per window" (an Allowance). At the
// first refusal of the sender the run knows how many messages went through since the
// pace was last undisturbed, and when the first of them went: that many per window
// (a minute; an hour when the server still refuses once a minute is over). Whether
// the allowance comes back at once at the window's end (a fixed window) or bit by
// bit (a token bucket) shows in one probe shortly after the refusal: a fixed window
// is waited out to its end, plus a margin; a steady refill is measured from what the
// server takes between two refusals, and then the window is the time the server
// takes to refill the count. Either way the run then sends at that rate, spread over
// the window; only a rest of the list that fits into what the window still allows
// goes at once. A refusal after the allowance held lowers it, and a long run without
// one raises it slowly, by at most one probing refusal per window. When nothing can
// be learned (the first message refused, a server that refuses every other one), the
// run waits longer each time and goes on at half its pace, as before.
//
// Times are those of the run's monotonic clock, in milliseconds since it began: a
// clock set forward changes nothing.

#include "text/scopedoverride.h"

#include <QList>

#include <chrono>
#include <deque>
#include <optional>

// What a provider lets through: count messages per window.
struct Allowance
{
    enum class Refill {
        AtWindowEnd, // all at once when the window is over (a fixed window)
        Steady,      // bit by bit (a token bucket); window: the time to refill count
    };
    double count = 0;
    std::chrono::milliseconds window{0};
    Refill refill = Refill::AtWindowEnd;

    double PerMinute() const;
    bool operator==(const Allowance&) const = default;
};

// How much of the last window an allowance was used in: a fixed window that began
// at `began` and has taken `used` messages; for a steady refill, the last message.
struct WindowUse
{
    std::chrono::milliseconds began{0};
    int used = 0;
};

class Pacing
{
public:
    using Time = std::chrono::milliseconds;

    // A remembered allowance is forgotten this long after it was learned.
    static constexpr std::chrono::hours kRememberedFor{24 * 7};

    struct Limits
    {
        // The waits after one refusal that teaches nothing, two in a row, …; the last repeats.
        QList<Time> waits{std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30),
                          std::chrono::minutes(1), std::chrono::minutes(2),  std::chrono::minutes(5),
                          std::chrono::minutes(15)};
        // Refusals for this long without one acceptance end the run.
        Time giveUpAfter = std::chrono::hours(2);
        // The windows providers count in, shortest first.
        QList<Time> windows{std::chrono::minutes(1), std::chrono::hours(1)};
        // How long after the first refusal the probe goes, to see whether the server
        // takes messages again bit by bit.
        Time probeAfter = std::chrono::seconds(2);
    };
    // Test seam: other waits and windows while it lives.
    class LimitsOverride : public ScopedOverride<Limits>
    {
    public:
        explicit LimitsOverride(const Limits& limits);
    };

    // intervalMs: the time between two messages at the pace the user chose.
    explicit Pacing(int intervalMs = 100);
    // Starts at an allowance remembered from an earlier run, whose last window was
    // used as use says (use.began on this run's clock, before its start).
    Pacing(int intervalMs, const Allowance& remembered, const WindowUse& use);

    // The time between two messages now, with `remaining` messages still to go.
    int IntervalMs(qint64 remaining, Time now) const;
    // How long the next message has to wait because the window's allowance is used up.
    Time Hold(Time now) const;

    // The server took a message.
    void Accepted(Time now);
    // The server refused the sender for now: the wait before the next try.
    Time Refused(Time now);
    // Whether the refusals have gone on too long without one acceptance.
    bool GivenUp(Time now) const;

    // The allowance the run keeps to, once known, and whether it keeps the run
    // slower than the pace the user chose.
    std::optional<Allowance> Learned() const;
    bool Applies() const;
    // Whether the allowance rests on a refusal of this run (not just on memory).
    bool Confirmed() const { return m_confirmed; }
    WindowUse Use() const;
    // The pace in messages per minute while nothing is learned.
    double PerMinute() const { return m_perMinute; }

private:
    enum class Phase {
        Free,       // no allowance known: the chosen pace, or the fallback
        Probing,    // refused after a run of messages: is the refill steady?
        Measuring,  // it is: at the chosen pace until the next refusal
        Escalating, // it is not: waiting for the window to end, which may be a longer one
        Paced,      // the allowance is known
    };
    // A refusal of a steady refill, with the messages taken before it.
    struct Mark
    {
        Time at;
        qint64 accepted;
    };

    Time FallBack();
    Time LearnFromFirstRefusal(Time now, int stretch);
    Time MeasureSteadyRefill(Time now);
    Time LowerFixedWindow(Time now);
    Time LowerSteadyRefill(Time now);
    // The wait until the window that holds the last `count` acceptances has ended.
    Time UntilWindowEnds(Time now, double count) const;
    bool WindowOpen(Time now) const;
    void CountInWindow(Time now);
    void RaiseSteadyRefill(Time now);
    Time SpreadInterval() const;
    double ChosenIntervalMs() const { return 60000.0 / m_chosenPerMinute; }

    double m_chosenPerMinute;
    // While nothing is learned
    double m_perMinute;
    double m_refusedAt = 0; // the pace of the last refusal; 0 before any
    int m_refusalsInRow = 0;
    std::optional<Time> m_refusingSince;

    Phase m_phase = Phase::Free;
    std::optional<Allowance> m_allowance;
    bool m_confirmed = false;
    qint64 m_accepted = 0;
    std::deque<Time> m_recent; // the times of the last acceptances, oldest first
    std::optional<Time> m_lastAccepted;
    // Accepted since the pace was last undisturbed (since the start or the last wait).
    int m_stretch = 0;
    Time m_stretchBegan{0};
    Mark m_firstRefusal{};
    // A fixed window: where it began, what it took, and whether its count was raised.
    std::optional<Time> m_windowBegan;
    int m_inWindow = 0;
    int m_windowsHeld = 0;
    std::optional<double> m_countBeforeRaise; // set while a raised count is on trial
    // A steady refill: its refusals, the lowest rate they prove, and the last change.
    QList<Mark> m_marks;
    double m_provenPerMs = 0;
    Time m_heldSince{0};
    bool m_searching = false; // raised quickly until the first refusal at the measured rate
    // Windows that must hold before the next raise; more after each failed one.
    int m_raiseAfter = 1;
};
