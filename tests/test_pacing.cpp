// The pace a run keeps at a provider's limit, on a clock of its own: the model
// against limiters as providers run them (a fixed window that begins with the first
// message after the last one, a token bucket, a window whose count changes, a pause,
// a limit per connection), each message taking 20 ms at the server. What the real run does against real
// servers is test_providerlimits' and test_postfix'; this is the arithmetic, quickly and exactly.

#include "mailing/pacing.h"
#include "testmain.h"

#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using Time = Pacing::Time;

namespace {

enum class Verdict {
    Taken,
    Refused,         // "451 4.7.1 …": the sender, for now
    ConnectionEnded, // "421 …" at MAIL FROM: the session takes the message over a new connection at once
};

class Limiter
{
public:
    virtual ~Limiter() = default;
    // What becomes of a message that arrives at now over a connection that carried `served` before it.
    virtual Verdict Take(Time now, int served) = 0;
};

// count messages per window; a window begins with the first message after the last
// one ended. After changeAfter messages (0: never) the count becomes laterCount.
class FixedWindow : public Limiter
{
public:
    FixedWindow(int count, Time window, int changeAfter = 0, int laterCount = 0)
        : m_count(count), m_window(window), m_changeAfter(changeAfter), m_laterCount(laterCount)
    {
    }
    Verdict Take(Time now, int) override
    {
        if (!m_began || now >= *m_began + m_window) {
            m_began = now;
            m_taken = 0;
        }
        const int count = m_changeAfter > 0 && m_accepted >= m_changeAfter ? m_laterCount : m_count;
        if (m_taken >= count)
            return Verdict::Refused;
        ++m_taken;
        ++m_accepted;
        return Verdict::Taken;
    }

private:
    int m_count;
    Time m_window;
    int m_changeAfter;
    int m_laterCount;
    std::optional<Time> m_began;
    int m_taken = 0;
    int m_accepted = 0;
};

// burst tokens at first, perMinute flowing back; a message takes one.
class TokenBucket : public Limiter
{
public:
    TokenBucket(double perMinute, int burst) : m_perMs(perMinute / 60000.0), m_burst(burst), m_tokens(burst)
    {
    }
    Verdict Take(Time now, int) override
    {
        m_tokens = std::min(double(m_burst), m_tokens + double((now - m_at).count()) * m_perMs);
        m_at = now;
        if (m_tokens < 1)
            return Verdict::Refused;
        m_tokens -= 1;
        return Verdict::Taken;
    }

private:
    double m_perMs;
    int m_burst;
    double m_tokens;
    Time m_at{0};
};

// A penalty box: after `after` messages nothing for `length`, once; then everything.
class Pause : public Limiter
{
public:
    Pause(int after, Time length) : m_after(after), m_length(length) {}
    Verdict Take(Time now, int) override
    {
        if (m_closedUntil && now < *m_closedUntil)
            return Verdict::Refused;
        if (++m_accepted == m_after)
            m_closedUntil = now + m_length;
        return Verdict::Taken;
    }

private:
    int m_after;
    Time m_length;
    int m_accepted = 0;
    std::optional<Time> m_closedUntil;
};

// most messages per connection; beyond them `beyond`, a new connection welcome at once.
class PerConnection : public Limiter
{
public:
    PerConnection(int most, Verdict beyond) : m_most(most), m_beyond(beyond) {}
    Verdict Take(Time, int served) override { return served >= m_most ? m_beyond : Verdict::Taken; }

private:
    int m_most;
    Verdict m_beyond;
};

struct Outcome
{
    Time took{0};
    int refusals = 0;
    Time shortestGap = Time::max(); // between two messages that went through
    int connections = 1;
};

// A run of `messages` at the chosen interval, as MailingRun drives its pace and its
// session: after a message that went through, the next one an interval after this
// one began (or once the window's allowance comes back); after a refusal, the wait;
// a new connection where the pace asks for one or no longer lets the open one go on.
Outcome Drive(Limiter& server, Pacing& pacing, int messages)
{
    constexpr Time kAtTheServer = 20ms;
    Outcome outcome;
    Time next{0};
    std::optional<Time> lastAccepted;
    int sent = 0;
    int served = 0; // by the connection open now
    const auto reconnect = [&] {
        served = 0;
        ++outcome.connections;
    };
    while (sent < messages && next < 24h) {
        const int most = pacing.MessagesPerConnection();
        if (most > 0 && served >= most)
            reconnect();
        const Time began = next;
        ConnectionUse connection{.servedBefore = served};
        Verdict verdict = server.Take(began, served);
        if (verdict == Verdict::ConnectionEnded) {
            ++outcome.refusals;
            connection = {.servedBefore = 0, .endedAfter = served};
            reconnect();
            verdict = server.Take(began, served);
        }
        const Time now = began + kAtTheServer;
        outcome.took = now;
        if (verdict != Verdict::Taken) {
            ++outcome.refusals;
            const Pacing::Retry retry = pacing.Refused(now, connection);
            if (retry.newConnection)
                reconnect();
            next = now + retry.wait;
            continue;
        }
        if (lastAccepted)
            outcome.shortestGap = std::min(outcome.shortestGap, began - *lastAccepted);
        lastAccepted = began;
        ++sent;
        ++served;
        pacing.Accepted(now, connection);
        const Time interval(pacing.IntervalMs(messages - sent, now));
        const Time hold = pacing.Hold(now);
        next = hold > interval ? now + hold : std::max(now, began + interval);
    }
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Pacing::Belief)

class TestPacing : public QObject
{
    Q_OBJECT
private slots:
    void learnsTheAllowance_data();
    void learnsTheAllowance();
    void neverFasterThanChosen();
    void fixedWindowIsTriedAtTheChosenPaceNowAndThen();
    void longPauseTakenForAWindowClimbsBack();
    void steadyRefillClimbsInGrowingSteps();
    void rememberedAllowanceAppliesFromTheStart();
    void connectionLimitIsTriedBeyondNowAndThen();
    void fallBackWhenNothingCanBeLearned();
    void waitsGrowUntilAnAcceptance();
    void givesUpOnlyAfterItsTime();
};

void TestPacing::learnsTheAllowance_data()
{
    QTest::addColumn<std::shared_ptr<Limiter>>("server");
    QTest::addColumn<int>("messages");
    QTest::addColumn<double>("idealSeconds"); // a client that knows the limit
    QTest::addColumn<double>("leastShare");   // of the allowance used
    QTest::addColumn<int>("mostRefusals");
    QTest::addColumn<Pacing::Belief>("belief");   // at the end
    QTest::addColumn<double>("learnedPerMinute"); // 0: not checked
    QTest::addColumn<int>("connections");         // 0: not checked
    using Belief = Pacing::Belief;
    const auto server = [](Limiter* limiter) { return std::shared_ptr<Limiter>(limiter); };
    // The ideal: a fixed window lets count go at once, then count more after each
    // window; a bucket its burst at once, then one per refill; a pause all but its
    // length. At "ungebremst", a message every 100 ms. A window costs three refusals in
    // its first minute: the limit, the probe of a steady refill, and the probe of a pause.
    QTest::newRow("fixed window, 20 a minute") << server(new FixedWindow(20, 1min)) << 40 << 60 + 19 * 0.1
                                               << 0.95 << 3 << Belief::Allowance << 20.0 << 0;
    QTest::newRow("fixed window, 30 a minute") << server(new FixedWindow(30, 1min)) << 100 << 180 + 9 * 0.1
                                               << 0.95 << 3 << Belief::Allowance << 30.0 << 0;
    // An hour: the minute's end is refused as well.
    QTest::newRow("fixed window, 100 an hour") << server(new FixedWindow(100, 1h)) << 250 << 7200 + 49 * 0.1
                                               << 0.95 << 4 << Belief::Allowance << 100.0 / 60 << 0;
    // A window shorter than a minute: closed at the first two tries, open at the
    // third, and refusing again after as many as before. Kept to as long as the server
    // was closed at most: from its first message to the third try, 25 s for its 20.
    QTest::newRow("fixed window, 10 per 20 s") << server(new FixedWindow(10, 20s)) << 100 << 180 + 9 * 0.1
                                               << 0.7 << 4 << Belief::Allowance << 10 * 60 / 25.02 << 0;
    QTest::newRow("token bucket, 120 a minute, 5 at once")
        << server(new TokenBucket(120, 5)) << 100 << 95 / 2.0 << 0.9 << 3 << Belief::Allowance << 0.0 << 0;
    QTest::newRow("token bucket, 60 a minute, 5 at once")
        << server(new TokenBucket(60, 5)) << 100 << 95.0 << 0.85 << 3 << Belief::Allowance << 0.0 << 0;
    // 30 in the first window, 15 in the second before the count falls to 20, then
    // 20 a window: the 90th goes in the fourth window.
    QTest::newRow("fixed window falling from 30 to 20 a minute")
        << server(new FixedWindow(30, 1min, 45, 20)) << 90 << 180 + 4 * 0.1 << 0.9 << 4 << Belief::Allowance
        << 20.0 << 0;
    QTest::newRow("fixed window halving from 20 to 10 a minute")
        << server(new FixedWindow(20, 1min, 30, 10)) << 60 << 240 + 9 * 0.1 << 0.9 << 4 << Belief::Allowance
        << 10.0 << 0;
    // Ten, a pause of 20 s, thirty: asked again 24 s after the refusal, the server
    // takes more than the ten, and the rest goes at once.
    QTest::newRow("a pause of 20 s after 10")
        << server(new Pause(10, 20s)) << 40 << 0.9 + 20 + 2.9 << 0.8 << 2 << Belief::Paused << 0.0 << 2;
    // A new connection every ten: at once where the server ends the connection, after
    // the probe's wait where it refuses the sender on it.
    QTest::newRow("10 a connection, then 421")
        << server(new PerConnection(10, Verdict::ConnectionEnded)) << 100 << 9.9 << 0.99 << 1
        << Belief::PerConnection << 0.0 << 10;
    QTest::newRow("10 a connection, then 451") << server(new PerConnection(10, Verdict::Refused)) << 100
                                               << 9.9 << 0.8 << 1 << Belief::PerConnection << 0.0 << 10;
}

// Every shape at "ungebremst": near the allowance, with few refusals, and the shape
// believed in at the end.
void TestPacing::learnsTheAllowance()
{
    QFETCH(std::shared_ptr<Limiter>, server);
    QFETCH(int, messages);
    QFETCH(double, idealSeconds);
    QFETCH(double, leastShare);
    QFETCH(int, mostRefusals);
    QFETCH(Pacing::Belief, belief);
    QFETCH(double, learnedPerMinute);
    QFETCH(int, connections);
    Pacing pacing(100);
    const Outcome outcome = Drive(*server, pacing, messages);
    const double share = idealSeconds / (double(outcome.took.count()) / 1000.0);
    QVERIFY2(share >= leastShare && share <= 1.01,
             qPrintable(QStringLiteral("share %1 in %2 ms").arg(share).arg(outcome.took.count())));
    QVERIFY2(outcome.refusals <= mostRefusals, qPrintable(QString::number(outcome.refusals)));
    QCOMPARE(pacing.Believed(), belief);
    QCOMPARE(pacing.Learned().has_value(), belief == Pacing::Belief::Allowance);
    if (learnedPerMinute > 0)
        QCOMPARE(pacing.Learned()->PerMinute(), learnedPerMinute);
    if (connections > 0)
        QCOMPARE(outcome.connections, connections);
    QVERIFY(outcome.shortestGap >= 100ms);
}

// A pace chosen below what the server allows is kept, and nothing is learned.
void TestPacing::neverFasterThanChosen()
{
    FixedWindow server(30, 1min);
    Pacing pacing(3000); // 20 a minute
    const Outcome outcome = Drive(server, pacing, 60);
    QCOMPARE(outcome.refusals, 0);
    QVERIFY(outcome.shortestGap >= 3000ms);
    QVERIFY(!pacing.Learned());
    QVERIFY(!pacing.Applies());
    QCOMPARE(pacing.Believed(), Pacing::Belief::Nothing);

    // Learned from a faster choice, the allowance applies only while it is the slower pace.
    FixedWindow limited(20, 1min);
    Pacing fast(100);
    Drive(limited, fast, 40);
    QVERIFY(fast.Applies());
    const Allowance learned = *fast.Learned();
    QVERIFY(!Pacing(6000, learned, {}).Applies()); // 10 a minute
    QCOMPARE(Pacing(6000, learned, {}).IntervalMs(100, 0ms), 6000);
}

// After four windows that held, a window goes at the chosen pace: at the known count
// it costs one refusal, and the next such window waits twice as long. A count that has
// gone up is found in that one window.
void TestPacing::fixedWindowIsTriedAtTheChosenPaceNowAndThen()
{
    FixedWindow server(20, 1min);
    Pacing pacing(100);
    const Outcome outcome = Drive(server, pacing, 20 * 12);
    // The first window: the limit and its two probes; then one refused try after four
    // windows, and none in the eight windows after it.
    QCOMPARE(outcome.refusals, 4);
    QCOMPARE(pacing.Learned()->count, 20.0);

    // A limit that went up since it was remembered: the first window tries above it.
    FixedWindow raised(30, 1min);
    Pacing following(100, Allowance{.count = 20, .window = 1min}, {.began = -2min, .used = 20});
    const Outcome found = Drive(raised, following, 30 * 4);
    QCOMPARE(found.refusals, 1);
    QCOMPARE(following.Learned()->count, 30.0);
    QVERIFY(following.Confirmed());
    const double share = (180 + 29 * 0.1) / (double(found.took.count()) / 1000.0);
    QVERIFY2(share >= 0.95, qPrintable(QString::number(share)));
}

// A pause longer than the probe into the window looks like a window of what went
// before it. A few windows later a window at the chosen pace finds no limit, and the
// run goes at the chosen pace from then on.
void TestPacing::longPauseTakenForAWindowClimbsBack()
{
    Pause server(10, 40s);
    Pacing pacing(100);
    const Outcome outcome = Drive(server, pacing, 500);
    QCOMPARE(outcome.refusals, 3);
    // Ten in each of the first five minutes, the rest at the chosen pace.
    QVERIFY2(outcome.took < 5min + 450 * 100ms + 20s, qPrintable(QString::number(outcome.took.count())));
}

// Where nothing refuses, a steady refill climbs in growing steps: a bucket whose
// rate went up fourfold since it was measured is followed within a few of its
// windows, each raise held long enough to have used up a bucket of its count.
void TestPacing::steadyRefillClimbsInGrowingSteps()
{
    const Allowance measured{.count = 5, .window = 5s, .refill = Allowance::Refill::Steady}; // 60 a minute
    TokenBucket faster(240, 5);
    Pacing pacing(100, measured, {.began = -5s});
    const Outcome outcome = Drive(faster, pacing, 600);
    QVERIFY2(outcome.refusals <= 2, qPrintable(QString::number(outcome.refusals)));
    QVERIFY2(pacing.Learned()->PerMinute() >= 200,
             qPrintable(QString::number(pacing.Learned()->PerMinute())));
    // Bounded by 600 at the old rate (10 min), far beyond the new one's 2.5 min.
    QVERIFY2(outcome.took < 5min, qPrintable(QString::number(outcome.took.count())));
}

void TestPacing::rememberedAllowanceAppliesFromTheStart()
{
    const Allowance twenty{.count = 20, .window = 1min};
    // The last window of the run before took all 20, 10 s before this one began: the
    // first message waits for its end and a margin.
    Pacing used(100, twenty, {.began = -10s, .used = 20});
    QCOMPARE(used.Hold(0ms), 51s);
    QCOMPARE(used.IntervalMs(100, 0ms), 3000);
    // It took 5: 15 more may go at once when no more are left.
    Pacing partly(100, twenty, {.began = -10s, .used = 5});
    QCOMPARE(partly.Hold(0ms), 0ms);
    QCOMPARE(partly.IntervalMs(15, 0ms), 100);
    QCOMPARE(partly.IntervalMs(16, 0ms), 3000);
    // A window long over.
    Pacing fresh(100, twenty, {.began = -2min, .used = 20});
    QCOMPARE(fresh.Hold(0ms), 0ms);
    QCOMPARE(fresh.IntervalMs(20, 0ms), 100);

    // A steady refill: the interval after the last message of the run before. Once a
    // window has held, it tries a little faster: against the same bucket that costs a
    // refusal at most.
    Pacing steady(100, Allowance{.count = 5, .window = 2500ms, .refill = Allowance::Refill::Steady},
                  {.began = -200ms});
    QCOMPARE(steady.Hold(0ms), 300ms);
    QCOMPARE(steady.IntervalMs(1, 0ms), 500);
    TokenBucket bucket(120, 5);
    const Outcome outcome = Drive(bucket, steady, 40);
    QVERIFY2(outcome.refusals <= 1, qPrintable(QString::number(outcome.refusals)));

    // Nothing usable remembered: as if nothing were.
    QVERIFY(!Pacing(100, Allowance{.count = 0, .window = 1min}, {}).Learned());
    QVERIFY(!Pacing(100, Allowance{.count = 20, .window = 0ms}, {}).Learned());
}

// A server that ended one connection after three messages, once: the run believes a
// limit of three, and after ten connections one goes beyond it, without refusal, and
// the limit is gone. A real limit refuses that connection, costs no wait, and the next
// try waits twice as long.
void TestPacing::connectionLimitIsTriedBeyondNowAndThen()
{
    Pacing pacing(100);
    pacing.Accepted(0ms);
    pacing.Accepted(100ms, {.servedBefore = 1});
    pacing.Accepted(200ms, {.servedBefore = 0, .endedAfter = 2});
    QCOMPARE(pacing.MessagesPerConnection(), 2);
    QCOMPARE(pacing.Believed(), Pacing::Belief::PerConnection);
    Time now = 300ms;
    int served = 1;
    int connections = 0;
    while (pacing.MessagesPerConnection() > 0 && connections < 20) {
        if (served >= pacing.MessagesPerConnection()) {
            served = 0;
            ++connections;
        }
        pacing.Accepted(now += 100ms, {.servedBefore = served++});
    }
    QCOMPARE(connections, 10);
    pacing.Accepted(now += 100ms, {.servedBefore = served++});
    QCOMPARE(pacing.ConnectionLimitBelieved(), 2); // tried beyond, not yet past it
    pacing.Accepted(now += 100ms, {.servedBefore = served++});
    QCOMPARE(pacing.ConnectionLimitBelieved(), 0);
    QCOMPARE(pacing.Believed(), Pacing::Belief::Nothing);

    PerConnection limited(10, Verdict::Refused);
    Pacing kept(100);
    const Outcome outcome = Drive(limited, kept, 10 * 30);
    // The first refusal, and one of the try after ten connections; the next after twenty.
    QCOMPARE(outcome.refusals, 2);
    QCOMPARE(kept.ConnectionLimitBelieved(), 10);
    QVERIFY2(outcome.took < 300 * 100ms + 3s, qPrintable(QString::number(outcome.took.count())));
}

// The first message refused, or a server that refuses every other one: no limit to
// learn. After the wait the server is asked at the earlier pace; a greylisting-like
// delay costs no more than the wait. Refused again before two went through, the pace
// halves, comes back quickly to near the pace that was refused and slowly beyond it,
// never faster than chosen.
void TestPacing::fallBackWhenNothingCanBeLearned()
{
    Pacing delayed(100);
    QVERIFY(delayed.Refused(0ms).wait > 0ms);
    delayed.Accepted(5s);
    QCOMPARE(delayed.Believed(), Pacing::Belief::Nothing);
    delayed.Accepted(5100ms);
    QCOMPARE(delayed.PerMinute(), 600.0);
    QCOMPARE(delayed.Believed(), Pacing::Belief::Paused);

    Pacing pacing(100); // 600 a minute
    QCOMPARE(pacing.IntervalMs(100, 0ms), 100);
    pacing.Accepted(0ms);
    QCOMPARE(pacing.IntervalMs(100, 0ms), 100);
    QCOMPARE(pacing.Refused(100ms).newConnection, false);
    QCOMPARE(pacing.PerMinute(), 600.0);
    pacing.Accepted(150ms);
    pacing.Refused(160ms);
    QCOMPARE(pacing.PerMinute(), 300.0);
    int steps = 0;
    while (pacing.PerMinute() < 420.0 && steps < 100) {
        pacing.Accepted(Time(200 + steps));
        ++steps;
    }
    QCOMPARE(steps, 34);                 // 1 % a message
    QCOMPARE(pacing.PerMinute(), 420.0); // seven tenths of the refused 600, and no more yet
    pacing.Accepted(1s);
    QCOMPARE(pacing.PerMinute(), 420.15);
    for (int i = 0; i < 10000; ++i)
        pacing.Accepted(2s);
    QCOMPARE(pacing.PerMinute(), 600.0);
    QVERIFY(!pacing.Learned());

    Pacing slow(60000); // 1 a minute
    for (int i = 0; i < 20; ++i)
        slow.Refused(Time(i));
    QVERIFY(slow.PerMinute() > 0);
    QVERIFY(slow.IntervalMs(1, 0ms) > 0);

    // Refused every other message, all the way.
    const Pacing::LimitsOverride waits({.waits = {20ms}, .giveUpAfter = 2h});
    Pacing alternating(100);
    Time now{0};
    for (int i = 0; i < 20; ++i) {
        now += alternating.Refused(now).wait;
        alternating.Accepted(now);
        now += Time(alternating.IntervalMs(100, now));
    }
    QVERIFY(!alternating.Learned());
}

void TestPacing::waitsGrowUntilAnAcceptance()
{
    const Pacing::LimitsOverride limits({.waits = {1ms, 2ms, 3ms}, .giveUpAfter = 1h});
    Pacing pacing;
    QCOMPARE(pacing.Refused(0ms).wait, 1ms);
    QCOMPARE(pacing.Refused(1ms).wait, 2ms);
    QCOMPARE(pacing.Refused(3ms).wait, 3ms);
    QCOMPARE(pacing.Refused(6ms).wait, 3ms); // the last one repeats
    pacing.Accepted(9ms);
    QCOMPARE(pacing.Refused(10ms).wait, 1ms);
}

void TestPacing::givesUpOnlyAfterItsTime()
{
    const Pacing::LimitsOverride limits({.waits = {1ms}, .giveUpAfter = 50ms});
    Pacing pacing;
    QVERIFY(!pacing.GivenUp(0ms));
    pacing.Refused(10ms);
    QVERIFY(!pacing.GivenUp(59ms));
    QVERIFY(pacing.GivenUp(60ms));
    pacing.Accepted(61ms); // one acceptance starts the count anew
    QVERIFY(!pacing.GivenUp(200ms));
    pacing.Refused(300ms);
    QVERIFY(!pacing.GivenUp(300ms));
}

QUORVEL_TEST_MAIN(TestPacing)
#include "test_pacing.moc"
