// The delivery record: its rows as a spreadsheet reads them, what a record says
// when it is read back (also after a crash cut a write short), where it lies, and
// which one a resume goes on with.

#include "mailing/deliveryrecord.h"
#include "recordfiles.h"
#include "testmain.h"

#include <QtTest>

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kHeaderLine("Zeit;Adresse;Ergebnis;Antwort des Servers\r\n");

RecordState StateFor(const QString& addressFile, const QDateTime& started = QDateTime::currentDateTime())
{
    return {.addressFile = addressFile, .newsletter = "f1", .listSize = 3, .started = started};
}

} // namespace

class TestDeliveryRecord : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void rowBytes_data();
    void rowBytes();
    void spreadsheetReadsTheRecord();
    void summary_data();
    void summary();
    void spreadsheetForms_data();
    void spreadsheetForms();
    void unreadableRecord();
    void newestRecord();
    void sameMinuteGetsItsOwnFile();
    void recordWithoutItsState();
    void unwritableFolderFallsBack();
    void continuingCompletesTheBegunRow();
    void continuingKeepsTheFormOfTheRecord_data();
    void continuingKeepsTheFormOfTheRecord();
    void continuingLeavesARecordNotUnderstood();
    void fingerprint();

private:
    QString AddressFile(const QString& name = QStringLiteral("adressen.txt"));
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_fallback;
    std::unique_ptr<RecordFallbackFolderOverride> m_fallbackOverride;
};

void TestDeliveryRecord::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_fallback = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_fallback->isValid());
    m_fallbackOverride.reset();
    m_fallbackOverride =
        std::make_unique<RecordFallbackFolderOverride>(m_fallback->filePath("Quorvel-Versand"));
}

QString TestDeliveryRecord::AddressFile(const QString& name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("a@x\r\nb@x\r\nc@x\r\n");
    return path;
}

void TestDeliveryRecord::rowBytes_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QByteArray>("bytes");
    // clang-format off
    QTest::newRow("plain") << QStringList{"2026-12-13T14:02:07", "anna@example.org", "gesendet", "250 2.0.0 OK"} << QByteArray("2026-12-13T14:02:07;anna@example.org;gesendet;250 2.0.0 OK\r\n");
    QTest::newRow("separator in a reply") << QStringList{"550 5.1.1 <a@x>; unknown"} << QByteArray("\"550 5.1.1 <a@x>; unknown\"\r\n");
    QTest::newRow("quotes in a reply") << QStringList{"250 OK \"queued\""} << QByteArray("\"250 OK \"\"queued\"\"\"\r\n");
    QTest::newRow("formula") << QStringList{"=HYPERLINK(\"http://x\";\"y\")"} << QByteArray("\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\"\r\n");
    QTest::newRow("plus") << QStringList{"+49 30 1234"} << QByteArray("'+49 30 1234\r\n");
    QTest::newRow("minus: an address may begin so") << QStringList{"-info@example.org"} << QByteArray("'-info@example.org\r\n");
    QTest::newRow("at sign") << QStringList{"@SUM(A1:A9)"} << QByteArray("'@SUM(A1:A9)\r\n");
    QTest::newRow("tab first") << QStringList{"\tx@y"} << QByteArray("'\tx@y\r\n");
    QTest::newRow("apostrophe first keeps its own") << QStringList{"'=x"} << QByteArray("''=x\r\n");
    QTest::newRow("formula sign inside a cell is harmless") << QStringList{"a=b+c@d"} << QByteArray("a=b+c@d\r\n");
    QTest::newRow("umlauts as UTF-8") << QStringList{"übersprungen: keine Adresse", "vorübergehend abgelehnt"} << QByteArray("\xC3\xBC" "bersprungen: keine Adresse;vor\xC3\xBC" "bergehend abgelehnt\r\n");
    QTest::newRow("line breaks cannot split a row") << QStringList{"a\r\nb\x01"} << QByteArray("a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\r\n");
    QTest::newRow("empty cells") << QStringList{"", ""} << QByteArray(";\r\n");
    // clang-format on
}

void TestDeliveryRecord::rowBytes()
{
    QFETCH(QStringList, cells);
    QFETCH(QByteArray, bytes);
    QCOMPARE(RecordRowBytes(cells), bytes);
}

