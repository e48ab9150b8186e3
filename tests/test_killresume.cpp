// The program killed (SIGKILL) at random moments of a real mailing against a real
// SMTP server, started again and told to go on, until the run is finished: every
// address gets the newsletter exactly once, but for those the record calls of
// unknown fate, which get it at most once, one at most per kill. The record is read
// with Python's csv module, as a spreadsheet would read it.

#include "mailing/deliveryrecord.h"
#include "recordfiles.h"
#include "smtpserver.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr int kAddresses = 300;
constexpr int kKills = 24;

qint64 CompleteRows(const QString& record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return std::max<qint64>(file.readAll().count('\n') - 1, 0);
}

} // namespace

class TestKillResume : public QObject
{
    Q_OBJECT
private slots:
    void eachAddressOnceWhateverMomentTheProgramDies();
};

void TestKillResume::eachAddressOnceWhateverMomentTheProgramDies()
{
    // Replies that take a moment make a kill land inside a submission as often as
    // between two.
    TestSmtpServer server({.replyDelaySeconds = 0.005});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTemporaryDir folder;
    const QString addressFile = folder.filePath(QStringLiteral("kunden.txt"));
    {
        QFile file(addressFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < kAddresses; ++i) {
            file.write(QByteArray("leser") + QByteArray::number(i) + "@example.org\r\n");
            if (i == 100)
                file.write("LESER7@example.org\r\n\r\nkein-at\r\n"); // a repeat, an empty line, no address
        }
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random moments from seed %u", seed);
    QRandomGenerator random(seed);
    QString record;
    QList<qint64> rowsAtKill;
    int questions = 0;
    bool finished = false;
    while (!finished) {
        QProcess driver;
        driver.start(QStringLiteral(MAILING_DRIVER), {server.serverText(), addressFile, folder.path()});
        QVERIFY(driver.waitForStarted());
        if (rowsAtKill.size() == kKills) {
            QVERIFY(driver.waitForFinished(200000));
            questions += driver.readAllStandardOutput().count("FRAGE ");
            QCOMPARE(driver.exitCode(), 0);
            break;
        }
        // Once this start has put a row of its own on disk, a random moment later.
        const qint64 before = record.isEmpty() ? 0 : CompleteRows(record);
        QDeadlineTimer deadline(60000);
        while (driver.state() == QProcess::Running && !deadline.hasExpired()) {
            if (record.isEmpty() && !RecordFiles(folder.path()).isEmpty())
                record = folder.filePath(RecordFiles(folder.path()).first());
            if (!record.isEmpty() && CompleteRows(record) > before)
                break;
            driver.waitForFinished(2);
        }
        QVERIFY(!deadline.hasExpired());
        if (driver.state() == QProcess::Running) {
            driver.waitForFinished(int(random.bounded(400)));
        }
        if (driver.state() != QProcess::Running) {
            // Done before the moment came: the run is over.
            QCOMPARE(driver.exitCode(), 0);
            finished = true;
        } else {
            driver.kill();
            QVERIFY(driver.waitForFinished(10000));
            rowsAtKill << CompleteRows(record);
        }
        questions += driver.readAllStandardOutput().count("FRAGE ");
    }
    QStringList points;
    for (qint64 rows : rowsAtKill)
        points << QString::number(rows);
    qInfo("%lld kills, after these numbers of rows: %s", qint64(rowsAtKill.size()),
          qPrintable(points.join(u' ')));
    QVERIFY2(rowsAtKill.size() >= 20, "the run ended before it could be killed 20 times");
    for (qsizetype i = 1; i < rowsAtKill.size(); ++i)
        QVERIFY2(rowsAtKill[i] > rowsAtKill[i - 1], "each kill at another point of the run");
    // Every start after the first went on with the same record.
    QCOMPARE(questions, qsizetype(rowsAtKill.size()));
    QCOMPARE(RecordFiles(folder.path()).size(), 1);
    QVERIFY(FindNewestRecord(addressFile)->state->finished);

    const PythonRecord read = ReadRecordWithPython(record);
    QVERIFY(read.read && read.byteOrderMark && read.crLfLines);
    QMap<QString, QStringList> outcomes; // per address, in order
    for (const QStringList& row : read.rows.mid(1)) {
        QCOMPARE(row.size(), 4);
        outcomes[row[1].trimmed().toLower()] << row[2];
    }
    // The entries that are no message: one row each, however often the run went on.
    QCOMPARE(
        outcomes.value(QStringLiteral("leser7@example.org")).count(QStringLiteral("übersprungen: doppelt")),
        1);
    QCOMPARE(outcomes.value(QStringLiteral("kein-at")),
             QStringList{QStringLiteral("übersprungen: keine Adresse")});
    QCOMPARE(outcomes.value(QString()), QStringList{QStringLiteral("übersprungen: keine Adresse")});

    QVERIFY(server.waitForMessages(1));
    QMap<QString, int> received;
    for (const TestSmtpServer::Message& message : server.messages()) {
        for (const QString& recipient : message.recipients)
            ++received[recipient.toLower()];
    }
    int unknown = 0;
    for (int i = 0; i < kAddresses; ++i) {
        const QString address = QStringLiteral("leser%1@example.org").arg(i);
        const QStringList rows = outcomes.value(address);
        const int count = received.value(address);
        if (rows.contains(QStringLiteral("unsicher"))) {
            ++unknown;
            QVERIFY2(count <= 1, qPrintable(address + " received it " + QString::number(count) + " times"));
            QVERIFY2(!rows.contains(QStringLiteral("gesendet")),
                     qPrintable(address + ": " + rows.join(", ")));
        } else {
            QVERIFY2(count == 1, qPrintable(address + " received it " + QString::number(count) + " times"));
            QCOMPARE(rows.filter(QStringLiteral("gesendet")).size(), 1);
        }
    }
    qInfo("%d addresses of unknown fate", unknown);
    QVERIFY(unknown <= rowsAtKill.size());
    int total = 0;
    for (int count : received)
        total += count;
    QCOMPARE(total, received.size()); // nobody twice, nobody outside the list
}

QTEST_GUILESS_MAIN(TestKillResume)
#include "test_killresume.moc"
