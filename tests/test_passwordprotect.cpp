#include "settings/passwordprotect.h"
#include "testmain.h"
#include "text/ansi.h"
#include "text/textfunctions.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

class TestPasswordProtect : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void knownStoredValues_data();
    void knownStoredValues();
    void damagedStoredValues_data();
    void damagedStoredValues();
};

namespace {

// How the Windows version restores a stored value: one Windows-1252 character per
// group, the code XOR the position's key byte.
QString RestoreByteByByte(const QString& stored)
{
    const int salt = stored.right(4).toInt(nullptr, 16);
    QByteArray codes;
    for (qsizetype start = 0; start + 4 < stored.size(); start += 4) {
        const int word = stored.mid(start, 4).toInt(nullptr, 16);
        const int position = int(codes.size() + 1);
        const int key = int(RoundHalfEven(salt / double(1 << (position % 8))) & 0xFF);
        codes += char(((word & 4080) / 16) ^ key);
    }
    return FromAnsi(codes);
}

} // namespace

// windowsSees: what the Windows version restores from the stored value. A password
// of Windows-1252 characters keeps its form, 4 × (n + 1) digits; any other goes as
// the byte-order mark and its UTF-8 bytes, which the Windows version shows as
// Windows-1252 characters (and would store again as the same bytes).
void TestPasswordProtect::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("windowsSees");
    QByteArray allCodes;
    for (int code = 0; code < 256; ++code)
        allCodes += char(code);
    const QString lone = QStringLiteral("a") + QChar(0xDC00);
    // clang-format off
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("8 characters") << QStringLiteral("geheim12") << QStringLiteral("geheim12");
    QTest::newRow("20 characters") << QStringLiteral("Ab1-Cd2_Ef3!Gh4 Ij5?") << QStringLiteral("Ab1-Cd2_Ef3!Gh4 Ij5?");
    QTest::newRow("umlauts and euro") << QStringLiteral("Müßiggang äöü €") << QStringLiteral("Müßiggang äöü €");
    QTest::newRow("codes 0 to 255") << FromAnsi(allCodes) << FromAnsi(allCodes);
    QTest::newRow("Polish letter") << QStringLiteral("hasło€ü") << QStringLiteral("ï»¿hasÅ‚oâ‚¬Ã¼");
    QTest::newRow("emoji") << QStringLiteral("🔑") << QStringLiteral("ï»¿ðŸ”‘");
    QTest::newRow("Cyrillic") << QStringLiteral("пароль") << FromAnsi(QByteArray("\xEF\xBB\xBF") + QStringLiteral("пароль").toUtf8());
    QTest::newRow("lone surrogate") << lone << QStringLiteral("ï»¿aí°€");
    QTest::newRow("Windows-1252 that starts like the mark") << QStringLiteral("ï»¿x") << QStringLiteral("ï»¿Ã¯Â»Â¿x");
    // clang-format on
}

// Many protections of the same password, so that many salts (odd, even, above
// 0x7FFF) and filler values go through the layout.
void TestPasswordProtect::roundTrip()
{
    QFETCH(QString, password);
    QFETCH(QString, windowsSees);
    static const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]*$"));
    QSet<QString> forms;
    for (int round = 0; round < 200; ++round) {
        const QString stored = ProtectPassword(password);
        QCOMPARE(stored.size(), 4 * (windowsSees.size() + 1));
        QVERIFY2(upperHex.match(stored).hasMatch(), qPrintable(stored));
        QCOMPARE(RestorePassword(stored), password);
        QCOMPARE(RestorePassword(stored.toLower()), password);
        QCOMPARE(RestoreByteByByte(stored), windowsSees);
        forms.insert(stored);
    }
    // A fresh salt (and fresh filler bits) at every save.
    QVERIFY(forms.size() > 150);
}

// Worked out by hand from the layout, so that a value stored by the Windows
// version restores to the same password here.
void TestPasswordProtect::knownStoredValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");
    // Salt 5: position 1 divides to 2.5, which goes to 2 (rounding up would give 3,
    // 'A' XOR 3 = '@'). Filler nibbles 7 and C.
    QTest::newRow("odd salt 5, half to even down") << QStringLiteral("743C0005") << QStringLiteral("A");
    // Salt 7: 3.5 goes to 4 (dropping the fraction would give 3).
    QTest::newRow("odd salt 7, half to even up") << QStringLiteral("04500007") << QStringLiteral("A");
    // Salt 0x1234: key bytes 1A 8D 46 23 92 49 24, position 8 the salt's low byte 34,
    // position 9 again 1A. Filler nibbles 0..8 on top, 0..3 below.
    const QString passwort = QStringLiteral("04A01EC1235235034E545265656674078"
                                            "3B01234");
    QTest::newRow("position 8 uses the salt itself") << passwort << QStringLiteral("Passwort!");
    QTest::newRow("lower-case digits") << passwort.toLower() << QStringLiteral("Passwort!");
    // Salt FFFF: position 1 divides to 32767.5, which goes to 32768, key byte 0.
    QTest::newRow("highest salt") << QStringLiteral("F41FFFFF") << QStringLiteral("A");
    QTest::newRow("salt alone") << QStringLiteral("BEEF") << QString();
}

void TestPasswordProtect::knownStoredValues()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QCOMPARE(RestorePassword(stored), password);
}

// Values edited by hand or cut short: any result, but no crash and never more
// characters than whole groups in front of the last four.
void TestPasswordProtect::damagedStoredValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("maxLength");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("three digits") << QStringLiteral("123") << 0;
    QTest::newRow("four digits") << QStringLiteral("1234") << 0;
    QTest::newRow("five digits") << QStringLiteral("12345") << 1;
    QTest::newRow("seven digits") << QStringLiteral("1234567") << 1;
    QTest::newRow("nine digits") << QStringLiteral("123456789") << 2;
    QTest::newRow("not hex") << QStringLiteral("ZZZZYYYYXXXX") << 2;
    QTest::newRow("hex and blanks") << QStringLiteral(" 1 2 3 4 5 6 7") << 3;
    QTest::newRow("non-latin") << QStringLiteral("ЖЖЖЖ😀😀") << 1;
}

void TestPasswordProtect::damagedStoredValues()
{
    QFETCH(QString, stored);
    QFETCH(int, maxLength);
    QVERIFY(RestorePassword(stored).size() <= maxLength);
}

QUORVEL_TEST_MAIN(TestPasswordProtect)
#include "test_passwordprotect.moc"