void TestDeliveryRecord::spreadsheetReadsTheRecord()
{
    const std::unique_ptr<DeliveryRecord> record = DeliveryRecord::Create(StateFor(AddressFile()));
    QVERIFY(record);
    QVERIFY(record->NextToAddressFile());
    const QString name = QFileInfo(record->Path()).fileName();
    QVERIFY2(
        QRegularExpression("^adressen-versand-\\d{4}-\\d\\d-\\d\\d-\\d{4}\\.csv$").match(name).hasMatch(),
        qPrintable(name));
    QVERIFY(QFileInfo::exists(record->Path().chopped(4) + ".stand"));
    QVERIFY(record->AddRow(QStringLiteral("-jürgen@example.org"), DeliveryOutcome::SkippedRepeat));
    QVERIFY(record->BeginSubmission(QStringLiteral("anna@example.org")));
    QVERIFY(record->CompleteSubmission({DeliveryOutcome::Failed, QStringLiteral("550 5.1.1 <a>; \"nein\"")}));
    QVERIFY(record->AddRow(QString(), DeliveryOutcome::SkippedNoAddress));

    const PythonRecord read = ReadRecordWithPython(record->Path());
    QVERIFY(read.read);
    QVERIFY(read.byteOrderMark);
    QVERIFY(read.crLfLines);
    QCOMPARE(read.rows.size(), 4);
    QCOMPARE(read.rows[0], (QStringList{"Zeit", "Adresse", "Ergebnis", "Antwort des Servers"}));
    QCOMPARE(read.rows[1].mid(1), (QStringList{"'-jürgen@example.org", "übersprungen: doppelt", ""}));
    QCOMPARE(read.rows[2].mid(1),
             (QStringList{"anna@example.org", "fehlgeschlagen", "550 5.1.1 <a>; \"nein\""}));
    QCOMPARE(read.rows[3].mid(1), (QStringList{"", "übersprungen: keine Adresse", ""}));
    // A space between date and time: a German spreadsheet reads the cell as both.
    for (const QStringList& row : read.rows.mid(1)) {
        const QDateTime time = QDateTime::fromString(row[0], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(time.isValid() && qAbs(time.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(row[0]));
    }
}

void TestDeliveryRecord::summary_data()
{
    QTest::addColumn<QByteArray>("rows"); // after the byte-order mark and the header
    QTest::addColumn<qint64>("reached");
    QTest::addColumn<QStringList>("settled"); // keys that must be settled
    QTest::addColumn<QStringList>("open");    // keys that must not be
    QTest::addColumn<QString>("unfinished");  // "-" for none
    QTest::addColumn<int>("cutOff");          // bytes at the end that a continuation drops
    const QByteArray t("2026-12-13T14:02:07;");
    const QByteArray five = t + "s@x;gesendet;250 OK\r\n" + t + "f@x;fehlgeschlagen;550 no\r\n" + t +
                            "d@x;vor\xC3\xBC"
                            "bergehend abgelehnt;451 later\r\n" +
                            t + "u@x;unsicher;x\r\n" + t +
                            "kein-at;\xC3\xBC"
                            "bersprungen: keine Adresse;\r\n";
    // clang-format off
    QTest::newRow("no row yet") << QByteArray() << qint64(0) << QStringList{} << QStringList{"s@x"} << "-" << 0;
    QTest::newRow("each outcome") << five << qint64(5) << QStringList{"s@x", "u@x", "kein-at"} << QStringList{"f@x", "d@x"} << "-" << 0;
    QTest::newRow("a retried address counts once") << t + "a@x;vor\xC3\xBC" "bergehend abgelehnt;451\r\n" + t + "b@x;gesendet;250\r\n" + t + "a@x;gesendet;250\r\n" << qint64(2) << QStringList{"a@x", "b@x"} << QStringList{} << "-" << 0;
    QTest::newRow("repeats count as reached") << t + "a@x;gesendet;250\r\n" + t + "A@x;\xC3\xBC" "bersprungen: doppelt;\r\n" << qint64(2) << QStringList{"a@x"} << QStringList{} << "-" << 0;
    QTest::newRow("begun row") << five + t + "c@x;" << qint64(6) << QStringList{"c@x"} << QStringList{} << "c@x" << 0;
    QTest::newRow("begun row with part of its outcome") << five + t + "c@x;gesen" << qint64(6) << QStringList{"c@x"} << QStringList{} << "c@x" << 5;
    QTest::newRow("begun row, quoted address") << t + "\"c;d@x\";" << qint64(1) << QStringList{"c;d@x"} << QStringList{} << "c;d@x" << 0;
    QTest::newRow("begun row, then zeros of a lost write") << t + "c@x;" + QByteArray(7, '\0') << qint64(1) << QStringList{"c@x"} << QStringList{} << "c@x" << 7;
    QTest::newRow("torn time") << five + "2026-12-13T14:0" << qint64(5) << QStringList{} << QStringList{"c@x"} << "-" << 15;
    QTest::newRow("torn address") << five + t + "c@" << qint64(5) << QStringList{} << QStringList{"c@"} << "-" << 22;
    QTest::newRow("torn skip row") << five + t + "c@x;\xC3\xBC" "bersp" << qint64(5) << QStringList{} << QStringList{"c@x"} << "-" << 31;
    QTest::newRow("torn skip row in the middle of a letter") << t + "c@x;\xC3" << qint64(0) << QStringList{} << QStringList{"c@x"} << "-" << 25;
    QTest::newRow("cells as a spreadsheet may save them") << t + "\" A@X \";gesendet;\n" + t + "'-i@x;gesendet;\n" << qint64(2) << QStringList{"a@x", "-i@x"} << QStringList{"'-i@x"} << "-" << 0;
    QTest::newRow("written before the envelope form was the key") << t + "anna@m\xC3\xBCller.example;gesendet;250\r\n" << qint64(1) << QStringList{"anna@xn--mller-kva.example"} << QStringList{"anna@mueller.example"} << "-" << 0;
    QTest::newRow("an unsubscribed address is settled") << t + "b@x;\xC3\xBC" "bersprungen: abgemeldet;\r\n" << qint64(1) << QStringList{"b@x"} << QStringList{} << "-" << 0;
    QTest::newRow("an address that fits no envelope is settled") << t + "a b@x;\xC3\xBC" "bersprungen: ung\xC3\xBCltige Adresse;Leerzeichen\r\n" << qint64(1) << QStringList{"a b@x"} << QStringList{} << "-" << 0;
    QTest::newRow("unknown outcome words are open") << t + "a@x;zugestellt;\r\n;\r\n" << qint64(1) << QStringList{} << QStringList{"a@x"} << "-" << 0;
    // clang-format on
}

void TestDeliveryRecord::summary()
{
    QFETCH(QByteArray, rows);
    QFETCH(qint64, reached);
    QFETCH(QStringList, settled);
    QFETCH(QStringList, open);
    QFETCH(QString, unfinished);
    QFETCH(int, cutOff);
    const QByteArray bytes = kBom + kHeaderLine + rows;
    const RecordSummary summary = SummariseRecord(bytes);
    QVERIFY(summary.understood);
    QVERIFY(summary.headerComplete);
    QCOMPARE(summary.reached, reached);
    // Seen as a list that holds those keys would see them.
    const QStringList keys = settled + open;
    AddressList list = AddressList::FromBytes(keys.join(QStringLiteral("\r\n")).toUtf8());
    QVERIFY(list.Classify(&summary.settled));
    for (qsizetype i = 0; i < keys.size(); ++i)
        QVERIFY2(list.Settled(i) == (i < settled.size()), qPrintable(keys[i]));
    // Repeats are settled apart: as repeats, not as addresses.
    QCOMPARE(summary.settled.repeats.size(), rows.count("doppelt"));
    if (rows.contains("doppelt")) {
        AddressList repeated = AddressList::FromBytes("a@x\r\na@x");
        QVERIFY(repeated.Classify(&summary.settled));
        QVERIFY(repeated.Settled(1));
    }
    QCOMPARE(summary.unfinishedAddress.value_or(QStringLiteral("-")), unfinished);
    QCOMPARE(summary.validLength, qint64(bytes.size() - cutOff));
    if (reached > 0)
        QCOMPARE(summary.lastRowTime, QDateTime(QDate(2026, 12, 13), QTime(14, 2, 7)));
}

// What LibreOffice, Excel and the like write when the user opens the record and saves
// it, and files that are no record at all.
void TestDeliveryRecord::spreadsheetForms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<QStringList>("settled"); // keys that must be settled
    QTest::addColumn<QStringList>("open");    // keys that must not be
    QTest::addColumn<qint64>("reached");
    QTest::addColumn<QString>("lastTime"); // yyyy-MM-dd HH:mm:ss, "-" for none
    const QByteArray semicolonLf("Zeit;Adresse;Ergebnis;Antwort des Servers\n");
    const QByteArray commaCrLf("Zeit,Adresse,Ergebnis,Antwort des Servers\r\n");
    const QByteArray tabLf("Zeit\tAdresse\tErgebnis\tAntwort des Servers\n");
    // clang-format off
    QTest::newRow("no BOM, LF") << semicolonLf + "2026-12-13 18:07:18;s@x;gesendet;250 OK\n2026-12-13 18:07:19;f@x;fehlgeschlagen;550 no\n" << true << QStringList{"s@x"} << QStringList{"f@x"} << qint64(2) << "2026-12-13 18:07:19";
    QTest::newRow("padded rows") << kBom + semicolonLf + "2026-12-13 18:07:18;s@x;gesendet;;;\n2026-12-13 18:07:18;;\xC3\xBC" "bersprungen: keine Adresse;;;\n;;;;;\n" << true << QStringList{"s@x", ""} << QStringList{"f@x"} << qint64(2) << "2026-12-13 18:07:18";
    QTest::newRow("begun row closed with an empty outcome") << kBom + kHeaderLine + "2026-12-13T18:07:18;s@x;gesendet;250\r\n2026-12-13T18:07:20;leser5@example.org;;\r\n" << true << QStringList{"s@x", "leser5@example.org"} << QStringList{} << qint64(2) << "2026-12-13 18:07:20";
    QTest::newRow("begun row, empty cells trimmed off") << semicolonLf + "2026-12-13 18:07:20;leser5@example.org\n" << true << QStringList{"leser5@example.org"} << QStringList{} << qint64(1) << "2026-12-13 18:07:20";
    QTest::newRow("comma, CR LF, quoted reply") << commaCrLf + "2026-12-13 18:07:18,s@x,gesendet,\"250 2.0.0 OK, queued\"\r\n2026-12-13 18:07:19,d@x,vor\xC3\xBC" "bergehend abgelehnt,\"451 later, \"\"greylisted\"\"\"\r\n2026-12-13 18:07:20,b@x,,\r\n" << true << QStringList{"s@x", "b@x"} << QStringList{"d@x"} << qint64(3) << "2026-12-13 18:07:20";
    QTest::newRow("comma without the spreadsheet's quotes, semicolon in a cell") << QByteArray("Zeit,Adresse,Ergebnis,Antwort des Servers\n13.12.2026 18:07,s@x,gesendet,250 a;b\n") << true << QStringList{"s@x"} << QStringList{} << qint64(1) << "2026-12-13 18:07:00";
    QTest::newRow("tab") << tabLf + "2026-12-13 18:07:18\ts@x\tgesendet\t250 OK\n2026-12-13 18:07:19\tr@x\t\xC3\xBC" "bersprungen: doppelt\t\n2026-12-13 18:07:20\tb@x\t\t\n" << true << QStringList{"s@x", "b@x"} << QStringList{"f@x"} << qint64(3) << "2026-12-13 18:07:20";
    QTest::newRow("quoted cells with a line break") << semicolonLf + "2026-12-13 18:07:18;s@x;gesendet;\"250 OK\nqueued\"\n2026-12-13 18:07:19;\"f@x\";fehlgeschlagen;\"550\r\nunknown; \"\"f\"\"\"\n\"2026-12-13\n18:07:20\";u@x;;\n" << true << QStringList{"s@x", "u@x"} << QStringList{"f@x"} << qint64(3) << "-";
    QTest::newRow("quoted header cells") << QByteArray("\"Zeit\",\"Adresse\",\"Ergebnis\",\"Antwort des Servers\",\"\"\r\n\"2026-12-13 18:07:18\",\"s@x\",\"gesendet\",\"\"\r\n") << true << QStringList{"s@x"} << QStringList{} << qint64(1) << "2026-12-13 18:07:18";
    QTest::newRow("saved in Windows-1252") << semicolonLf + "2026-12-13 18:07:18;j\xF6rg@x;gesendet;\n2026-12-13 18:07:18;J\xD6RG@x;\xFC" "bersprungen: doppelt;\n2026-12-13 18:07:19;d@x;vor\xFC" "bergehend abgelehnt;\n" << true << QStringList{"j\xC3\xB6rg@x"} << QStringList{"d@x"} << qint64(3) << "2026-12-13 18:07:19";
    QTest::newRow("a quote typed by hand swallows no rows") << semicolonLf + "2026-12-13 18:07:18;\"a@x;gesendet;\n2026-12-13 18:07:19;b@x;gesendet;\n" << true << QStringList{"a@x", "b@x"} << QStringList{} << qint64(2) << "2026-12-13 18:07:19";
    QTest::newRow("two quotes typed by hand swallow no rows") << semicolonLf + "2026-12-13 18:07:18;\"a@x;gesendet;\n2026-12-13 18:07:19;b@x;gesendet;\n2026-12-13 18:07:20;\"c@x\" ;gesendet;\n" << true << QStringList{"a@x", "b@x", "c@x\" "} << QStringList{} << qint64(3) << "2026-12-13 18:07:20";
    QTest::newRow("header only") << kBom + kHeaderLine << true << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("header only, no line break") << QByteArray("Zeit,Adresse,Ergebnis,Antwort des Servers") << true << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("header cut short") << kBom + "Zeit;Adr" << true << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("byte-order mark cut short") << QByteArray("\xEF\xBB") << true << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("empty file") << QByteArray() << true << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("another table") << QByteArray("Name;E-Mail\nAnna;s@x\n") << false << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("another table without line break") << QByteArray("Name;E-Mail") << false << QStringList{} << QStringList{} << qint64(0) << "-";
    QTest::newRow("an address list") << QByteArray("s@x\r\nf@x\r\n") << false << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("columns in another order") << QByteArray("Adresse;Zeit;Ergebnis;Antwort des Servers\ns@x;2026-12-13 18:07:18;gesendet;\n") << false << QStringList{} << QStringList{"s@x"} << qint64(0) << "-";
    QTest::newRow("not text") << QByteArray("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0\n\xB5\x9C", 17) << false << QStringList{} << QStringList{} << qint64(0) << "-";
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFEZ\0e\0i\0t\0\t\0A\0\n\0", 16) << false << QStringList{} << QStringList{} << qint64(0) << "-";
    // clang-format on
}

void TestDeliveryRecord::spreadsheetForms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, understood);
    QFETCH(QStringList, settled);
    QFETCH(QStringList, open);
    QFETCH(qint64, reached);
    QFETCH(QString, lastTime);
    const RecordSummary summary = SummariseRecord(bytes);
    QCOMPARE(summary.understood, understood);
    QCOMPARE(summary.reached, reached);
    QCOMPARE(summary.unfinishedAddress.has_value(), false);
    if (understood && summary.headerComplete)
        QCOMPARE(summary.validLength, qint64(bytes.size()));
    if (!understood)
        QCOMPARE(summary.settled.addresses.size() + summary.settled.repeats.size(), qsizetype(0));
    const QStringList keys = settled + open;
    AddressList list = AddressList::FromBytes(keys.join(QStringLiteral("\r\n")).toUtf8());
    QVERIFY(list.Classify(&summary.settled));
    for (qsizetype i = 0; i < keys.size(); ++i)
        QVERIFY2(list.Settled(i) == (i < settled.size()), qPrintable(keys[i]));
    QCOMPARE(summary.lastRowTime.isValid() ? summary.lastRowTime.toString("yyyy-MM-dd HH:mm:ss")
                                           : QStringLiteral("-"),
             lastTime);
}

