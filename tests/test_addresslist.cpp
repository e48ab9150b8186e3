// The address list: how an address file's bytes are cut into entries and decoded in
// each of its forms, which entries are repeats or unsubscribed, and which a record
// has settled.

#include "lists/addresslist.h"
#include "testmain.h"
#include "text/ansi.h"

#include <QtTest>

namespace {

QStringList Entries(const AddressList& list)
{
    QStringList entries;
    for (qsizetype i = 0; i < list.size(); ++i)
        entries << list.Address(i);
    return entries;
}

// Each entry's kind as a letter: A address, N no address, R repeat, U unsubscribed;
// lower case when a record has settled it.
QString Kinds(const AddressList& list)
{
    QString kinds;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar letter = QStringLiteral("ANRU").at(int(list.Kind(i)));
        kinds += list.Settled(i) ? letter.toLower() : letter;
    }
    return kinds;
}

// Each entry as "address | display name | its field texts joined by ·".
QStringList Rendered(const AddressList& list)
{
    QStringList rendered;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ListEntry entry = list.Entry(i);
        rendered << entry.address + QStringLiteral(" | ") + entry.displayName + QStringLiteral(" | ") +
                        entry.fieldTexts.join(QChar(0xB7));
    }
    return rendered;
}

} // namespace

class TestAddressList : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void forms_data();
    void forms();
    void largeCellsAndHeaders();
    void mailbox_data();
    void mailbox();
    void unsubscribed();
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

// The forms an address file comes in, each told by its content: the entries with
// their address, the name for To: and the texts a placeholder gets.
void TestAddressList::forms_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("kinds");
    // clang-format off
    QTest::newRow("Excel: Windows-1252, semicolons") << QByteArray("Anrede;Vorname;Nachname;E-Mail;Stra\xDF" "e\r\nFrau;J\xF6rdis;M\xFCller;joerdis@example.org;Hauptstra\xDF" "e 1\r\nHerr;Bernd;;bernd@example.org;\r\n") << QStringList{"Anrede", "Vorname", "Nachname", "E-Mail", "Straße"} << QStringList{"joerdis@example.org | Jördis Müller | Frau·Jördis·Müller·joerdis@example.org·Hauptstraße 1", "bernd@example.org | Bernd | Herr·Bernd··bernd@example.org·"} << "AA";
    QTest::newRow("UTF-8, commas, quoted separators, quotes and line breaks") << QByteArray("Name,E-Mail,Notiz\n\"Muster, Anna\",anna@example.org,\"Zeile 1\r\nZeile 2\"\n\"Sag \"\"Hallo\"\"\",b@example.org,a;b\n") << QStringList{"Name", "E-Mail", "Notiz"} << QStringList{"anna@example.org | Muster, Anna | Muster, Anna·anna@example.org·Zeile 1\r\nZeile 2", "b@example.org | Sag \"Hallo\" | Sag \"Hallo\"·b@example.org·a;b"} << "AA";
    QTest::newRow("tabs, first and last name") << QByteArray("Vorname\tNachname\tEmail\r\nAnna\tMuster\tanna@x.org\r\n") << QStringList{"Vorname", "Nachname", "Email"} << QStringList{"anna@x.org | Anna Muster | Anna·Muster·anna@x.org"} << "A";
    QTest::newRow("header with blanks and a byte-order mark") << QByteArray("\xEF\xBB\xBF Vor name ;\" E-MAIL \"\r\nAnna;anna@x.org\r\n") << QStringList{" Vor name ", " E-MAIL "} << QStringList{"anna@x.org | Anna | Anna·anna@x.org"} << "A";
    QTest::newRow("each cell decoded on its own") << QByteArray("E-Mail;Vorname;Nachname\r\na@x.org;J\xC3\xBCrgen;M\xFCller\r\n") << QStringList{"E-Mail", "Vorname", "Nachname"} << QStringList{"a@x.org | Jürgen Müller | a@x.org·Jürgen·Müller"} << "A";
    QTest::newRow("two e-mail columns: the first counts") << QByteArray("Mail;E-Mail-Adresse\r\nerste@x.org;zweite@x.org\r\n") << QStringList{"Mail", "E-Mail-Adresse"} << QStringList{"erste@x.org |  | erste@x.org·zweite@x.org"} << "A";
    QTest::newRow("rows shorter and longer than the header") << QByteArray("Adresse;Vorname;Nachname\r\na@x.org\r\nb@x.org;Bea;Beispiel;mehr;noch mehr\r\n;Cem\r\n") << QStringList{"Adresse", "Vorname", "Nachname"} << QStringList{"a@x.org |  | a@x.org··", "b@x.org | Bea Beispiel | b@x.org·Bea·Beispiel", " | Cem | ·Cem·"} << "AAN";
    QTest::newRow("a Name column comes before first and last name") << QByteArray("Name;Vorname;Nachname;E-Mail\r\nFirma GmbH;Anna;Muster;a@x.org\r\n;;Beispiel;b@x.org\r\n") << QStringList{"Name", "Vorname", "Nachname", "E-Mail"} << QStringList{"a@x.org | Firma GmbH | Firma GmbH·Anna·Muster·a@x.org", "b@x.org | Beispiel | ··Beispiel·b@x.org"} << "AA";
    QTest::newRow("an e-mail cell with a name") << QByteArray("E-Mail\r\nAnna Muster <a@x.org>\r\n") << QStringList{"E-Mail"} << QStringList{"a@x.org | Anna Muster | Anna Muster <a@x.org>"} << "A";
    QTest::newRow("repeats by the e-mail cell, other cells aside") << QByteArray("E-Mail;Name\r\na@x.org;A\r\n A@X.org ;B\r\n") << QStringList{"E-Mail", "Name"} << QStringList{"a@x.org | A | a@x.org·A", " A@X.org  | B | A@X.org·B"} << "AR";
    QTest::newRow("a quote typed by hand swallows no row") << QByteArray("E-Mail;Notiz\r\na@x.org;\"halb\r\nb@x.org;ok\r\n") << QStringList{"E-Mail", "Notiz"} << QStringList{"a@x.org |  | a@x.org·halb", "b@x.org |  | b@x.org·ok"} << "AA";
    QTest::newRow("header alone: no entry") << QByteArray("Vorname;E-Mail\r\n") << QStringList{"Vorname", "E-Mail"} << QStringList{} << "";
    QTest::newRow("header and an empty line") << QByteArray("E-Mail\r\n\r\n") << QStringList{"E-Mail"} << QStringList{" |  | "} << "N";
    QTest::newRow("Name <address> lines") << QByteArray("\"Muster, Anna\" <anna@x.org>\r\nBernd Beispiel <bernd@x.org> \r\n<c@x.org>\r\nd@x.org\r\nJ\xF6rg <j@x.org>") << QStringList{"Name"} << QStringList{"anna@x.org | Muster, Anna | Muster, Anna", "bernd@x.org | Bernd Beispiel | Bernd Beispiel", "c@x.org |  | ", "d@x.org |  | ", "j@x.org | Jörg | Jörg"} << "AAAAA";
    QTest::newRow("plain list") << QByteArray("a@x.org\r\n b@x.org \r\nkein-at\r\n") << QStringList{} << QStringList{"a@x.org |  | ", " b@x.org  |  | ", "kein-at |  | "} << "AAN";
    QTest::newRow("no e-mail column: lines") << QByteArray("Vorname;Nachname\r\nAnna;Muster\r\n") << QStringList{} << QStringList{"Vorname;Nachname |  | ", "Anna;Muster |  | "} << "NN";
    // clang-format on
}

