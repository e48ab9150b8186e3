// The delivery record: its rows as a spreadsheet reads them, what a record says
// when it is read back (also after a crash cut a write short), where it lies, and
// which one a resume goes on with.

#include "mailing/deliveryrecord.h"
#include "recordfiles.h"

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
    void newestRecord();
    void sameMinuteGetsItsOwnFile();
    void unwritableFolderFallsBack();
    void continuingCompletesTheBegunRow();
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
    for (const QStringList& row : read.rows.mid(1)) {
        const QDateTime time = QDateTime::fromString(row[0], Qt::ISODate);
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
    QVERIFY(found->state.finished);
    QCOMPARE(found->state.addressFile, addressFile);
    QCOMPARE(found->state.started, start.addSecs(3600));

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
    QVERIFY(!found->state.finished);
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
    QCOMPARE(FindNewestRecord(addressFile)->state.listSize, qint64(7));
}

void TestDeliveryRecord::fingerprint()
{
    MessageInputs message{.senderName = "Anna", .senderAddress = "a@x", .subject = "Betreff", .text = "Text"};
    const QByteArray plain = NewsletterFingerprint(message);
    QCOMPARE(NewsletterFingerprint(message), plain);
    // The server and the login are not the newsletter.
    MessageInputs other = message;
    other.server = "anderer";
    other.password = "x";
    QCOMPARE(NewsletterFingerprint(other), plain);
    // The fields do not run into each other.
    other = message;
    other.senderName = "Ann";
    other.senderAddress = "aa@x";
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

QTEST_GUILESS_MAIN(TestDeliveryRecord)
#include "test_deliveryrecord.moc"
