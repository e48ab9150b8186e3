// The program killed (SIGKILL) at random moments of a real mailing against a real
// SMTP server, started again and told to go on, until the run is finished: every
// address gets the newsletter exactly once, but for those the record calls of
// unknown fate, which get it at most once, one at most per kill. The record is read
// with Python's csv module, as a spreadsheet would read it. The moments are any at
// all, or moments while the run waits for a server that refuses the sender for now.

#include "mailing/deliveryrecord.h"
#include "recordfiles.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr int kAddresses = 300;
constexpr int kKills = 24;
// The wait after a refusal of the sender that the driver is given, and the kills that
// fall inside one.
constexpr int kWaitMs = 600;
constexpr int kKillsInWaits = 8;

qint64 CompleteRows(const QString& record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return std::max<qint64>(file.readAll().count('\n') - 1, 0);
}

QString WriteAddressFile(const QTemporaryDir& folder, int count, const QByteArray& extraAfter100 = {})
{
    const QString addressFile = folder.filePath(QStringLiteral("kunden.txt"));
    QFile file(addressFile);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < count; ++i) {
        file.write(QByteArray("leser") + QByteArray::number(i) + "@example.org\r\n");
        if (i == 100)
            file.write(extraAfter100);
    }
    return addressFile;
}

// Per address of the record (lower case), its outcomes in order.
QMap<QString, QStringList> OutcomesByAddress(const PythonRecord& read)
{
    QMap<QString, QStringList> outcomes;
    for (const QStringList& row : read.rows.mid(1))
        outcomes[row.value(1).trimmed().toLower()] << row.value(2);
    return outcomes;
}

// Every address of the list got the newsletter exactly once and has one row
// "gesendet", but for those the record calls of unknown fate, which got it at most
// once; nobody outside the list got it. Sets unknown to their number.
void CheckEachAddressOnce(const TestSmtpServer& server, const PythonRecord& read, int addresses, int* unknown)
{
    QVERIFY(read.read && read.byteOrderMark && read.crLfLines);
    for (const QStringList& row : read.rows.mid(1))
        QCOMPARE(row.size(), 4);
    const QMap<QString, QStringList> outcomes = OutcomesByAddress(read);
    QVERIFY(server.waitForMessages(1));
    QMap<QString, int> received;
    for (const TestSmtpServer::Message& message : server.messages()) {
        for (const QString& recipient : message.recipients)
            ++received[recipient.toLower()];
    }
    *unknown = 0;
    for (int i = 0; i < addresses; ++i) {
        const QString address = QStringLiteral("leser%1@example.org").arg(i);
        const QStringList rows = outcomes.value(address);
        const int count = received.value(address);
        if (rows.contains(QStringLiteral("unsicher"))) {
            ++*unknown;
            QVERIFY2(count <= 1, qPrintable(address + " received it " + QString::number(count) + " times"));
            QVERIFY2(!rows.contains(QStringLiteral("gesendet")),
                     qPrintable(address + ": " + rows.join(", ")));
        } else {
            QVERIFY2(count == 1, qPrintable(address + " received it " + QString::number(count) + " times"));
            QCOMPARE(rows.filter(QStringLiteral("gesendet")).size(), 1);
        }
    }
    int total = 0;
    for (int count : received)
        total += count;
    QCOMPARE(total, received.size()); // nobody twice, nobody outside the list
}

} // namespace

class TestKillResume : public QObject
{
    Q_OBJECT
private slots:
    void eachAddressOnceWhateverMomentTheProgramDies();
    void eachAddressOnceWhenTheProgramDiesWhileItWaits();
};