// A record that cannot be read is no record without rows.
void TestDeliveryRecord::unreadableRecord()
{
    const QString path = m_dir->filePath("adressen-versand-2026-12-13-1402.csv");
    QVERIFY(!ReadRecord(path).understood);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(ReadRecord(path).understood);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kBom + kHeaderLine + "2026-12-13 18:07:18;s@x;gesendet;\r\n");
    file.close();
    QCOMPARE(ReadRecord(path).reached, qint64(1));
    UnreadablePath unreadable(path);
    QVERIFY(unreadable.isUnreadable());
    QVERIFY(!ReadRecord(path).understood);
}

void TestDeliveryRecord::newestRecord()
{
    const QString addressFile = AddressFile();
    const QDateTime start(QDate(2026, 12, 13), QTime(14, 2));
    QCOMPARE(FindNewestRecord(addressFile).has_value(), false);

    const std::unique_ptr<DeliveryRecord> older = DeliveryRecord::Create(StateFor(addressFile, start));
    QVERIFY(older);
    QCOMPARE(FindNewestRecord(addressFile)->path, older->Path());
    const std::unique_ptr<DeliveryRecord> newer =
        DeliveryRecord::Create(StateFor(addressFile, start.addSecs(3600)));
    QVERIFY(newer);
    QVERIFY(newer->MarkFinished());
    // Another file of the same name in another form, and one of the same name in
    // another folder whose record went to the fallback folder: other address files.
    QVERIFY(DeliveryRecord::Create(StateFor(AddressFile("adressen.dat"), start.addSecs(7200))));
    QTemporaryDir otherFolder;
    const QString other = otherFolder.filePath("adressen.txt");
    QVERIFY(QFile::copy(addressFile, other));
    {
        UnwritablePath unwritable(otherFolder.path());
        if (unwritable.isUnwritable())
            QVERIFY(DeliveryRecord::Create(StateFor(other, start.addSecs(9000))));
    }
    std::optional<FoundRecord> found = FindNewestRecord(addressFile);
    QVERIFY(found);
    QCOMPARE(found->path, newer->Path());
    QVERIFY(found->state->finished);
    QCOMPARE(found->state->addressFile, addressFile);
    QCOMPARE(found->state->started, start.addSecs(3600));

    // A record that had to go to the fallback folder belongs to its address file by path.
    {
        UnwritablePath folder(m_dir->path());
        if (!folder.isUnwritable())
            QSKIP("no way to keep this folder from being written here");
        const std::unique_ptr<DeliveryRecord> fallback =
            DeliveryRecord::Create(StateFor(addressFile, start.addSecs(10800)));
        QVERIFY(fallback);
        QVERIFY(!fallback->NextToAddressFile());
        QCOMPARE(FindNewestRecord(addressFile)->path, fallback->Path());
    }
}

