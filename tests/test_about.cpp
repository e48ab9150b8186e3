// The about window: its text, its single instance, its buttons and where it opens.

#include "about/infoformcommercial.h"
#include "desktop/placement.h"
#include "desktop/twips.h"
#include "desktoprecorder.h"
#include "testmain.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kExpectedText = QStringLiteral(
    "Quorvel (V1.3a) \u2013 Ein Newsletter-Tool, einfach und effektiv.\r\r"
    "Quorvel gehört zu einer ganzen Serie von nützlichen, kleinen Helfern im PC-Alltag. Interesse? Weitere "
    "Infos gibt es im Internet unter https://www.fenlow.example. Mit einem Klick auf den Taster links unten "
    "können Sie sich direkt verbinden lassen ...");

using Opened = QList<QPair<QString, int>>;

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void textIsAssembledExactly();
    void windowAsLaidOut();
    void oneInstanceBroughtForward();
    void reopenedAfterClosingIsBuiltAfresh_data();
    void reopenedAfterClosingIsBuiltAfresh();
    void webButtonHoldsTheFocus();
    void bannerAndWebButtonOpenHomePage();
    void placement_data();
    void placement();

private:
    static InfoFormCommercial* Open();
    static void CloseAndWait();

    // A 1024 × 768 screen unless a test says otherwise.
    ScreenSizeOverride m_screen{QSize(1024, 768) * kTwipsPerPixel};
};

void TestAbout::cleanup()
{
    CloseAndWait();
}

InfoFormCommercial* TestAbout::Open()
{
    ShowAbout();
    return OpenAboutWindow();
}

void TestAbout::CloseAndWait()
{
    if (InfoFormCommercial* window = OpenAboutWindow()) {
        window->close();
        QTRY_VERIFY(!OpenAboutWindow());
    }
}

void TestAbout::textIsAssembledExactly()
{
    QCOMPARE(AboutLabelText(), kExpectedText);
    InfoFormCommercial* window = Open();
    QVERIFY(window);
    QCOMPARE(window->LabelCaption(), kExpectedText);
    // A lone carriage return is no line break to Qt's text layout: the label shows line feeds.
    QString shown = kExpectedText;
    shown.replace(QChar(13), QChar(10));
    QCOMPARE(window->Label[0]->text(), shown);
}

void TestAbout::windowAsLaidOut()
{
    InfoFormCommercial* window = Open();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Quorvel - Info"));
    QVERIFY(!window->isModal());
    QVERIFY(window->isVisible());
    QCOMPARE(window->size(), QSize(TwipsToPixels(9390), TwipsToPixels(4875)));
    QCOMPARE(window->Btn[1]->text(), QStringLiteral("FENLOW im Web besuchen"));
    QCOMPARE(window->Btn[1]->toolTip(),
             QStringLiteral("... startet Ihren Internet-Browser mit dem Ziel https://www.fenlow.example"));
    QCOMPARE(window->Btn[3]->text(), QStringLiteral("&Schliessen"));
    QCOMPARE(window->Btn[3]->toolTip(), QStringLiteral("... bringt Sie zurück zum Programm"));
    QCOMPARE(window->Image1->geometry(), TwipsRect(60, 120, 975, 4635));
    QCOMPARE(
        window->Image1->toolTip(),
        QStringLiteral("Klicken Sie hier, um noch mehr interessante FENLOW-Programme kennenzulernen ..."));
    QCOMPARE(window->Image1->cursor().shape(), Qt::BitmapCursor);
    QVERIFY(!window->Image1->pixmap().isNull());
    QCOMPARE(window->Line1->geometry().top(), TwipsToPixels(4200));
    QCOMPARE(window->Label[0]->font().pointSizeF(), 9.75);
    QVERIFY(!window->Label[0]->font().bold());
}

void TestAbout::oneInstanceBroughtForward()
{
    InfoFormCommercial* first = Open();
    QVERIFY(first);
    first->move(5, 6);
    InfoFormCommercial* second = Open();
    QCOMPARE(second, first);
    // Brought forward unchanged: not placed again.
    QCOMPARE(second->pos(), QPoint(5, 6));
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += qobject_cast<InfoFormCommercial*>(widget) && widget->isVisible() ? 1 : 0;
    QCOMPARE(windows, 1);
}

void TestAbout::reopenedAfterClosingIsBuiltAfresh_data()
{
    QTest::addColumn<QString>("how");
    // clang-format off
    QTest::newRow("Schliessen") << "button";
    QTest::newRow("title bar") << "close";
    QTest::newRow("Escape") << "escape";
    // clang-format on
}

void TestAbout::reopenedAfterClosingIsBuiltAfresh()
{
    QFETCH(QString, how);
    InfoFormCommercial* first = Open();
    QVERIFY(first);
    first->move(5, 6);
    if (how == QLatin1String("button"))
        QTest::mouseClick(first->Btn[3], Qt::LeftButton);
    else if (how == QLatin1String("close"))
        first->close();
    else
        QTest::keyClick(first, Qt::Key_Escape);
    QVERIFY(!first->isVisible());

    const ScreenSizeOverride smallScreen(QSize(640, 480) * kTwipsPerPixel);
    InfoFormCommercial* second = Open();
    QVERIFY(second);
    QVERIFY(second->isVisible());
    // Placed again for this opening, on the smaller screen now.
    QCOMPARE(second->pos(), QPoint(0, 0));
    QCOMPARE(second->LabelCaption(), kExpectedText);
}

void TestAbout::webButtonHoldsTheFocus()
{
    InfoFormCommercial* window = Open();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), window->Btn[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->Btn[3]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->Btn[1]);
}

void TestAbout::bannerAndWebButtonOpenHomePage()
{
    InfoFormCommercial* window = Open();
    QVERIFY(window);
    DesktopRecorder desktop;
    QTest::mouseClick(window->Btn[1], Qt::LeftButton);
    QTest::mouseClick(window->Image1, Qt::LeftButton);
    const QPair<QString, int> home{QStringLiteral("https://www.fenlow.example"), 3};
    QCOMPARE(desktop.opened, (Opened{home, home}));
    QVERIFY(window->isVisible());
}

void TestAbout::placement_data()
{
    QTest::addColumn<QSize>("screenPx");
    QTest::addColumn<QPoint>("expected");
    // clang-format off
    QTest::newRow("640 × 480") << QSize(640, 480) << QPoint(0, 0);
    QTest::newRow("1024 × 480") << QSize(1024, 480) << QPoint(0, 0);
    QTest::newRow("640 × 1024") << QSize(640, 1024) << QPoint(0, 0);
    // ((12000 - 9390) / 2, (9000 - 4875) / 2) twips = (1305, 2062).
    QTest::newRow("800 × 600") << QSize(800, 600) << QPoint(TwipsToPixels(1305), TwipsToPixels(2062));
    // ((9615 - 9390) / 2, (7215 - 4875) / 2) twips = (112, 1170).
    QTest::newRow("641 × 481") << QSize(641, 481) << QPoint(TwipsToPixels(112), TwipsToPixels(1170));
    // clang-format on
}

void TestAbout::placement()
{
    QFETCH(QSize, screenPx);
    QFETCH(QPoint, expected);
    const ScreenSizeOverride screen(screenPx * kTwipsPerPixel);
    InfoFormCommercial* window = Open();
    QVERIFY(window);
    QCOMPARE(window->pos(), expected);
}

QUORVEL_TEST_MAIN(TestAbout)
#include "test_about.moc"
