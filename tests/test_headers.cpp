// The header lines of an outgoing message: encoded words and where they are cut,
// sender and recipient with their display names, and the attachment's name; and
// the text in quoted-printable.

#include "smtp/headers.h"
#include "testmain.h"

#include <QStringDecoder>
#include <QtTest>

namespace {

// One RFC 2047 encoded word of utf8, as a reader expects it.
QByteArray Word(const QByteArray& utf8)
{
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

QByteArray Word(const QString& text)
{
    return Word(text.toUtf8());
}

const QByteArray kFold = "\r\n ";

// Quoted-printable back to the bytes, as a reader decodes it.
QByteArray DecodeQuotedPrintable(const QByteArray& encoded)
{
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            out += encoded[i];
        } else if (encoded.mid(i + 1, 2) == "\r\n") {
            i += 2; // soft line break
        } else {
            out += char(QByteArray::fromHex(encoded.mid(i + 1, 2)).at(0));
            i += 2;
        }
    }
    return out;
}
const QString kEmoji = QStringLiteral("\U0001F600"); // four bytes in UTF-8

} // namespace

class TestHeaders : public QObject
{
    Q_OBJECT
private slots:
    void encodedWords_data();
    void encodedWords();
    void mailboxHeader_data();
    void mailboxHeader();
    void mailboxLinesFit_data();
    void mailboxLinesFit();
    void attachmentHeaders_data();
    void attachmentHeaders();
    void quotedPrintable_data();
    void quotedPrintable();
};

void TestHeaders::encodedWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("header");
    const QString a35(35, u'a');
    const QString a36(36, u'a');
    const QString a38(38, u'a');
    // clang-format off
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("short ASCII stays as it is") << "Hallo Welt" << QByteArray("Hallo Welt");
    QTest::newRow("control characters become blanks") << "a\r\nb\tc" << QByteArray("a  b c");
    QTest::newRow("69 ASCII characters stay") << QString(69, u'x') << QByteArray(69, 'x');
    QTest::newRow("70 ASCII characters: 39 bytes to a word") << QString(70, u'x') << Word(QByteArray(39, 'x')) + kFold + Word(QByteArray(31, 'x'));
    QTest::newRow("text that looks like an encoded word") << "=?x" << Word(QByteArray("=?x"));
    QTest::newRow("umlauts") << "Grüße" << Word(QStringLiteral("Grüße"));
    QTest::newRow("4-byte character filling the word exactly") << a35 + kEmoji << Word(a35 + kEmoji);
    QTest::newRow("4-byte character one byte past the boundary") << a36 + kEmoji << Word(a36) + kFold + Word(kEmoji);
    QTest::newRow("4-byte character three bytes past the boundary") << a38 + kEmoji << Word(a38) + kFold + Word(kEmoji);
    QTest::newRow("2-byte character one byte past the boundary") << a38 + "ä" << Word(a38) + kFold + Word(QStringLiteral("ä"));
    // clang-format on
}

void TestHeaders::encodedWords()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, header);
    const QByteArray encoded = EncodeHeaderWords(text);
    QCOMPARE(encoded, header);

    // Whatever the cut, a line with its header's name stays within 76 characters and
    // each word holds whole characters.
    QString decoded;
    for (const QByteArray& word : encoded.split('\n')) {
        const QByteArray trimmed = word.trimmed();
        const int limit = trimmed.startsWith("=?") ? 76 : 78;
        QVERIFY2(QByteArray("Subject: ").size() + trimmed.size() <= limit, trimmed.constData());
        if (!trimmed.startsWith("=?UTF-8?B?")) {
            decoded += QString::fromLatin1(word);
            continue;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        decoded += utf8.decode(QByteArray::fromBase64(trimmed.mid(10).chopped(2)));
        QVERIFY2(!utf8.hasError(), trimmed.constData());
    }
    QCOMPARE(decoded, HeaderText(text));
}

void TestHeaders::mailboxHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("header");
    const QString ae50(50, u'ä');
    const QString ae19(19, u'ä');
    const QString ae12(12, u'ä');
    // clang-format off
    QTest::newRow("no name") << "" << QByteArray("<a@example.org>");
    QTest::newRow("blank name") << "   " << QByteArray("<a@example.org>");
    QTest::newRow("plain name in quotes") << "Anna Muster" << QByteArray("\"Anna Muster\" <a@example.org>");
    QTest::newRow("quote and backslash escaped") << "Say \"Hi\" \\o/" << QByteArray("\"Say \\\"Hi\\\" \\\\o/\" <a@example.org>");
    QTest::newRow("comma and angles stay inside the quotes") << "Muster, Anna <Chefin>" << QByteArray("\"Muster, Anna <Chefin>\" <a@example.org>");
    QTest::newRow("umlauts and quotes in an encoded word") << "Jörg \"Büro\"" << Word(QStringLiteral("Jörg \"Büro\"")) + " <a@example.org>";
    QTest::newRow("long name folded before the address") << ae50 << Word(ae19) + kFold + Word(ae19) + kFold + Word(ae12) + kFold + "<a@example.org>";
    QTest::newRow("line break in the name") << "Name\r\nBcc: x@example.org" << QByteArray("\"Name  Bcc: x@example.org\" <a@example.org>");
    // clang-format on
}