void TestDeliveryRecord::sameMinuteGetsItsOwnFile()
{
    const QString addressFile = AddressFile();
    const QDateTime start(QDate(2026, 12, 13), QTime(14, 2, 1));
    const std::unique_ptr<DeliveryRecord> first = DeliveryRecord::Create(StateFor(addressFile, start));
    const std::unique_ptr<DeliveryRecord> second =
        DeliveryRecord::Create(StateFor(addressFile, start.addSecs(30)));
    QVERIFY(first && second);
    QCOMPARE(QFileInfo(first->Path()).fileName(), QStringLiteral("adressen-versand-2026-12-13-1402.csv"));
    QCOMPARE(QFileInfo(second->Path()).fileName(), QStringLiteral("adressen-versand-2026-12-13-1402-2.csv"));
    QCOMPARE(FindNewestRecord(addressFile)->path, second->Path());
}

// A record whose state file is missing or damaged is still found, so that its rows can
// tell what was sent: by its name, and only next to the address file.
void TestDeliveryRecord::recordWithoutItsState()
{
    const QString addressFile = AddressFile();
    const QDateTime start(QDate(2026, 12, 13), QTime(14, 2, 30));
    auto create = [&](const QDateTime& started) {
        const std::unique_ptr<DeliveryRecord> record = DeliveryRecord::Create(StateFor(addressFile, started));
        return record ? record->Path() : QString();
    };
    auto stateOf = [](const QString& record) { return record.chopped(4) + ".stand"; };
    auto put = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };

    const QString withState = create(start);
    const QString lost = create(start.addSecs(3600));
    QVERIFY(QFile::remove(stateOf(lost)));
    std::optional<FoundRecord> found = FindNewestRecord(addressFile);
    QVERIFY(found);
    QCOMPARE(found->path, lost);
    QVERIFY(!found->state);

    // Cut short or emptied by a crash, a full disk or a hand.
    const QString damaged = create(start.addSecs(7200));
    QFile state(stateOf(damaged));
    QVERIFY(state.open(QIODevice::ReadWrite));
    QVERIFY(state.resize(state.size() / 2));
    state.close();
    QCOMPARE(FindNewestRecord(addressFile)->path, damaged);
    QVERIFY(!FindNewestRecord(addressFile)->state);

    // In the same minute, the later number is the newer record, state or not.
    const QString sameMinute = create(start.addSecs(7200 + 10));
    QVERIFY(sameMinute.endsWith("-1602-2.csv"));
    QVERIFY(put(stateOf(sameMinute), ""));
    QCOMPARE(FindNewestRecord(addressFile)->path, sameMinute);

    // Without a state, a name that is no record's, or a folder other than the address
    // file's, tells nothing about which list the record belongs to.
    const QString fallback = m_fallback->filePath("Quorvel-Versand");
    QVERIFY(QDir().mkpath(fallback));
    QVERIFY(put(fallback + "/adressen-versand-2026-12-13-1902.csv", kBom + kHeaderLine));
    QVERIFY(put(m_dir->filePath("adressen-versand-2026-12-13-1902 Kopie.csv"), kBom + kHeaderLine));
    QVERIFY(put(m_dir->filePath("andere-versand-2026-12-13-1902.csv"), kBom + kHeaderLine));
    QCOMPARE(FindNewestRecord(addressFile)->path, sameMinute);

    // Without a state it is not gone on with, until the caller gives it one.
    found = FindNewestRecord(addressFile);
    const RecordSummary summary = ReadRecord(found->path);
    QVERIFY(summary.understood);
    QVERIFY(!DeliveryRecord::Continue(*found, summary, 3));
    found->state = StateFor(addressFile, start);
    QVERIFY(DeliveryRecord::Continue(*found, summary, 3));
    found = FindNewestRecord(addressFile);
    QVERIFY(found->state);
    QCOMPARE(found->path, sameMinute);
    QCOMPARE(found->state->listSize, qint64(3));
    QVERIFY(QFile::exists(withState));
}

