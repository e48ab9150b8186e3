// The partner logo in the button row, and the pictures it and the about window show.

#include "app/form1.h"
#include "desktop/brandlogo.h"
#include "desktop/twips.h"
#include "desktoprecorder.h"
#include "mainwindowparts.h"
#include "testmain.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestBrandLogo : public QObject
{
    Q_OBJECT

private slots:
    void widthFollowsHeight_data();
    void widthFollowsHeight();
    void logoTakesTheTemplatesPlace_data();
    void logoTakesTheTemplatesPlace();
    void mainWindowLogoOpensHomePage();
    void pictureSizes_data();
    void pictureSizes();
};

void TestBrandLogo::widthFollowsHeight_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("width");
    // clang-format off
    QTest::newRow("designed Image1, 435") << 435.0 << 1113.3333333333333;
    QTest::newRow("522") << 522.0 << 1336.0;
    QTest::newRow("partner picture's own height") << 261.0 << 668.0;
    // clang-format on
}

void TestBrandLogo::widthFollowsHeight()
{
    QFETCH(double, height);
    QFETCH(double, width);
    QCOMPARE(BrandLogoWidthTwips(height), width);
}

void TestBrandLogo::logoTakesTheTemplatesPlace_data()
{
    QTest::addColumn<QRect>("templateTwips");
    QTest::addColumn<QRect>("expectedPx");
    // The width follows Image1's height in pixels (×15 twips), not its width.
    // clang-format off
    QTest::newRow("designed") << QRect(30, 0, 1905, 435) << QRect(2, 0, TwipsToPixels(29 * 15 * 668 / 261.0), 29);
    QTest::newRow("taller, narrower template") << QRect(600, 90, 300, 522) << QRect(40, 6, TwipsToPixels(35 * 15 * 668 / 261.0), 35);
    // clang-format on
}

void TestBrandLogo::logoTakesTheTemplatesPlace()
{
    QFETCH(QRect, templateTwips);
    QFETCH(QRect, expectedPx);

    QWidget window;
    auto* image1 = new QLabel(&window);
    image1->setGeometry(
        TwipsRect(templateTwips.x(), templateTwips.y(), templateTwips.width(), templateTwips.height()));
    auto* image2 = new QLabel(&window);
    image2->setGeometry(500, 20, 10, 10);
    image2->setToolTip(QStringLiteral("entworfen"));
    image2->hide();

    PlaceBrandLogos(image1, image2);
    QVERIFY(image1->isHidden());
    QVERIFY(!image2->isHidden());
    QCOMPARE(image2->geometry(), expectedPx);
    QCOMPARE(image2->toolTip(), QStringLiteral("... created by FENLOW. Klicken Sie hier, um noch mehr "
                                               "interessante Tools kennen zu lernen."));
    QCOMPARE(image2->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(image2->cursor().pixmap().size(), QSize(32, 32));
}

void TestBrandLogo::mainWindowLogoOpensHomePage()
{
    Form1 form;
    QLabel* image1 = Image(form, 1);
    QLabel* image2 = Image(form, 2);
    PlaceBrandLogos(image1, image2);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!image1->isVisible());
    QVERIFY(image2->isVisible());
    // Clear of the first button, which starts at 2040 twips.
    QVERIFY(image2->geometry().right() < Command1(form, Command1Button::Info)->geometry().left());

    DesktopRecorder desktop;
    QTest::mouseClick(image2, Qt::LeftButton);
    QCOMPARE(desktop.opened, (QList<QPair<QString, int>>{{QStringLiteral("https://www.fenlow.example"), 3}}));
}

void TestBrandLogo::pictureSizes_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QSize>("size");
    // clang-format off
    QTest::newRow("maker's logo") << ":/images/maker-logo.png" << QSize(605, 134);
    QTest::newRow("partner logo, 668 × 261 as the width rule assumes") << ":/images/partner-logo.png" << QSize(668, 261);
    QTest::newRow("about banner") << ":/images/about-banner.png" << QSize(126, 601);
    QTest::newRow("pointer") << ":/images/info-pointer-32.png" << QSize(32, 32);
    QTest::newRow("small pointer") << ":/images/info-pointer-16.png" << QSize(16, 16);
    QTest::newRow("program icon") << ":/images/quorvel.png" << QSize(128, 128);
    // clang-format on
}

void TestBrandLogo::pictureSizes()
{
    QFETCH(QString, resource);
    QFETCH(QSize, size);
    const QImage image(resource);
    QVERIFY2(!image.isNull(), qPrintable(resource));
    QCOMPARE(image.size(), size);
}

QUORVEL_TEST_MAIN(TestBrandLogo)
#include "test_brandlogo.moc"
