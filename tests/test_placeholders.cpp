// Placeholders in subject and text: what a template becomes for one entry, and what
// the check before a start finds in it.

#include "testmain.h"
#include "text/placeholders.h"

#include <QtTest>

class TestPlaceholders : public QObject
{
    Q_OBJECT
private slots:
    void fill_data();
    void fill();
    void scan_data();
    void scan();
};

void TestPlaceholders::fill_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("filled");
    // clang-format off
    QTest::newRow("known") << "Hallo {Vorname}!" << "Hallo Jürgen!";
    QTest::newRow("case and blanks ignored") << "Hallo { vor NAME }!" << "Hallo Jürgen!";
    QTest::newRow("umlaut in the name") << "{Straße}, { STRAßE }" << "Hauptstraße 1, Hauptstraße 1";
    QTest::newRow("empty cell: empty text") << "Hallo {Vorname} {Nachname}." << "Hallo Jürgen .";
    QTest::newRow("unknown stays as written") << "Ihre {Firma}" << "Ihre {Firma}";
    QTest::newRow("empty braces stay") << "{}" << "{}";
    QTest::newRow("doubled braces are braces") << "{{Vorname}} = {Vorname}" << "{Vorname} = Jürgen";
    QTest::newRow("a brace around a placeholder") << "{{{Vorname}}}" << "{Jürgen}";
    QTest::newRow("a lone closing brace") << "a } b }" << "a } b }";
    QTest::newRow("unclosed") << "Hallo {Vorname" << "Hallo {Vorname";
    QTest::newRow("placeholder inside a placeholder") << "{a{Vorname}}" << "{aJürgen}";
    QTest::newRow("no placeholder across a line break") << "{Vor\r\nname}" << "{Vor\r\nname}";
    QTest::newRow("several, and text between") << "{Anrede} {Vorname}, {Anrede}" << "Herr Jürgen, Herr";
    QTest::newRow("no placeholder") << "Grüße 😀" << "Grüße 😀";
    // clang-format on
}

void TestPlaceholders::fill()
{
    QFETCH(QString, templ);
    QFETCH(QString, filled);
    const QStringList keys{QStringLiteral("anrede"), QStringLiteral("vorname"), QStringLiteral("nachname"),
                           FieldKey(QStringLiteral("Straße"))};
    const QStringList texts{QStringLiteral("Herr"), QStringLiteral("Jürgen"), QString(),
                            QStringLiteral("Hauptstraße 1")};
    const QString result = FillPlaceholders(templ, [&](const QString& name) -> std::optional<QString> {
        const qsizetype at = FieldIndex(keys, name);
        return at < 0 ? std::nullopt : std::optional<QString>(texts.at(at));
    });
    QCOMPARE(result, filled);
}

void TestPlaceholders::scan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("unclosed");
    const QString longName = QStringLiteral("{") + QString(30, u'x');
    // clang-format off
    QTest::newRow("each name once, in order") << "{Vorname} {Nachname}, {Vorname}" << QStringList{"Vorname", "Nachname"} << QStringList{};
    QTest::newRow("doubled braces are no placeholder") << "{{x}} {y}" << QStringList{"y"} << QStringList{};
    QTest::newRow("unclosed at the end") << "Hallo {Vorname" << QStringList{} << QStringList{"{Vorname"};
    QTest::newRow("placeholder inside a placeholder") << "{a{b}}" << QStringList{"b"} << QStringList{"{a"};
    QTest::newRow("closed only on the next line") << "{Vor\nname}" << QStringList{} << QStringList{"{Vor"};
    QTest::newRow("a long one is shortened") << longName << QStringList{} << QStringList{longName.left(21)};
    QTest::newRow("nothing") << "Text ohne Klammern }" << QStringList{} << QStringList{};
    // clang-format on
}

void TestPlaceholders::scan()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, unclosed);
    const PlaceholderScan scan = ScanPlaceholders(text);
    QCOMPARE(scan.names, names);
    QCOMPARE(scan.unclosed, unclosed);
}

QUORVEL_TEST_APPLESS_MAIN(TestPlaceholders)
#include "test_placeholders.moc"
