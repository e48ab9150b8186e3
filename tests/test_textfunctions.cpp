#include "testmain.h"
#include "text/textfunctions.h"

#include <QtTest>

class TestTextFunctions : public QObject
{
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
    void decodeOnlyForms_data();
    void decodeOnlyForms();
    void substitute_data();
    void substitute();
    void formatText_data();
    void formatText();
    void pickText_data();
    void pickText();
    void ifNumberRoundsHalvesToEven_data();
    void ifNumberRoundsHalvesToEven();
    void piece_data();
    void piece();
    void leadingNumber_data();
    void leadingNumber();
    void clampOrDefault_data();
    void clampOrDefault();
};

void TestTextFunctions::escapes_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("encoded");
    // clang-format off
    QTest::newRow("empty") << "" << "";
    QTest::newRow("backslash") << "\\" << "\\\\";
    QTest::newRow("quote") << "\"" << "\\H";
    QTest::newRow("line break") << "a\r\nb" << "a\\N\\Lb";
    QTest::newRow("tab") << "a\tb" << "a\\Tb";
    QTest::newRow("kept as is") << "50 % 'x' äß €" << "50 % 'x' äß €";
    QTest::newRow("escape-looking text") << "C:\\Neu\\Liste.txt" << "C:\\\\Neu\\\\Liste.txt";
    QTest::newRow("trailing backslash") << "x\\" << "x\\\\";
    // clang-format on
}

void TestTextFunctions::escapes()
{
    QFETCH(QString, plain);
    QFETCH(QString, encoded);
    QCOMPARE(EncodeEscapes(plain), encoded);
    QCOMPARE(DecodeEscapes(encoded), plain);
}

void TestTextFunctions::decodeOnlyForms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("plain");
    // clang-format off
    QTest::newRow("lower-case letters") << "\\n\\l\\t\\h" << "\r\n\t\"";
    QTest::newRow("other letter keeps its case") << "\\x\\X" << "xX";
    QTest::newRow("percent") << "\\%1" << "%1";
    QTest::newRow("single trailing backslash") << "ab\\" << "ab";
    QTest::newRow("lone backslash") << "\\" << "";
    // clang-format on
}

void TestTextFunctions::decodeOnlyForms()
{
    QFETCH(QString, stored);
    QFETCH(QString, plain);
    QCOMPARE(DecodeEscapes(stored), plain);
}

void TestTextFunctions::substitute_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("omitted values vanish") << "%3-%1" << QStringList{"x"} << "-x";
    QTest::newRow("higher placeholder inside inserted text") << "%1" << QStringList{"<%2>", "y"} << "<y>";
    QTest::newRow("%10 is %1 then 0") << "%10" << QStringList{"a"} << "a0";
    QTest::newRow("inserted text not rescanned in its own step") << "%1%1" << QStringList{"%1"} << "%1%1";
    QTest::newRow("percent with other char") << "100%x %" << QStringList{} << "100%x %";
    // clang-format on
}

void TestTextFunctions::substitute()
{
    QFETCH(QString, templ);
    QFETCH(QStringList, values);
    QFETCH(QString, result);
    QCOMPARE(SubstitutePlaceholders(templ, values), result);
}

void TestTextFunctions::formatText_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("doubled apostrophes stay") << "Die aktuelle Anleitung zu ''%1'' ist online" << QStringList{"Quorvel"} << "Die aktuelle Anleitung zu ''Quorvel'' ist online";
    QTest::newRow("paragraph") << "A\\n\\nB" << QStringList{} << "A\r\rB";
    QTest::newRow("inserted backslashes are decoded too") << "%1" << QStringList{"a\\tb"} << "a\tb";
    // clang-format on
}

void TestTextFunctions::formatText()
{
    QFETCH(QString, templ);
    QFETCH(QStringList, values);
    QFETCH(QString, result);
    QCOMPARE(FormatText(templ, values), result);
}

void TestTextFunctions::pickText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("3") << 3 << "NLText";
    QTest::newRow("0") << 0 << "NLAbsName";
    QTest::newRow("past the list") << 6 << "";
    QTest::newRow("10") << 10 << "";
    QTest::newRow("negative") << -1 << "";
    // clang-format on
}

