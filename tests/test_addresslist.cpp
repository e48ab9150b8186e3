// The address list: how an address file's bytes are cut into entries and decoded,
// which entries are repeats, and which a record has settled.

#include "mailing/addresslist.h"

#include <QtTest>

namespace {

QStringList Entries(const AddressList& list)
{
    QStringList entries;
    for (qsizetype i = 0; i < list.size(); ++i)
        entries << list.Entry(i);
    return entries;
}

// Each entry's kind as a letter: A address, N no address, R repeat; lower case
// when a record has settled it.
QString Kinds(const AddressList& list)
{
    QString kinds;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar letter = QStringLiteral("ANR").at(int(list.Kind(i)));
        kinds += list.Settled(i) ? letter.toLower() : letter;
    }
    return kinds;
}

} // namespace

class TestAddressList : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void splitFollowsTheLineRules();
    void eachLineDecodedOnItsOwn();
    void repeats_data();
    void repeats();
    void oneMailbox_data();
    void oneMailbox();
    void settledByARecord();
    void keySet();
    void stopsWhenAsked();
};

void TestAddressList::split_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    // clang-format off
    QTest::newRow("empty") << QByteArray("") << QStringList{};
    QTest::newRow("one line break") << QByteArray("\r\n") << QStringList{};
    QTest::newRow("only Ctrl+Z") << QByteArray("\x1a") << QStringList{};
    QTest::newRow("one entry without break") << QByteArray("a@x") << QStringList{"a@x"};
    QTest::newRow("two lines") << QByteArray("a@x\r\nb@x\r\n") << QStringList{"a@x", "b@x"};
    QTest::newRow("one pair removed only") << QByteArray("a@x\r\n\r\n") << QStringList{"a@x", ""};
    QTest::newRow("two line breaks alone") << QByteArray("\r\n\r\n") << QStringList{"", ""};
    QTest::newRow("Ctrl+Z after the last break") << QByteArray("a@x\r\nb@x\r\n\x1a") << QStringList{"a@x", "b@x", ""};
    QTest::newRow("Ctrl+Z inside a line dropped") << QByteArray("a@\x1ax\r\n") << QStringList{"a@x"};
    QTest::newRow("Ctrl+Z between CR and LF") << QByteArray("a@x\r\x1a\nb@x") << QStringList{"a@x", "b@x"};
    QTest::newRow("lone CR splits") << QByteArray("a@x\rb@x") << QStringList{"a@x", "b@x"};
    QTest::newRow("closing lone CR") << QByteArray("a@x\r") << QStringList{"a@x", ""};
    QTest::newRow("blanks kept") << QByteArray(" a@x \r\n") << QStringList{" a@x "};
    QTest::newRow("lone LF ends a line") << QByteArray("a@x\nb@x\n") << QStringList{"a@x", "b@x"};
    QTest::newRow("lone LF, extra break") << QByteArray("a@x\nb@x\n\n") << QStringList{"a@x", "b@x", ""};
    QTest::newRow("LF-only file of one break") << QByteArray("\n") << QStringList{};
    QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBF" "a@x\r\n") << QStringList{"a@x"};
    QTest::newRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("NUL bytes kept") << QByteArray("a\0@x", 4) << QStringList{QString::fromLatin1("a\0@x", 4)};
    // clang-format on
}

void TestAddressList::split()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QCOMPARE(Entries(AddressList::FromBytes(bytes)), entries);
}

// The rules as they read, on text: one closing CR LF (or LF) removed, every Ctrl+Z
// removed, then CR LF, CR and LF each end a line; nothing left, no entry.
QStringList SplitByTheRules(QString text)
{
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    else if (text.endsWith(u'\n'))
        text.chop(1);
    text.remove(QChar(26));
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(u'\n', u'\r');
    return text.isEmpty() ? QStringList() : text.split(u'\r');
}