void TestHeaders::mailboxHeader()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, header);
    QCOMPARE(MailboxHeader(name, QStringLiteral("a@example.org")), header);
}

// "To:" with whatever name a list gives and the longest address an envelope takes:
// no line beyond the 998 bytes of RFC 5322.
void TestHeaders::mailboxLinesFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("10,000 letters") << QString(10000, u'n');
    QTest::newRow("69 quotes, each escaped") << QString(69, u'"');
    QTest::newRow("5,000 umlauts") << QString(5000, u'ä');
    QTest::newRow("1,000 emoji") << kEmoji.repeated(1000);
    QTest::newRow("blanks and commas") << QStringLiteral("Maier, Anna ").repeated(500);
}

void TestHeaders::mailboxLinesFit()
{
    QFETCH(QString, name);
    const QString longestAddress = QString(64, u'l') + u'@' + QString(63, u'd') + u'.' + QString(63, u'd') +
                                   u'.' + QString(57, u'd') + QStringLiteral(".org");
    QCOMPARE(longestAddress.size(), 254);
    const QByteArray header = "To: " + MailboxHeader(name, longestAddress);
    for (const QByteArray& line : header.split('\n'))
        QVERIFY2(line.size() <= 998, line.left(100).constData());
    QVERIFY(header.endsWith('<' + longestAddress.toLatin1() + '>'));
}

void TestHeaders::attachmentHeaders_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("contentType");
    const QString umlauts = QStringLiteral("Prüfbericht Größe.pdf");
    // clang-format off
    QTest::newRow("plain name") << "bericht.pdf" << QByteArray("Content-Disposition: attachment; filename=\"bericht.pdf\"") << QByteArray("application/pdf; name=\"bericht.pdf\"");
    QTest::newRow("quote and backslash in a plain name") << "a\"b\\c.txt" << QByteArray("Content-Disposition: attachment; filename=\"a\\\"b\\\\c.txt\"") << QByteArray("application/pdf; name=\"a\\\"b\\\\c.txt\"");
    QTest::newRow("control character in the name") << "a\tb.txt" << QByteArray("Content-Disposition: attachment; filename=\"a b.txt\"") << QByteArray("application/pdf; name=\"a b.txt\"");
    QTest::newRow("umlauts: RFC 2231 name, then an ASCII fallback") << umlauts << QByteArray("Content-Disposition: attachment;\r\n filename*=UTF-8''Pr%C3%BCfbericht%20Gr%C3%B6%C3%9Fe.pdf;\r\n filename=\"Pr_fbericht Gr__e.pdf\"") << "application/pdf; name=\"" + Word(umlauts) + "\"";
    QTest::newRow("characters that RFC 2231 escapes") << "ä'%*;\".txt" << QByteArray("Content-Disposition: attachment;\r\n filename*=UTF-8''%C3%A4%27%25%2A%3B%22.txt;\r\n filename=\"_'%*;\\\".txt\"") << "application/pdf; name=\"" + Word(QStringLiteral("ä'%*;\".txt")) + "\"";
    // clang-format on
}

void TestHeaders::attachmentHeaders()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, contentType);
    QCOMPARE(AttachmentDisposition(fileName), disposition);
    QCOMPARE(AttachmentContentType(QStringLiteral("application/pdf"), fileName), contentType);
}

// Whatever the text, no line of the result begins with "." (so that the data goes
// out byte for byte), none is longer than 76, and it decodes to the text.
void TestHeaders::quotedPrintable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded"); // empty: only the properties are checked
    // clang-format off
    QTest::newRow("plain") << QByteArray("Hallo Welt") << QByteArray("Hallo Welt");
    QTest::newRow("dot line") << QByteArray("a\r\n.\r\n..b") << QByteArray("a\r\n=2E\r\n=2E.b");
    QTest::newRow("blank before line end") << QByteArray("a \r\nb\t") << QByteArray("a=20\r\nb=09");
    QTest::newRow("equals sign and UTF-8") << QByteArray("1=1 \xC3\xA4") << QByteArray("1=3D1 =C3=A4");
    QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a=0Db");
    QTest::newRow("dot after a soft break") << QByteArray(75, 'x') + ".y" << QByteArray(75, 'x') + "=\r\n=2Ey";
    QTest::newRow("long line of umlauts") << QByteArray("\xC3\x9F").repeated(200) << QByteArray();
    QTest::newRow("long line of dots") << QByteArray(300, '.') << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // clang-format on
}

void TestHeaders::quotedPrintable()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    const QByteArray result = QuotedPrintable(text);
    if (!encoded.isEmpty())
        QCOMPARE(result, encoded);
    for (const QByteArray& line : result.split('\n')) {
        QVERIFY2(!line.startsWith('.'), result.constData());
        QVERIFY2(line.size() <= 77, result.constData()); // 76 and the CR
    }
    QCOMPARE(DecodeQuotedPrintable(result), text);
}

QUORVEL_TEST_APPLESS_MAIN(TestHeaders)
#include "test_headers.moc"