void TestDeliveryRecord::unwritableFolderFallsBack()
{
    const QString addressFile = AddressFile();
    UnwritablePath folder(m_dir->path());
    if (!folder.isUnwritable())
        QSKIP("no way to keep this folder from being written here");
    std::unique_ptr<DeliveryRecord> record = DeliveryRecord::Create(StateFor(addressFile));
    QVERIFY(record);
    QCOMPARE(QFileInfo(record->Path()).absolutePath(), m_fallback->filePath("Quorvel-Versand"));
    QVERIFY(!record->NextToAddressFile());
    QVERIFY(record->AddRow(QStringLiteral("a@x"), DeliveryOutcome::SkippedRepeat));
    record.reset();

    UnwritablePath fallback(m_fallback->filePath("Quorvel-Versand"));
    QVERIFY(!DeliveryRecord::Create(StateFor(addressFile)));
}

void TestDeliveryRecord::continuingCompletesTheBegunRow()
{
    const QString addressFile = AddressFile();
    QString path;
    {
        const std::unique_ptr<DeliveryRecord> record = DeliveryRecord::Create(StateFor(addressFile));
        QVERIFY(record);
        path = record->Path();
        QVERIFY(record->BeginSubmission(QStringLiteral("a@x")));
        QVERIFY(record->CompleteSubmission({DeliveryOutcome::Sent, QStringLiteral("250 OK")}));
        QVERIFY(record->BeginSubmission(QStringLiteral("b@x")));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const RecordSummary summary = SummariseRecord(file.readAll());
    file.close();
    QCOMPARE(summary.unfinishedAddress.value_or(QString()), QStringLiteral("b@x"));
    const std::optional<FoundRecord> found = FindNewestRecord(addressFile);
    QVERIFY(found);
    QVERIFY(!found->state->finished);
    {
        const std::unique_ptr<DeliveryRecord> continued = DeliveryRecord::Continue(*found, summary, 7);
        QVERIFY(continued);
        QVERIFY(continued->AddRow(QStringLiteral("c@x"), DeliveryOutcome::SkippedRepeat));
    }
    const PythonRecord read = ReadRecordWithPython(path);
    QCOMPARE(read.rows.size(), 4);
    QCOMPARE(read.rows[2].mid(1, 2), (QStringList{"b@x", "unsicher"}));
    QVERIFY2(read.rows[2][3].contains("unbekannt"), qPrintable(read.rows[2][3]));
    QCOMPARE(read.rows[3].mid(1, 2), (QStringList{"c@x", "übersprungen: doppelt"}));
    QCOMPARE(FindNewestRecord(addressFile)->state->listSize, qint64(7));
}

// Going on with a record that a spreadsheet saved: the rows added are in its form,
// and a submission begun after that and cut short is completed in it too.
void TestDeliveryRecord::continuingKeepsTheFormOfTheRecord_data()
{
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("crLf");
    // clang-format off
    QTest::newRow("comma, LF, no BOM") << QByteArray("Zeit,Adresse,Ergebnis,Antwort des Servers\n2026-12-13 18:07:18,a@x,gesendet,\"250 OK, queued\"\n2026-12-13 18:07:19,b@x,,\n") << false;
    QTest::newRow("tab, CR LF") << QByteArray("Zeit\tAdresse\tErgebnis\tAntwort des Servers\r\n2026-12-13 18:07:18\ta@x\tgesendet\t250 OK\r\n2026-12-13 18:07:19\tb@x\t\t\r\n") << true;
    QTest::newRow("semicolon, LF") << QByteArray("Zeit;Adresse;Ergebnis;Antwort des Servers\n2026-12-13 18:07:18;a@x;gesendet;250 OK\n2026-12-13 18:07:19;b@x;;\n") << false;
    // clang-format on
}

void TestDeliveryRecord::continuingKeepsTheFormOfTheRecord()
{
    QFETCH(QByteArray, saved);
    QFETCH(bool, crLf);
    const QString addressFile = AddressFile();
    QString path;
    {
        const std::unique_ptr<DeliveryRecord> record = DeliveryRecord::Create(StateFor(addressFile));
        QVERIFY(record);
        path = record->Path();
    }
    auto save = [&path](const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    save(saved);
    for (const bool cutShort : {false, true}) {
        const std::optional<FoundRecord> found = FindNewestRecord(addressFile);
        QVERIFY(found);
        const RecordSummary summary = ReadRecord(found->path);
        QVERIFY(summary.understood);
        QCOMPARE(summary.unfinishedAddress.has_value(), cutShort);
        const std::unique_ptr<DeliveryRecord> continued = DeliveryRecord::Continue(*found, summary, 7);
        QVERIFY(continued);
        if (cutShort)
            break;
        QVERIFY(continued->AddRow(QStringLiteral("c;d@x"), DeliveryOutcome::SkippedRepeat));
        QVERIFY(continued->BeginSubmission(QStringLiteral("e,f@x")));
    }
    const PythonRecord read = ReadRecordWithPython(path);
    QVERIFY(read.read);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.count("\r\n"), crLf ? bytes.count('\n') : 0);
    QCOMPARE(read.Entries(),
             (QList<QStringList>{{"a@x", "gesendet", saved.contains("queued") ? "250 OK, queued" : "250 OK"},
                                 {"b@x", "", ""},
                                 {"c;d@x", "übersprungen: doppelt", ""},
                                 {"e,f@x", "unsicher",
                                  "Das Programm wurde während der Übertragung beendet; ob die Nachricht "
                                  "angekommen ist, ist unbekannt."}}));
    const RecordSummary summary = ReadRecord(path);
    QCOMPARE(summary.reached, qint64(4));
    QCOMPARE(summary.settled.addresses.size(), qsizetype(3));
}

// A file that is no record is never cut short or overwritten.
void TestDeliveryRecord::continuingLeavesARecordNotUnderstood()
{
    const QString addressFile = AddressFile();
    QString path;
    {
        const std::unique_ptr<DeliveryRecord> record = DeliveryRecord::Create(StateFor(addressFile));
        QVERIFY(record);
        path = record->Path();
    }
    const QByteArray other("Name;E-Mail\nAnna;a@x\nBert;b");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(other);
    file.close();
    const std::optional<FoundRecord> found = FindNewestRecord(addressFile);
    QVERIFY(found);
    const RecordSummary summary = ReadRecord(found->path);
    QVERIFY(!summary.understood);
    QVERIFY(!DeliveryRecord::Continue(*found, summary, 3));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), other);
}