void TestAddressList::forms()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, entries);
    QFETCH(QString, kinds);
    QCOMPARE(AddressList::ColumnsOf(bytes), columns);
    AddressList list = AddressList::FromBytes(bytes);
    QCOMPARE(list.Columns(), columns);
    QCOMPARE(Rendered(list), entries);
    QVERIFY(list.Classify());
    QCOMPARE(Kinds(list), kinds);
    for (qsizetype i = 0; i < list.size(); ++i) {
        QCOMPARE(list.Address(i), list.Entry(i).address);
        QCOMPARE(list.Key(i), AddressKey(list.Address(i)).toUtf8());
    }
}

// A cell of a megabyte and a header of ten thousand columns are read like any other.
void TestAddressList::largeCellsAndHeaders()
{
    QByteArray header;
    for (int column = 0; column < 10000; ++column)
        header += "Spalte " + QByteArray::number(column) + ';';
    const QByteArray big(1 << 20, 'x');
    const QByteArray bytes = header + "E-Mail\r\n" + QByteArray(10000, ';') + "a@x.org\r\n\"" + big +
                             ";\r\n\";" + QByteArray(9999, ';') + "b@x.org\r\n";
    AddressList list = AddressList::FromBytes(bytes);
    QCOMPARE(list.Columns().size(), 10001);
    QCOMPARE(AddressList::ColumnsOf(bytes), list.Columns());
    QCOMPARE(list.size(), 2);
    QVERIFY(list.Classify());
    QCOMPARE(Kinds(list), QStringLiteral("AA"));
    const ListEntry second = list.Entry(1);
    QCOMPARE(second.address, QStringLiteral("b@x.org"));
    QCOMPARE(second.fieldTexts.first(), QString::fromLatin1(big + ";"));
    QCOMPARE(second.Field(QStringLiteral("Spalte 0")).value_or(QString()), QString::fromLatin1(big + ";"));
    const std::optional<QString> empty = second.Field(QStringLiteral("spalte9999"));
    QVERIFY(empty && empty->isEmpty());
    QVERIFY(!second.Field(QStringLiteral("Spalte 10000")));
}

