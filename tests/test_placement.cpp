// Where the main window reopens: the per-user store, the screen test and centring.

#include "desktop/placement.h"
#include "desktop/twips.h"
#include "testmain.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// 1024 × 768 pixels.
const QSize kScreen(15360, 11520);
// The main window's designed size, 9525 × 6510 twips.
const QSize kWindowPx(635, 434);
// Centred on kScreen: ((15360 - 9525) / 2, (11520 - 6510) / 2) twips = (2917, 2505).
const QPoint kCentredPx(TwipsToPixels(2917), TwipsToPixels(2505));
// A table entry for a key that is not in the store at all.
const QString kAbsent = QStringLiteral("<absent>");

} // namespace

class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void restore_data();
    void restore();
    void centredOffset_data();
    void centredOffset();
    void saveWritesWholeTwipsUnderTheStoreNames();
    void reopensWhereItWasClosed();

private:
    QTemporaryDir m_configHome;
    ScreenSizeOverride m_screen{kScreen};
};

void TestPlacement::initTestCase()
{
    QVERIFY(m_configHome.isValid());
    // The user's store goes to a scratch folder, never the real config folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configHome.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_configHome.path());
}

void TestPlacement::init()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nordhalm Software"),
                    QStringLiteral("Quorvel"));
    store.clear();
    store.sync();
}

void TestPlacement::restore_data()
{
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QPoint>("expected");

    const QString none = kAbsent;
    auto text = [](const char* value) { return QString::fromUtf8(value); };

    // clang-format off
    QTest::newRow("no values") << none << none << kCentredPx;
    QTest::newRow("top-left corner 0/0") << text("0") << text("0") << QPoint(0, 0);
    QTest::newRow("inside") << text("1500") << text("3000") << QPoint(200, 100);
    QTest::newRow("last twip row and column") << text("11519") << text("15359") << QPoint(TwipsToPixels(15359), TwipsToPixels(11519));
    QTest::newRow("top equal to the screen height") << text("11520") << text("0") << kCentredPx;
    QTest::newRow("left equal to the screen width") << text("0") << text("15360") << kCentredPx;
    QTest::newRow("left on a second screen") << text("300") << text("20000") << kCentredPx;
    QTest::newRow("left -15, top valid") << text("300") << text("-15") << kCentredPx;
    QTest::newRow("top -15, left valid") << text("-15") << text("300") << kCentredPx;
    QTest::newRow("only top stored") << text("300") << none << kCentredPx;
    QTest::newRow("top not a number") << text("oben") << text("300") << kCentredPx;
    QTest::newRow("left empty") << text("300") << text("") << kCentredPx;
    QTest::newRow("beyond 32 bits") << text("4294967296") << text("0") << kCentredPx;
    QTest::newRow("fractions round to whole twips") << text("1500.4") << text("2999.5") << QPoint(TwipsToPixels(3000), 100);
    QTest::newRow("blanks around the number") << text(" 150 ") << text(" 150") << QPoint(10, 10);
    // clang-format on
}

void TestPlacement::restore()
{
    QFETCH(QString, top);
    QFETCH(QString, left);
    QFETCH(QPoint, expected);

    if (top != kAbsent)
        WriteRegistryValue(QStringLiteral("_Top"), top);
    if (left != kAbsent)
        WriteRegistryValue(QStringLiteral("_Left"), left);

    QWidget window;
    window.setFixedSize(kWindowPx);
    window.move(7, 7);
    RestoreWindowPlacement(window);
    QCOMPARE(window.pos(), expected);
}

void TestPlacement::centredOffset_data()
{
    QTest::addColumn<double>("screen");
    QTest::addColumn<double>("window");
    QTest::addColumn<int>("offset");

    // clang-format off
    QTest::newRow("3 twips wider than the screen") << 15000.0 << 15003.0 << -1;
    QTest::newRow("4 twips wider") << 15000.0 << 15004.0 << -2;
    QTest::newRow("3 twips narrower") << 15000.0 << 14997.0 << 1;
    QTest::newRow("main window on 1024 px") << 15360.0 << 9525.0 << 2917;
    QTest::newRow("difference rounded half to even first") << 100.5 << 0.0 << 50;
    QTest::newRow("difference rounded half to even, odd") << 101.5 << 0.0 << 51;
    // clang-format on
}

void TestPlacement::centredOffset()
{
    QFETCH(double, screen);
    QFETCH(double, window);
    QFETCH(int, offset);
    QCOMPARE(CenteredOffsetTwips(screen, window), offset);
}

void TestPlacement::saveWritesWholeTwipsUnderTheStoreNames()
{
    QWidget window;
    window.setFixedSize(kWindowPx);
    window.move(123, 45);
    SaveWindowPlacement(window);

    // Qt's native store on this platform: "<config>/Nordhalm Software/Quorvel.conf", section [Quorvel].
    const QString path = m_configHome.filePath(QStringLiteral("Nordhalm Software/Quorvel.conf"));
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QSettings file(path, QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("Quorvel/_Top")).toString(), QStringLiteral("675"));
    QCOMPARE(file.value(QStringLiteral("Quorvel/_Left")).toString(), QStringLiteral("1845"));
    QCOMPARE(file.childGroups(), QStringList{QStringLiteral("Quorvel")});

    QCOMPARE(ReadRegistryValue(QStringLiteral("_Top"), QStringLiteral("-1")), QStringLiteral("675"));
    QCOMPARE(ReadRegistryValue(QStringLiteral("_Missing"), QStringLiteral("-1")), QStringLiteral("-1"));
}

void TestPlacement::reopensWhereItWasClosed()
{
    {
        QWidget first;
        first.setFixedSize(kWindowPx);
        first.move(321, 222);
        SaveWindowPlacement(first);
    }
    QWidget second;
    second.setFixedSize(kWindowPx);
    RestoreWindowPlacement(second);
    QCOMPARE(second.pos(), QPoint(321, 222));

    // Closing again without moving leaves the stored values as they were.
    SaveWindowPlacement(second);
    QCOMPARE(ReadRegistryValue(QStringLiteral("_Top"), QString()), QStringLiteral("3330"));
    QCOMPARE(ReadRegistryValue(QStringLiteral("_Left"), QString()), QStringLiteral("4815"));
}

QUORVEL_TEST_MAIN(TestPlacement)
#include "test_placement.moc"