void TestTextFunctions::pickText()
{
    QFETCH(int, index);
    QFETCH(QString, result);
    const QStringList keys{"NLAbsName", "NLAbsAdr", "NLBetreff", "NLText", "NLAdrList", "NLAppend"};
    QCOMPARE(PickText(index, keys), result);
    QCOMPARE(IfText("nicht", true, "problemlos"), QString("nicht"));
    QCOMPARE(IfText("nicht", false, "problemlos"), QString("problemlos"));
}

void TestTextFunctions::ifNumberRoundsHalvesToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("result");
    // clang-format off
    QTest::newRow("16") << 16.0 << 16;
    QTest::newRow("2.5") << 2.5 << 2;
    QTest::newRow("3.5") << 3.5 << 4;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.51") << 2.51 << 3;
    // clang-format on
}

void TestTextFunctions::ifNumberRoundsHalvesToEven()
{
    QFETCH(double, value);
    QFETCH(int, result);
    QCOMPARE(IfNumber(value, true, 64), result);
    QCOMPARE(IfNumber(16, false, value), result);
}

void TestTextFunctions::piece_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<CompareMode>("mode");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("empty delimiter is a blank") << "a b c" << 2 << "" << CompareMode::Exact << "b";
    QTest::newRow("too few fields") << "a,b" << 3 << "," << CompareMode::Exact << "";
    QTest::newRow("first field") << "a,b" << 1 << "," << CompareMode::Exact << "a";
    QTest::newRow("no delimiter, field 1") << "abc" << 1 << "," << CompareMode::Exact << "abc";
    QTest::newRow("no delimiter, field 2") << "abc" << 2 << "," << CompareMode::Exact << "";
    QTest::newRow("empty text") << "" << 1 << "," << CompareMode::Exact << "";
    QTest::newRow("exact compare misses other case") << "aXb" << 2 << "x" << CompareMode::Exact << "";
    QTest::newRow("compare ignoring case") << "aXb" << 2 << "x" << CompareMode::IgnoreCase << "b";
    QTest::newRow("up to the next delimiter") << "1;2;3" << 2 << ";" << CompareMode::Exact << "2";
    QTest::newRow("multi-character delimiter") << "head.execute()\r\nbody\r\n.execute()\r\ntail" << 2 << ".execute()\r\n" << CompareMode::Exact << "body\r\n";
    QTest::newRow("no field 0") << "a,b" << 0 << "," << CompareMode::Exact << "";
    QTest::newRow("no field before the first") << "a,b" << -1 << "," << CompareMode::Exact << "";
    QTest::newRow("empty field between delimiters") << "a,,b" << 2 << "," << CompareMode::Exact << "";
    // clang-format on
}

void TestTextFunctions::piece()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, delimiter);
    QFETCH(CompareMode, mode);
    QFETCH(QString, result);
    QCOMPARE(Piece(text, n, delimiter, mode), result);
}

void TestTextFunctions::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // clang-format off
    QTest::newRow("item of the list") << "60 Emails/min" << 60.0;
    QTest::newRow("word") << "ungebremst" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("leading blanks") << "  2" << 2.0;
    QTest::newRow("fraction") << "1.5" << 1.5;
    QTest::newRow("sign") << "-1" << -1.0;
    QTest::newRow("exponent") << "1e2x" << 100.0;
    QTest::newRow("lone sign") << "-" << 0.0;
    QTest::newRow("trailing point") << "3." << 3.0;
    QTest::newRow("German word") << "ja" << 0.0;
    // clang-format on
}

void TestTextFunctions::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(LeadingNumber(text), value);
}

void TestTextFunctions::clampOrDefault_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("result");
    // clang-format off
    QTest::newRow("upper bound") << 12 << 12;
    QTest::newRow("lower bound") << 0 << 0;
    QTest::newRow("above") << 13 << 0;
    QTest::newRow("below") << -1 << 0;
    QTest::newRow("inside") << 5 << 5;
    // clang-format on
}

void TestTextFunctions::clampOrDefault()
{
    QFETCH(int, value);
    QFETCH(int, result);
    QCOMPARE(ClampOrDefault(value, 0, 12, 0), result);
}

QUORVEL_TEST_APPLESS_MAIN(TestTextFunctions)
#include "test_textfunctions.moc"