// Short random texts of the characters that matter, cut both ways.
void TestAddressList::splitFollowsTheLineRules()
{
    QRandomGenerator random(20261213);
    const char alphabet[] = {'a', '@', '\r', '\n', 26, ' '};
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        for (int n = int(random.bounded(12)); n > 0; --n)
            bytes += alphabet[random.bounded(int(sizeof alphabet))];
        const QStringList expected = SplitByTheRules(QString::fromLatin1(bytes));
        if (Entries(AddressList::FromBytes(bytes)) != expected)
            QFAIL(qPrintable(QStringLiteral("bytes %1").arg(QString::fromLatin1(bytes.toHex()))));
    }
}

// One Windows-1252 line in a UTF-8 file must not turn the UTF-8 lines into other
// addresses (whose domains anyone could register).
void TestAddressList::eachLineDecodedOnItsOwn()
{
    const AddressList list = AddressList::FromBytes("anna@b\xC3\xBC"
                                                    "cher.example\r\n"
                                                    "rene@caf\xE9.example\r\n"
                                                    "j\xC3\xB6rg@example.org\r\n");
    QCOMPARE(Entries(list),
             (QStringList{QStringLiteral("anna@bücher.example"), QStringLiteral("rene@café.example"),
                          QStringLiteral("jörg@example.org")}));
}

void TestAddressList::repeats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kinds");
    // clang-format off
    QTest::newRow("one address in five spellings") << QByteArray("anna@example.org\r\nAnna@Example.org\r\nanna@example.org \r\n anna@example.org\r\nanna@example.org\t") << "ARRRR";
    QTest::newRow("distinct addresses") << QByteArray("a@x\r\nb@x\r\nc@x") << "AAA";
    QTest::newRow("repeat after others") << QByteArray("a@x\r\nb@x\r\nA@X\r\nb@x") << "AARR";
    QTest::newRow("tab inside an entry is another address") << QByteArray("a@x\tb@x\r\nb@x\r\na@x") << "AAA";
    QTest::newRow("umlauts in either encoding and case") << QByteArray("\xC3\x84nne@x\r\n\xE4nne@x\r\n \xC3\xA4NNE@X") << "ARR";
    QTest::newRow("empty, blank and no @ are no addresses") << QByteArray("\r\n   \r\nkein-at\r\nkein-at\r\na@x") << "NNNNA";
    QTest::newRow("blanks only around @") << QByteArray(" @ \r\n@") << "AR";
    // clang-format on
}

void TestAddressList::repeats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kinds);
    AddressList list = AddressList::FromBytes(bytes);
    QVERIFY(list.Classify());
    QCOMPARE(Kinds(list), kinds);
    QCOMPARE(list.OpenCount(), kinds.count(u'A'));
}

// Spellings that reach one mailbox through RCPT TO are one key, from the window's text
// and from a file's line alike; spellings of other mailboxes, or of no valid name, are not.
void TestAddressList::oneMailbox_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("key"); // of first
    QTest::addColumn<bool>("same");
    const QString nfd = QStringLiteral("anna@mu\u0308ller.example");
    // clang-format off
    QTest::newRow("Unicode and xn-- domain") << "anna@müller.example" << "anna@xn--mller-kva.example" << "anna@xn--mller-kva.example" << true;
    QTest::newRow("composed and decomposed") << nfd << "anna@müller.example" << "anna@xn--mller-kva.example" << true;
    QTest::newRow("capitals") << "ANNA@MÜLLER.EXAMPLE" << "anna@müller.example" << "anna@xn--mller-kva.example" << true;
    QTest::newRow("capital xn--") << "Anna@XN--MLLER-KVA.Example" << nfd << "anna@xn--mller-kva.example" << true;
    QTest::newRow("blanks around") << " anna@müller.example\t" << "anna@xn--mller-kva.example" << "anna@xn--mller-kva.example" << true;
    QTest::newRow("decomposed local part") << "jo\u0308rg@example.org" << "JÖRG@example.org" << "jörg@example.org" << true;
    QTest::newRow("address literal") << "a@[192.0.2.1]" << "A@[192.0.2.1]" << "a@[192.0.2.1]" << true;
    QTest::newRow("ue is not ü") << "anna@mueller.example" << "anna@müller.example" << "anna@mueller.example" << false;
    QTest::newRow("u is not ü") << "anna@muller.example" << "anna@müller.example" << "anna@muller.example" << false;
    QTest::newRow("ß is not ss") << "anna@straße.example" << "anna@strasse.example" << "anna@xn--strae-oqa.example" << false;
    QTest::newRow("mojibake: no valid name, a key of its own") << " ANNA@MÃ¼LLER.example" << "anna@müller.example" << "anna@mã¼ller.example" << false;
    QTest::newRow("fullwidth letter: no valid name") << "anna@\uFF4Düller.example" << "anna@müller.example" << "anna@\uFF4Düller.example" << false;
    QTest::newRow("undecodable xn-- label keeps its spelling") << "anna@XN--ZZ.example" << "anna@xn--zz.example" << "anna@xn--zz.example" << true;
    QTest::newRow("local part counts") << "anna@müller.example" << "anne@müller.example" << "anna@xn--mller-kva.example" << false;
    // clang-format on
}