void TestKillResume::eachAddressOnceWhateverMomentTheProgramDies()
{
    // Replies that take a moment make a kill land inside a submission as often as
    // between two.
    TestSmtpServer server({.replyDelaySeconds = 0.005});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTemporaryDir folder;
    // A repeat, an empty line, no address.
    const QString addressFile = WriteAddressFile(folder, kAddresses, "LESER7@example.org\r\n\r\nkein-at\r\n");
    QVERIFY(!addressFile.isEmpty());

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
    const QMap<QString, QStringList> outcomes = OutcomesByAddress(read);
    // The entries that are no message: one row each, however often the run went on.
    QCOMPARE(
        outcomes.value(QStringLiteral("leser7@example.org")).count(QStringLiteral("übersprungen: doppelt")),
        1);
    QCOMPARE(outcomes.value(QStringLiteral("kein-at")),
             QStringList{QStringLiteral("übersprungen: keine Adresse")});
    QCOMPARE(outcomes.value(QString()), QStringList{QStringLiteral("übersprungen: keine Adresse")});

    int unknown = 0;
    CheckEachAddressOnce(server, read, kAddresses, &unknown);
    if (QTest::currentTestFailed())
        return;
    qInfo("%d addresses of unknown fate", unknown);
    QVERIFY(unknown <= rowsAtKill.size());
}

// The server pauses the sender after every 5 messages for less than the run's wait.
// Each start is killed at a random moment of its first wait, then started again; the
// last start runs to the end.
void TestKillResume::eachAddressOnceWhenTheProgramDiesWhileItWaits()
{
    const int addresses = 5 * kKillsInWaits + 10;
    TestSmtpServer server({.pipelining = true, .throttleAfter = 5, .throttleSeconds = 0.3});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTemporaryDir folder;
    const QString addressFile = WriteAddressFile(folder, addresses);
    QVERIFY(!addressFile.isEmpty());
    const QStringList arguments{server.serverText(), addressFile, folder.path(), QString::number(kWaitMs)};

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random moments from seed %u", seed);
    QRandomGenerator random(seed);
    int questions = 0;
    int insideWaits = 0;
    for (int kill = 0; kill < kKillsInWaits; ++kill) {
        QProcess driver;
        driver.start(QStringLiteral(MAILING_DRIVER), arguments);
        QVERIFY(driver.waitForStarted());
        QByteArray output;
        QDeadlineTimer deadline(30000);
        while (!output.contains("WARTEN ") && driver.state() == QProcess::Running && !deadline.hasExpired()) {
            driver.waitForReadyRead(50);
            output += driver.readAllStandardOutput();
        }
        QVERIFY2(output.contains("WARTEN "), output.constData());
        // Nothing goes to the server while the run waits: a kill before the next
        // MAIL FROM came inside the wait.
        const int mails = server.events().mails;
        driver.waitForFinished(int(random.bounded(kWaitMs * 3 / 4)));
        QCOMPARE(driver.state(), QProcess::Running);
        driver.kill();
        QVERIFY(driver.waitForFinished(10000));
        if (server.events().mails == mails)
            ++insideWaits;
        output += driver.readAllStandardOutput();
        questions += output.count("FRAGE ");
    }
    QProcess driver;
    driver.start(QStringLiteral(MAILING_DRIVER), arguments);
    QVERIFY(driver.waitForStarted());
    QVERIFY(driver.waitForFinished(60000));
    const QByteArray output = driver.readAllStandardOutput();
    QCOMPARE(driver.exitCode(), 0);
    questions += output.count("FRAGE ");

    qInfo("%d of %d kills inside a wait", insideWaits, kKillsInWaits);
    QVERIFY2(insideWaits >= kKillsInWaits / 2, "too few kills fell inside a wait");
    QCOMPARE(questions, kKillsInWaits); // every start after the first went on with the same record
    QCOMPARE(RecordFiles(folder.path()).size(), 1);
    const QString record = folder.filePath(RecordFiles(folder.path()).first());
    QVERIFY(FindNewestRecord(addressFile)->state->finished);
    const PythonRecord read = ReadRecordWithPython(record);
    int unknown = 0;
    CheckEachAddressOnce(server, read, addresses, &unknown);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(unknown <= kKillsInWaits - insideWaits);
    // Each start began to wait after a refusal it recorded; the address stayed open
    // for the next start, which sent it (above).
    int refusals = 0;
    for (const QStringList& rows : OutcomesByAddress(read))
        refusals += int(rows.count(QStringLiteral("vorübergehend abgelehnt")));
    QVERIFY2(refusals >= kKillsInWaits, qPrintable(QString::number(refusals)));
}

QUORVEL_TEST_GUILESS_MAIN(TestKillResume)
#include "test_killresume.moc"
