#include "settings/passwordprotect.h"
#include "text/ansi.h"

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

void TestPasswordProtect::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QByteArray allCodes;
    for (int code = 0; code < 256; ++code)
        allCodes += char(code);
    QTest::newRow("empty") << QString();
    QTest::newRow("8 characters") << QStringLiteral("geheim12");
    QTest::newRow("20 characters") << QStringLiteral("Ab1-Cd2_Ef3!Gh4 Ij5?");
    QTest::newRow("umlauts and euro") << QStringLiteral("Müßiggang äöü €");
    QTest::newRow("codes 0 to 255") << FromAnsi(allCodes);
}

// Many protections of the same password, so that many salts (odd, even, above
// 0x7FFF) and filler values go through the layout.
void TestPasswordProtect::roundTrip()
{
    QFETCH(QString, password);
    static const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]*$"));
    QSet<QString> forms;
    for (int round = 0; round < 200; ++round) {
        const QString stored = ProtectPassword(password, true);
        QCOMPARE(stored.size(), 4 * (password.size() + 1));
        QVERIFY2(upperHex.match(stored).hasMatch(), qPrintable(stored));
        QCOMPARE(ProtectPassword(stored, false), password);
        QCOMPARE(ProtectPassword(stored.toLower(), false), password);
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
    QCOMPARE(ProtectPassword(stored, false), password);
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
    QVERIFY(ProtectPassword(stored, false).size() <= maxLength);
}

QTEST_MAIN(TestPasswordProtect)
#include "test_passwordprotect.moc"