void TestAddressList::oneMailbox()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, key);
    QFETCH(bool, same);
    QCOMPARE(AddressKey(first), key);
    QCOMPARE(AddressKey(second) == key, same);
    QByteArray lineKey;
    AddressKeyOfLine(first.toUtf8(), lineKey);
    QCOMPARE(QString::fromUtf8(lineKey), key);
    AddressList list = AddressList::FromBytes((first + QStringLiteral("\r\n") + second).toUtf8());
    QVERIFY(list.Classify());
    QCOMPARE(Kinds(list), same ? QStringLiteral("AR") : QStringLiteral("AA"));
}

void TestAddressList::settledByARecord()
{
    SettledKeys settled;
    for (const char* key : {"a@x", "c@x", "", "kein-at"})
        settled.addresses.Insert(key);
    settled.repeats.Insert("c@x");
    settled.addresses.Seal();
    settled.repeats.Seal();
    AddressList list = AddressList::FromBytes(" A@X\r\nb@x\r\nC@x\r\nc@x\r\n\r\nkein-at\r\nanderes\r\na@x");
    QVERIFY(list.Classify(&settled));
    // A repeat is settled only when the record holds it as a repeat.
    QCOMPARE(Kinds(list), QStringLiteral("aAarnnNR"));
    QCOMPARE(list.OpenCount(), 1);
}

// Thousands of keys matched in one pass, exactly, whether or not the set was sealed:
// enough of them that every sort on the way works by passes rather than comparisons.
void TestAddressList::keySet()
{
    constexpr int kEntries = 10000;
    QByteArray bytes;
    for (int i = 0; i < kEntries; ++i)
        bytes += QByteArray::number(i) + "@x\r\n";
    bytes += "\xC3\x84@X\r\n"; // Ä@X
    for (const bool sealed : {true, false}) {
        SettledKeys settled;
        for (int i = 0; i < kEntries; i += 2)
            settled.addresses.Insert(QByteArray::number(i) + "@x");
        settled.addresses.Insert("\xC3\xA4@x");                        // ä@x
        settled.addresses.Insert(QByteArray::number(kEntries) + "@x"); // in no entry
        if (sealed)
            settled.addresses.Seal();
        AddressList list = AddressList::FromBytes(bytes);
        QVERIFY(list.Classify(&settled));
        for (int i = 0; i < kEntries; ++i) {
            if (list.Settled(i) != (i % 2 == 0))
                QFAIL(qPrintable(QStringLiteral("entry %1").arg(i)));
        }
        QVERIFY(list.Settled(kEntries));
        QCOMPARE(list.OpenCount(), kEntries / 2);
    }
}

void TestAddressList::stopsWhenAsked()
{
    std::stop_source stop;
    stop.request_stop();
    AddressList list = AddressList::FromBytes("a@x\r\na@x");
    QVERIFY(!list.Classify(nullptr, stop.get_token()));
}

QTEST_APPLESS_MAIN(TestAddressList)
#include "test_addresslist.moc"