void TestDeliveryRecord::fingerprint()
{
    MessageInputs message{
        .account = {.senderName = "Anna", .senderAddress = "a@x"}, .subject = "Betreff", .text = "Text"};
    const QByteArray plain = NewsletterFingerprint(message);
    QCOMPARE(NewsletterFingerprint(message), plain);
    // The server and the login are not the newsletter.
    MessageInputs other = message;
    other.account.server = "anderer";
    other.account.password = "x";
    QCOMPARE(NewsletterFingerprint(other), plain);
    // The fields do not run into each other.
    other = message;
    other.account.senderName = "Ann";
    other.account.senderAddress = "aa@x";
    QVERIFY(NewsletterFingerprint(other) != plain);

    const QString attachment = m_dir->filePath("anhang.pdf");
    QFile file(attachment);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("eins");
    file.close();
    message.attachmentPath = attachment;
    const QByteArray withAttachment = NewsletterFingerprint(message);
    QVERIFY(withAttachment != plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("zwei");
    file.close();
    QVERIFY(NewsletterFingerprint(message) != withAttachment);
    QVERIFY(QFile::remove(attachment));
    QCOMPARE(NewsletterFingerprint(message), plain);
}

QUORVEL_TEST_GUILESS_MAIN(TestDeliveryRecord)
#include "test_deliveryrecord.moc"