// The name and address of a mailbox, and its key, whether the text comes from the
// window or as a file's bytes in UTF-8 or Windows-1252.
void TestAddressList::mailbox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    // clang-format off
    QTest::newRow("name") << "Anna <a@x.org>" << "Anna" << "a@x.org" << "a@x.org";
    QTest::newRow("quoted name with a comma") << "\"Muster, Anna\" <a@x.org>" << "Muster, Anna" << "a@x.org" << "a@x.org";
    QTest::newRow("escaped quote in a quoted name") << "\"Sag \\\"Hi\\\"\" <a@x.org>" << "Sag \"Hi\"" << "a@x.org" << "a@x.org";
    QTest::newRow("blanks everywhere") << " Anna Muster  < A@X.org > \t" << "Anna Muster" << " A@X.org " << "a@x.org";
    QTest::newRow("brackets alone") << "<a@x.org>" << "" << "a@x.org" << "a@x.org";
    QTest::newRow("empty brackets") << "Anna <>" << "Anna" << "" << "";
    QTest::newRow("the last bracket counts") << "Anna <b> <a@x.org>" << "Anna <b>" << "a@x.org" << "a@x.org";
    QTest::newRow("umlauts") << "Jörg <JÖRG@müller.example>" << "Jörg" << "JÖRG@müller.example" << "jörg@xn--mller-kva.example";
    QTest::newRow("no opening bracket: an address") << "a@x.org>" << "" << "a@x.org>" << "a@x.org>";
    QTest::newRow("text after the bracket: an address") << "Anna <a@x.org> (Büro)" << "" << "Anna <a@x.org> (Büro)" << "anna <a@x.org> (büro)";
    QTest::newRow("plain, blanks kept") << " a@x.org " << "" << " a@x.org " << "a@x.org";
    // clang-format on
}

void TestAddressList::mailbox()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, key);
    const Mailbox mailbox = SplitMailbox(text);
    QCOMPARE(mailbox.name, name);
    QCOMPARE(mailbox.address, address);
    QCOMPARE(AddressKey(text), key);
    QByteArray lineKey;
    AddressKeyOfLine(text.toUtf8(), lineKey);
    QCOMPARE(QString::fromUtf8(lineKey), key);
    if (IsAnsiText(text)) {
        AddressKeyOfLine(ToAnsi(text), lineKey);
        QCOMPARE(QString::fromUtf8(lineKey), key);
    }
}

// The mailboxes of an unsubscribe list, in any spelling and form, are skipped, repeats
// too; a record settles them like any skipped entry.
void TestAddressList::unsubscribed()
{
    const AddressKeySet keys =
        AddressKeysOf("Anna <Anna@X.org>\r\nkein-at\r\n\r\ndora@m\xC3\xBCller.example\r\n");
    QCOMPARE(keys.size(), 2);
    const QByteArray bytes = "Vorname;E-Mail\r\nAnna;anna@x.org\r\nBea;bea@x.org\r\nAnna;ANNA@x.org\r\n"
                             "Cem;\r\nDora;dora@xn--mller-kva.example\r\nkein-at;kein-at\r\n";
    AddressList list = AddressList::FromBytes(bytes);
    list.SetUnsubscribed(keys);
    QVERIFY(list.Classify());
    QCOMPARE(Kinds(list), QStringLiteral("UAUNUN"));
    QCOMPARE(list.OpenCount(), 1);
    QCOMPARE(list.AddressCount(), 1);

    SettledKeys settled;
    settled.addresses.Insert("anna@x.org");
    settled.addresses.Seal();
    AddressList resumed = AddressList::FromBytes(bytes);
    resumed.SetUnsubscribed(keys);
    QVERIFY(resumed.Classify(&settled));
    QCOMPARE(Kinds(resumed), QStringLiteral("uAuNUN"));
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

QUORVEL_TEST_APPLESS_MAIN(TestAddressList)
#include "test_addresslist.moc"
