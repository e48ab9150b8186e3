// The throughput choices, the pace each one sets, and the window's list of them.

#include "app/form1.h"
#include "mailing/throughput.h"
#include "mainwindowparts.h"
#include "settings/settingsstore.h"
#include "testmain.h"

#include <QComboBox>
#include <QtTest>

class TestThroughput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void throughputItems();
    void windowListHoldsTheItems();
    void intervalForThroughput_data();
    void intervalForThroughput();
};

void TestThroughput::initTestCase()
{
    // Loading the window reads its placement from the per-user store: not the real one.
    QStandardPaths::setTestModeEnabled(true);
}

void TestThroughput::throughputItems()
{
    const QStringList expected{"ungebremst",    "60 Emails/min", "50 Emails/min", "40 Emails/min",
                               "30 Emails/min", "20 Emails/min", "15 Emails/min", "10 Emails/min",
                               "5 Emails/min",  "4 Emails/min",  "3 Emails/min",  "2 Emails/min",
                               "1 Emails/min"};
    QCOMPARE(ThroughputItems(), expected);
}

// The loaded window offers every choice once, in its order; a run paces itself by
// the one chosen.
void TestThroughput::windowListHoldsTheItems()
{
    QTemporaryDir settingsFolder;
    const SettingsFolderOverride settings(settingsFolder.path());
    Form1 form;
    form.Load();
    QComboBox* list = DurchsatzList(form);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    QCOMPARE(shown, ThroughputItems());
    list->setCurrentIndex(list->count() - 1);
    QCOMPARE(form.SelectedThroughputText(), QStringLiteral("1 Emails/min"));
}

void TestThroughput::intervalForThroughput_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("interval");
    const int perItem[] = {100, 1000, 1200, 1500, 2000, 3000, 4000, 6000, 12000, 15000, 20000, 30000, 60000};
    const QStringList items = ThroughputItems();
    for (int i = 0; i < items.size(); ++i)
        QTest::newRow(qPrintable(items[i])) << items[i] << perItem[i];
    // clang-format off
    QTest::newRow("7 per minute rounds") << "7 Emails/min" << 8571;
    QTest::newRow("half rounds to even, down") << "24000 Emails/min" << 2;
    QTest::newRow("half rounds to even, up") << "40000 Emails/min" << 2;
    QTest::newRow("4800: 12.5 to 12") << "4800" << 12;
    QTest::newRow("no selection") << "" << 100;
    QTest::newRow("zero") << "0 Emails/min" << 100;
    QTest::newRow("negative reads as unthrottled") << "-5 Emails/min" << 100;
    // clang-format on
}

void TestThroughput::intervalForThroughput()
{
    QFETCH(QString, item);
    QFETCH(int, interval);
    QCOMPARE(IntervalForThroughput(item), interval);
}

QUORVEL_TEST_MAIN(TestThroughput)
#include "test_throughput.moc"
