#pragma once
// The pace of a run as the provider lets it go: never faster than the pace the user
// chose, and as close to what the provider allows as its refusals tell.
//
// A refusal of the sender says "not now"; it does not say what the provider's rule
// is. The rules met in practice: a pause (the server refuses for a while, once, and
// then takes everything again), a count per window (a fixed window, or a token
// bucket that refills bit by bit), and a count per connection (a new connection is
// welcome at once). After the first refusal of a run of messages the run asks the
// server again, each question ruling out a rule, before it settles on one:
//   - a probe shortly after the refusal, over a new connection. Taken, the limit was
//     the connection's, the refill is steady, or the pause was short: the run goes on
//     at its earlier pace, no connection carrying more than the refused one did. A
//     second refusal then measures the refill; a server that takes more than it took
//     before the refusal has paused, or limits its connections.
//   - refused, a probe two fifths into the window the first run of messages was
//     counted in. Taken, the server has paused or its window is shorter: the run goes
//     on at its earlier pace, and only a second refusal after no more than the first
//     run of messages makes it a window, of the time the server was closed at most.
//   - refused again, a window that count long (a minute; an hour when the server
//     still refuses once a minute is over), waited out to its end.
// The allowance found (an Allowance) is kept to, spread over the window; only a rest
// of the list that fits into what the window still allows goes at once. A refusal
// after the allowance held lowers it. Where nothing refuses the allowance climbs
// towards the chosen pace: a steady refill in growing steps, window after window; a
// fixed window, whose count is exact, goes at the chosen pace for a whole window now
// and then, and keeps what that window took. A remembered allowance is a starting
// guess: the first window of a run tries above it. A limit per connection, once
// believed, has each connection end after that many messages; now and then a
// connection tries beyond it. When nothing can be learned (the first message
// refused, a server that refuses every other one), the run waits longer each time;
// refused again before it took enough to learn from, it goes on at half its pace.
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

