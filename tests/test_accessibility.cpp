#include "app/form1.h"
#include "app/statusbar.h"
#include "mainwindowparts.h"
#include "testmain.h"

#include <QAccessible>
#include <QtTest>

// What a screen reader learns about the main window through Qt's accessibility
// interfaces: a window named by its caption, holding a status bar named by its
// status text. That their changes reach the screen reader needs the desktop's
// accessibility bus, which the offscreen platform lacks: tests/atspi_check.py
// covers it.
class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void mainWindowIsAWindowNamedByItsCaption();
    void statusBarIsNamedByItsStatusText();
};

void TestAccessibility::mainWindowIsAWindowNamedByItsCaption()
{
    Form1 form;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    form.setWindowTitle(QStringLiteral("Quorvel PRO 1.3a"));
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quorvel PRO 1.3a"));
}

void TestAccessibility::statusBarIsNamedByItsStatusText()
{
    Form1 form;
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Status(form));
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::StatusBar);
    QCOMPARE(bar->parent()->object(), &form);
    const QString serving = QStringLiteral("Versand läuft, aktuelle Adresse (1 von 2): a@example.org ");
    form.SetStatusText(serving);
    QCOMPARE(bar->text(QAccessible::Name), serving);
    form.SetStatusText(QStringLiteral("Fertig."));
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Fertig."));

    // The four panels stay readable one by one: status text, progress strip, date, time.
    QCOMPARE(bar->childCount(), 4);
    QCOMPARE(bar->child(0)->text(QAccessible::Name), QStringLiteral("Fertig."));
    QCOMPARE(bar->child(2)->text(QAccessible::Name), Status(form)->PanelText(StatusPanel::Date));
    QCOMPARE(bar->child(3)->text(QAccessible::Name), Status(form)->PanelText(StatusPanel::Time));
}

QUORVEL_TEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
