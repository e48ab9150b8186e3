// Help pages, the online manual and the home page, checked at the desktop seam.

#include "desktop/platform.h"
#include "desktop/weblinks.h"
#include "desktoprecorder.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Opened = QList<QPair<QString, int>>;

const QString kOnlineManual = QStringLiteral("https://www.fenlow.example/?go=quorvel");

} // namespace

class TestWebLinks : public QObject
{
    Q_OBJECT

private slots:
    void helpPageCandidates_data();
    void helpPageCandidates();
    void noHelpPageOffersTheOnlineManual_data();
    void noHelpPageOffersTheOnlineManual();
    void showValues_data();
    void showValues();
    void homePageOpensMaximised();
    void shippedHelpPageIsFoundBesideTheProgram();
    void sampleAddressesUseReservedDomainsOnly();
};

void TestWebLinks::helpPageCandidates_data()
{
    QTest::addColumn<QStringList>("files");   // relative to the program folder
    QTest::addColumn<QStringList>("folders"); // likewise
    QTest::addColumn<QString>("expected");    // relative; empty: none

    // clang-format off
    QTest::newRow("program folder before hilfe") << QStringList{"index.htm", "hilfe/index.htm", "hilfe/hilfe.htm"} << QStringList{} << "index.htm";
    QTest::newRow(".htm before .html") << QStringList{"index.html", "index.htm"} << QStringList{} << "index.htm";
    QTest::newRow("index before hilfe") << QStringList{"hilfe.htm", "index.html"} << QStringList{} << "index.html";
    QTest::newRow("program folder's hilfe.html before hilfe/index.htm") << QStringList{"hilfe/index.htm", "hilfe.html"} << QStringList{} << "hilfe.html";
    QTest::newRow("only hilfe/hilfe.html") << QStringList{"hilfe/hilfe.html"} << QStringList{} << "hilfe/hilfe.html";
    QTest::newRow("a folder named index.htm is no page") << QStringList{"hilfe/index.html"} << QStringList{"index.htm"} << "hilfe/index.html";
    QTest::newRow("an empty hilfe folder") << QStringList{} << QStringList{"hilfe"} << "";
    QTest::newRow("other names are not looked at") << QStringList{"Index.htm", "hilfe/help.htm", "HILFE/index.htm", "index.htm.bak"} << QStringList{} << "";
    // clang-format on
}

void TestWebLinks::helpPageCandidates()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);

    QTemporaryDir program;
    QVERIFY(program.isValid());
    const QDir root(program.path());
    for (const QString& folder : folders)
        QVERIFY(root.mkpath(folder));
    for (const QString& file : files) {
        QVERIFY(root.mkpath(QFileInfo(file).path()));
        QFile page(root.filePath(file));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html></html>");
    }

    const QString folder = program.path() + QLatin1Char('/');
    const QString expectedPath = expected.isEmpty() ? QString() : folder + expected;
    QCOMPARE(FindLocalHelpFile(folder), expectedPath);
    // The folder argument may also come without its trailing separator.
    QCOMPARE(FindLocalHelpFile(program.path()), expectedPath);

    DesktopRecorder desktop;
    ShowHelp(folder);
    if (expected.isEmpty()) {
        QCOMPARE(desktop.boxes.size(), 1);
        QVERIFY(desktop.opened.isEmpty()); // the box was cancelled
    } else {
        QVERIFY(desktop.boxes.isEmpty());
        QCOMPARE(desktop.opened, (Opened{{expectedPath, 1}}));
    }
}

void TestWebLinks::noHelpPageOffersTheOnlineManual_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<Opened>("opened");
    // clang-format off
    QTest::newRow("Cancel opens nothing") << int(MsgBoxResult::Cancel) << Opened{};
    QTest::newRow("OK opens the online manual") << int(MsgBoxResult::Ok) << Opened{{kOnlineManual, 3}};
    // clang-format on
}

void TestWebLinks::noHelpPageOffersTheOnlineManual()
{
    QFETCH(int, answer);
    QFETCH(Opened, opened);

    QTemporaryDir program;
    QVERIFY(program.isValid());
    DesktopRecorder desktop;
    desktop.answers = {answer};
    ShowHelp(program.path());

    QCOMPARE(desktop.boxes.size(), 1);
    const RecordedBox& box = desktop.boxes.first();
    QCOMPARE(box.text,
             QStringLiteral("Die aktuelle Anleitung zu ''Quorvel'' ist online bei www.fenlow.example "
                            "verfügbar.\r\rKlicken Sie bitte ''OK'', um diese Seite jetzt anzeigen "
                            "zu lassen ..."));
    QCOMPARE(box.style, MsgBoxStyle::OkCancel | MsgBoxStyle::Information);
    QCOMPARE(box.title, QStringLiteral("Quorvel"));
    QCOMPARE(desktop.opened, opened);
}

void TestWebLinks::showValues_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("passed");
    // clang-format off
    QTest::newRow("0 means normal") << 0 << 1;
    QTest::newRow("normal") << 1 << 1;
    QTest::newRow("maximised") << 3 << 3;
    // clang-format on
}

void TestWebLinks::showValues()
{
    QFETCH(int, given);
    QFETCH(int, passed);
    DesktopRecorder desktop;
    ShellOpen(QStringLiteral("/tmp/seite.htm"), given);
    QCOMPARE(desktop.opened, (Opened{{QStringLiteral("/tmp/seite.htm"), passed}}));
    QVERIFY(desktop.boxes.isEmpty());
}

void TestWebLinks::homePageOpensMaximised()
{
    DesktopRecorder desktop;
    OpenHomePage();
    OpenOnlineManual();
    QCOMPARE(desktop.opened, (Opened{{QStringLiteral("https://www.fenlow.example"), 3}, {kOnlineManual, 3}}));
}

void TestWebLinks::shippedHelpPageIsFoundBesideTheProgram()
{
    // The source tree holds hilfe/ as the program folder does, built or installed.
    const QString page = FindLocalHelpFile(QStringLiteral(QUORVEL_SOURCE_DIR));
    QVERIFY2(page.endsWith(QStringLiteral("/hilfe/index.htm")), qPrintable(page));

    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    QVERIFY(!utf8.hasError());
    QVERIFY(text.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(text.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    QVERIFY(text.contains(QStringLiteral("<html lang=\"de\">")));
}

void TestWebLinks::sampleAddressesUseReservedDomainsOnly()
{
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/demo-adressen.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    int addresses = 0;
    static const QRegularExpression reserved(QStringLiteral("^[a-z0-9.-]+@example\\.(com|org|net)\r$"));
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        // Windows line ends, so that the run cuts the file at each line.
        QVERIFY2(reserved.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        ++addresses;
    }
    QVERIFY(addresses >= 3);
}

QUORVEL_TEST_MAIN(TestWebLinks)
#include "test_weblinks.moc"