// The connection a message went over, as far as a limit per connection goes.
struct ConnectionUse
{
    int servedBefore = 0; // the messages it had carried before this one
    // The server ended a connection that had carried so many at MAIL FROM, and a new
    // one took the message.
    std::optional<int> endedAfter{};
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
        // The wait for a window's end goes at least this much beyond it.
        Time leastMargin = std::chrono::seconds(1);
    };
    // Test seam: other waits and windows while it lives.
    class LimitsOverride : public ScopedOverride<Limits>
    {
    public:
        explicit LimitsOverride(const Limits& limits);
    };

    // What the run believes of the server, for the status bar.
    enum class Belief {
        Nothing,       // nothing that changes the chosen pace
        Paused,        // it refused for a while and then took more than before
        Allowance,     // it allows Learned(), slower than the chosen pace
        PerConnection, // it takes MessagesPerConnection() over one connection
    };
    // What to do after a refusal.
    struct Retry
    {
        Time wait{0};
        bool newConnection = false; // the next try goes over a connection of its own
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
    // How many messages a connection carries at most; 0: as many as the session lets it.
    int MessagesPerConnection() const;
    // The limit per connection the run believes in, also while a connection tries
    // beyond it; 0: none.
    int ConnectionLimitBelieved() const;

    // The server took a message.
    void Accepted(Time now, const ConnectionUse& connection = {});
    // The server refused the sender for now.
    Retry Refused(Time now, const ConnectionUse& connection = {});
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
    Belief Believed() const;

private:
    // Fewer messages than this before a refusal teach nothing about a limit: a server
    // that refuses every other message, or one message now and then, is waited out.
    static constexpr int kLeastToLearn = 2;

    enum class Phase {
        Free,       // no allowance known: the chosen pace, or the fallback
        Probing,    // refused after a run of messages: is the refill steady, the limit the connection's?
        Measuring,  // the probe was taken: at the earlier pace until the next refusal
        Reopening,  // the probe was refused: has the server paused, or is it a window?
        Reopened,   // it had paused, or its window is short: at the earlier pace
        Escalating, // a window: waiting for its end, which may be a longer one's
        Paced,      // the allowance is known
    };
    // A refusal, with the messages taken before it.
    struct Mark
    {
        Time at;
        qint64 accepted;
    };
    // The messages accepted since the pace was last undisturbed.
    struct Stretch
    {
        int count = 0;
        Time began{0};
    };
    // A limit per connection: suspected after a refusal, believed once a connection
    // carried that many and the next one took more, tried beyond now and then.
    struct ConnectionLimit
    {
        enum class State { None, Suspected, Believed, Trying };
        State state = State::None;
        int most = 0;
        int takenSinceSuspected = 0;
        int connectionsKept = 0; // new connections since it was last tried
        int tryAfter = 0;        // connections before the next try beyond it
    };

    Time FallBack();
    Retry LearnFromFirstRefusal(Time now, const Stretch& stretch, const ConnectionUse& connection);
    Retry ProbeRefused(Time now);
    Time ReopeningRefused(Time now);
    Time EscalatingRefused(Time now);
    Time LearnShortWindow(Time now);
    Time MeasureSteadyRefill(Time now);
    Time LowerFixedWindow(Time now);
    Time LowerSteadyRefill(Time now);
    void SettleAsPause();
    // The wait until the window that holds the last `count` acceptances has ended.
    Time UntilWindowEnds(Time now, double count) const;
    Time WindowMargin(Time window) const;
    bool WindowOpen(Time now) const;
    bool TryingWindow(Time now) const { return m_tryingWindow && WindowOpen(now); }
    void CountInWindow(Time now);
    void EndWindow();
    void RaiseSteadyRefill(Time now);
    void CountSinceReopening();
    Time SpreadInterval() const;
    double ChosenIntervalMs() const { return 60000.0 / m_chosenPerMinute; }
    double FreeIntervalMs() const { return 60000.0 / m_perMinute; }

    // The limit per connection
    void ConnectionAccepted(const ConnectionUse& connection);
    void SuspectConnectionLimit(const ConnectionUse& connection);
    // A refusal where the limit per connection expects one: the next try goes at once.
    bool RefusedAtConnectionLimit(const ConnectionUse& connection);
    void BelieveConnectionLimit(int most);

    double m_chosenPerMinute;
    // While nothing is learned
    double m_perMinute;
    double m_refusedAt = 0; // the pace of the last refusal; 0 before any
    int m_refusalsInRow = 0;
    std::optional<Time> m_refusingSince;
    bool m_paused = false; // the last refusal was a pause
    // The last refusal taught nothing, and too few were taken since to learn from.
    bool m_fellBack = false;

    Phase m_phase = Phase::Free;
    std::optional<Allowance> m_allowance;
    bool m_confirmed = false;
    qint64 m_accepted = 0;
    std::deque<Time> m_recent; // the times of the last acceptances, oldest first
    std::optional<Time> m_lastAccepted;
    Stretch m_stretch;
    // The first refusal of the rule being found out, and what it ended.
    Mark m_firstRefusal{};
    Stretch m_firstStretch;
    // Since the server took a message again after the first refusal.
    int m_sinceReopened = 0;
    Time m_reopenedAt{0};
    // A fixed window: where it began, what it took; whether it goes at the chosen pace
    // to see whether the count has gone up, and whether the next one does.
    std::optional<Time> m_windowBegan;
    int m_inWindow = 0;
    int m_windowsHeld = 0;
    bool m_tryingWindow = false;
    bool m_tryNextWindow = false;
    // A steady refill: its refusals, the lowest rate they prove, the last change, and
    // the share of the next raise.
    QList<Mark> m_marks;
    double m_provenPerMs = 0;
    Time m_heldSince{0};
    double m_raiseShare = 0;
    double m_lastRaiseShare = 0; // of the last raise, while nothing refused since; 0: none
    // Windows that must hold before the next raise; more after each failed one.
    int m_raiseAfter = 1;
    ConnectionLimit m_connection;
};
