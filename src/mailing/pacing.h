#pragma once
// The pace of a run as the provider lets it go. It starts at the pace the user
// chose and never goes faster. When the server refuses the sender for now, the run
// waits, longer each time it is refused again without an acceptance in between,
// and goes on at half its pace; each accepted message then takes it a step back up:
// quickly to near the pace that was refused, slowly beyond it. So the run settles
// near what the provider allows, without anyone knowing the figure.

#include "text/scopedoverride.h"

#include <QElapsedTimer>
#include <QList>

#include <chrono>

class Pacing
{
public:
    struct Limits
    {
        // The waits after one refusal, two in a row, …; the last repeats.
        QList<std::chrono::milliseconds> waits{std::chrono::seconds(5),  std::chrono::seconds(15),
                                               std::chrono::seconds(30), std::chrono::minutes(1),
                                               std::chrono::minutes(2),  std::chrono::minutes(5),
                                               std::chrono::minutes(15)};
        // Refusals for this long without one acceptance end the run.
        std::chrono::milliseconds giveUpAfter = std::chrono::hours(2);
    };
    // Test seam: other waits while it lives.
    class LimitsOverride : public ScopedOverride<Limits>
    {
    public:
        explicit LimitsOverride(const Limits& limits);
    };

    // intervalMs: the time between two messages at the pace the user chose.
    explicit Pacing(int intervalMs = 100);

    // The time between two messages at the present pace.
    int IntervalMs() const;
    double PerMinute() const { return m_perMinute; }

    // The server took a message: a step back toward the chosen pace.
    void Accepted();
    // The server refused the sender for now: half the pace, and the wait before the
    // next try.
    std::chrono::milliseconds Refused();
    // Whether the refusals have gone on too long without one acceptance.
    bool GivenUp() const;

private:
    double m_chosenPerMinute;
    double m_perMinute;
    double m_refusedAt = 0; // the pace of the last refusal; 0 before any
    int m_refusalsInRow = 0;
    QElapsedTimer m_refusingSince; // monotonic: a clock set forward changes nothing
};
