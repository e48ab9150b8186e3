// The pace a run keeps at a provider's limit, on a clock of its own: the model
// against limiters as providers run them (a fixed window that begins with the first
// message after the last one, a token bucket, a window whose count changes), each
// message taking 20 ms at the server. What the real run does against real servers is
// test_providerlimits' and test_postfix'; this is the arithmetic, quickly and exactly.

#include "mailing/pacing.h"
#include "testmain.h"

#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using Time = Pacing::Time;

namespace {

class Limiter
{
public:
    virtual ~Limiter() = default;
    // Whether a message that arrives at now goes through.
    virtual bool Take(Time now) = 0;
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
    bool Take(Time now) override
    {
        if (!m_began || now >= *m_began + m_window) {
            m_began = now;
            m_taken = 0;
        }
        const int count = m_changeAfter > 0 && m_accepted >= m_changeAfter ? m_laterCount : m_count;
        if (m_taken >= count)
            return false;
        ++m_taken;
        ++m_accepted;
        return true;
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
    bool Take(Time now) override
    {
        m_tokens = std::min(double(m_burst), m_tokens + double((now - m_at).count()) * m_perMs);
        m_at = now;
        if (m_tokens < 1)
            return false;
        m_tokens -= 1;
        return true;
    }

private:
    double m_perMs;
    int m_burst;
    double m_tokens;
    Time m_at{0};
};

struct Outcome
{
    Time took{0};
    int refusals = 0;
    Time shortestGap = Time::max(); // between two messages that went through
};

// A run of `messages` at the chosen interval, as MailingRun drives its pace: after a
// message that went through, the next one an interval after this one began (or once
// the window's allowance comes back); after a refusal, the wait.
Outcome Drive(Limiter& server, Pacing& pacing, int messages)
{
    constexpr Time kAtTheServer = 20ms;
    Outcome outcome;
    Time next{0};
    std::optional<Time> lastAccepted;
    int sent = 0;
    while (sent < messages && next < 24h) {
        const Time began = next;
        const bool accepted = server.Take(began);
        const Time now = began + kAtTheServer;
        outcome.took = now;
        if (!accepted) {
            ++outcome.refusals;
            next = now + pacing.Refused(now);
            continue;
        }
        if (lastAccepted)
            outcome.shortestGap = std::min(outcome.shortestGap, began - *lastAccepted);
        lastAccepted = began;
        ++sent;
        pacing.Accepted(now);
        const Time interval(pacing.IntervalMs(messages - sent, now));
        const Time hold = pacing.Hold(now);
        next = hold > interval ? now + hold : std::max(now, began + interval);
    }
    return outcome;
}

} // namespace

class TestPacing : public QObject
{
    Q_OBJECT
private slots:
    void learnsTheAllowance_data();
    void learnsTheAllowance();
    void neverFasterThanChosen();
    void raisesSlowlyAndOnlyOnePerWindowIsRefused();
    void rememberedAllowanceAppliesFromTheStart();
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
    QTest::addColumn<double>("learnedPerMinute"); // 0: not checked
    // The ideal: a fixed window lets count go at once, then count more after each
    // window; a bucket its burst at once, then one per refill. At "ungebremst", a
    // message every 100 ms.
    QTest::newRow("fixed window, 20 a minute")
        << std::shared_ptr<Limiter>(new FixedWindow(20, 1min)) << 40 << 60 + 19 * 0.1 << 0.95 << 2 << 20.0;
    QTest::newRow("fixed window, 30 a minute")
        << std::shared_ptr<Limiter>(new FixedWindow(30, 1min)) << 100 << 180 + 9 * 0.1 << 0.95 << 2 << 30.0;
    QTest::newRow("fixed window, 100 an hour") << std::shared_ptr<Limiter>(new FixedWindow(100, 1h)) << 250
                                               << 7200 + 49 * 0.1 << 0.95 << 3 << 100.0 / 60;
    QTest::newRow("token bucket, 120 a minute, 5 at once")
        << std::shared_ptr<Limiter>(new TokenBucket(120, 5)) << 100 << 95 / 2.0 << 0.9 << 3 << 0.0;
    QTest::newRow("token bucket, 60 a minute, 5 at once")
        << std::shared_ptr<Limiter>(new TokenBucket(60, 5)) << 100 << 95.0 << 0.85 << 3 << 0.0;
    // 30 in the first window, 15 in the second before the count falls to 20, then
    // 20 a window: the 90th goes in the fourth window.
    QTest::newRow("fixed window falling from 30 to 20 a minute")
        << std::shared_ptr<Limiter>(new FixedWindow(30, 1min, 45, 20)) << 90 << 180 + 4 * 0.1 << 0.9 << 4
        << 20.0;
}

// Every shape at "ungebremst": near the allowance, with few refusals.
void TestPacing::learnsTheAllowance()
{
    QFETCH(std::shared_ptr<Limiter>, server);
    QFETCH(int, messages);
    QFETCH(double, idealSeconds);
    QFETCH(double, leastShare);
    QFETCH(int, mostRefusals);
    QFETCH(double, learnedPerMinute);
    Pacing pacing(100);
    const Outcome outcome = Drive(*server, pacing, messages);
    const double share = idealSeconds / (double(outcome.took.count()) / 1000.0);
    QVERIFY2(share >= leastShare && share <= 1.01,
             qPrintable(QStringLiteral("share %1 in %2 ms").arg(share).arg(outcome.took.count())));
    QVERIFY2(outcome.refusals <= mostRefusals, qPrintable(QString::number(outcome.refusals)));
    QVERIFY(pacing.Learned().has_value());
    if (learnedPerMinute > 0)
        QCOMPARE(pacing.Learned()->PerMinute(), learnedPerMinute);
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

    // Learned from a faster choice, the allowance applies only while it is the slower pace.
    FixedWindow limited(20, 1min);
    Pacing fast(100);
    Drive(limited, fast, 40);
    QVERIFY(fast.Applies());
    const Allowance learned = *fast.Learned();
    QVERIFY(!Pacing(6000, learned, {}).Applies()); // 10 a minute
    QCOMPARE(Pacing(6000, learned, {}).IntervalMs(100, 0ms), 6000);
}

// After four windows that held, one more message a window; the window that refuses
// it costs one refusal and sets the count back, and the next raise waits twice as long.
void TestPacing::raisesSlowlyAndOnlyOnePerWindowIsRefused()
{
    FixedWindow server(20, 1min);
    Pacing pacing(100);
    const Outcome outcome = Drive(server, pacing, 20 * 12);
    // The first window: the limit and the probe; then one refused raise after four
    // windows, and none in the eight windows after it.
    QCOMPARE(outcome.refusals, 3);
    QCOMPARE(pacing.Learned()->count, 20.0);

    // A server whose limit went up is followed, slowly.
    FixedWindow raised(30, 1min);
    Pacing following(100, Allowance{.count = 20, .window = 1min}, {});
    Drive(raised, following, 20 * 8);
    QCOMPARE(following.Learned()->count, 21.0);
    QVERIFY(!following.Confirmed());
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

    // A steady refill: the interval after the last message of the run before.
    Pacing steady(100, Allowance{.count = 5, .window = 2500ms, .refill = Allowance::Refill::Steady},
                  {.began = -200ms});
    QCOMPARE(steady.Hold(0ms), 300ms);
    QCOMPARE(steady.IntervalMs(1, 0ms), 500);
    TokenBucket bucket(120, 5);
    const Outcome outcome = Drive(bucket, steady, 40);
    QCOMPARE(outcome.refusals, 0);

    // Nothing usable remembered: as if nothing were.
    QVERIFY(!Pacing(100, Allowance{.count = 0, .window = 1min}, {}).Learned());
    QVERIFY(!Pacing(100, Allowance{.count = 20, .window = 0ms}, {}).Learned());
}

// The first message refused, or a server that refuses every other one: no limit to
// learn. The pace halves, comes back quickly to near the pace that was refused and
// slowly beyond it, never faster than chosen.
void TestPacing::fallBackWhenNothingCanBeLearned()
{
    Pacing pacing(100); // 600 a minute
    QCOMPARE(pacing.IntervalMs(100, 0ms), 100);
    pacing.Accepted(0ms);
    QCOMPARE(pacing.IntervalMs(100, 0ms), 100);
    pacing.Refused(100ms);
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
        now += alternating.Refused(now);
        alternating.Accepted(now);
        now += Time(alternating.IntervalMs(100, now));
    }
    QVERIFY(!alternating.Learned());
}

void TestPacing::waitsGrowUntilAnAcceptance()
{
    const Pacing::LimitsOverride limits({.waits = {1ms, 2ms, 3ms}, .giveUpAfter = 1h});
    Pacing pacing;
    QCOMPARE(pacing.Refused(0ms), 1ms);
    QCOMPARE(pacing.Refused(1ms), 2ms);
    QCOMPARE(pacing.Refused(3ms), 3ms);
    QCOMPARE(pacing.Refused(6ms), 3ms); // the last one repeats
    pacing.Accepted(9ms);
    QCOMPARE(pacing.Refused(10ms), 1ms);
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
