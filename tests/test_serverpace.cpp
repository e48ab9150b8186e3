// What runs remember of a server's allowance, in a store of the test's own: per
// server however the field writes it, forgotten after a week, and never trusted when
// what is stored is not what a run wrote.

#include "mailing/serverpace.h"
#include "testmain.h"
#include "text/clock.h"
#include "text/userstore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2024, 3, 14), QTime(10, 0), Qt::UTC);

RememberedPace TwentyAMinute()
{
    return {.allowance = {.count = 20, .window = 1min},
            .learned = kNow.addSecs(-3600),
            .windowBegan = kNow.addSecs(-30),
            .usedInWindow = 12};
}

} // namespace

class TestServerPace : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rememberedPerServer_data();
    void rememberedPerServer();
    void bothShapesComeBackAsStored();
    void forgottenAfterAWeek();
    void forgetRemovesIt();
    void unusableEntriesAreDropped_data();
    void unusableEntriesAreDropped();

private:
    QString StorePath() const { return m_dir->filePath(QStringLiteral("Quorvel.conf")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserStoreOverride> m_store;
    std::unique_ptr<ClockOverride> m_clock;
};

void TestServerPace::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<UserStoreOverride>(StorePath());
    m_clock = std::make_unique<ClockOverride>([] { return kNow; });
}

void TestServerPace::cleanup()
{
    // In the order they were made: each override gives back what was there before it.
    m_clock.reset();
    m_store.reset();
}

void TestServerPace::rememberedPerServer_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<bool>("same");
    QTest::newRow("as written") << "smtp.example.org:587"
                                << "smtp.example.org:587" << true;
    QTest::newRow("letter case and blanks") << "SMTP.Example.org:587"
                                            << " smtp.example.org:587 " << true;
    QTest::newRow("the port it goes to without one") << "smtp.example.org"
                                                     << "smtp.example.org:25" << true;
    QTest::newRow("another port") << "smtp.example.org:587"
                                  << "smtp.example.org:465" << false;
    QTest::newRow("another server") << "smtp.example.org:587"
                                    << "mail.example.org:587" << false;
    QTest::newRow("IPv6") << "[::1]:2525"
                          << "[::1]:2525" << true;
}

void TestServerPace::rememberedPerServer()
{
    QFETCH(QString, written);
    QFETCH(QString, read);
    QFETCH(bool, same);
    RememberPace(written, TwentyAMinute());
    const std::optional<RememberedPace> found = RememberedPaceFor(read);
    QCOMPARE(found.has_value(), same);
    QVERIFY(QFile::exists(StorePath()));
}

void TestServerPace::bothShapesComeBackAsStored()
{
    const RememberedPace fixed = TwentyAMinute();
    RememberPace(QStringLiteral("a.example.org"), fixed);
    const RememberedPace steady{
        .allowance = {.count = 5, .window = 2480ms, .refill = Allowance::Refill::Steady},
        .learned = kNow.addDays(-6),
        .windowBegan = kNow.addMSecs(-1234),
        .usedInWindow = 0};
    RememberPace(QStringLiteral("b.example.org"), steady);

    const std::optional<RememberedPace> a = RememberedPaceFor(QStringLiteral("a.example.org"));
    QVERIFY(a);
    QCOMPARE(a->allowance, fixed.allowance);
    QCOMPARE(a->learned, fixed.learned);
    QCOMPARE(a->windowBegan, fixed.windowBegan);
    QCOMPARE(a->usedInWindow, 12);
    const std::optional<RememberedPace> b = RememberedPaceFor(QStringLiteral("b.example.org"));
    QVERIFY(b);
    QCOMPARE(b->allowance, steady.allowance);
    QCOMPARE(b->windowBegan, steady.windowBegan); // to the millisecond
    QCOMPARE(b->allowance.PerMinute(), 5 * 60000.0 / 2480);
    QVERIFY(!RememberedPaceFor(QStringLiteral("c.example.org")));
    QVERIFY(!RememberedPaceFor(QStringLiteral("kein Server")));
    RememberPace(QStringLiteral("kein Server"), fixed); // nothing to key it by: not kept
    QSettings store(StorePath(), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("ServerPace"));
    QCOMPARE(store.childGroups().size(), 2);
}

void TestServerPace::forgottenAfterAWeek()
{
    RememberedPace pace = TwentyAMinute();
    pace.learned = kNow.addDays(-7).addSecs(60);
    RememberPace(QStringLiteral("smtp.example.org"), pace);
    QVERIFY(RememberedPaceFor(QStringLiteral("smtp.example.org")));
    const ClockOverride later([] { return kNow.addSecs(60); });
    QVERIFY(!RememberedPaceFor(QStringLiteral("smtp.example.org")));
    // Gone from the store, not just passed over.
    QVERIFY(QSettings(StorePath(), QSettings::IniFormat).allKeys().isEmpty());
}

void TestServerPace::forgetRemovesIt()
{
    RememberPace(QStringLiteral("a.example.org"), TwentyAMinute());
    RememberPace(QStringLiteral("b.example.org"), TwentyAMinute());
    ForgetPace(QStringLiteral("A.example.org:25"));
    QVERIFY(!RememberedPaceFor(QStringLiteral("a.example.org")));
    QVERIFY(RememberedPaceFor(QStringLiteral("b.example.org")));
}

void TestServerPace::unusableEntriesAreDropped_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("a count that is no number") << "count"
                                               << "zwanzig";
    QTest::newRow("no message at all") << "count"
                                       << "0";
    QTest::newRow("a window of nothing") << "windowMs"
                                         << "0";
    QTest::newRow("a negative window") << "windowMs"
                                       << "-60000";
    QTest::newRow("an unknown refill") << "refill"
                                       << "sometimes";
    QTest::newRow("no time it was learned") << "learned"
                                            << "";
}

// Something else wrote the store: the run learns anew, and the entry goes.
void TestServerPace::unusableEntriesAreDropped()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    RememberPace(QStringLiteral("smtp.example.org"), TwentyAMinute());
    {
        QSettings store(StorePath(), QSettings::IniFormat);
        const QStringList groups = [&] {
            store.beginGroup(QStringLiteral("ServerPace"));
            const QStringList found = store.childGroups();
            store.endGroup();
            return found;
        }();
        QCOMPARE(groups.size(), 1);
        store.setValue(QStringLiteral("ServerPace/") + groups.first() + QLatin1Char('/') + key, value);
    }
    QVERIFY(!RememberedPaceFor(QStringLiteral("smtp.example.org")));
    QVERIFY(QSettings(StorePath(), QSettings::IniFormat).allKeys().isEmpty());
}

QUORVEL_TEST_MAIN(TestServerPace)
#include "test_serverpace.moc"
