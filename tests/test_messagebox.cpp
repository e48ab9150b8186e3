// The program's message box on the real dialog: which button Enter presses, what
// Escape and the close button answer, and the icon, title and text it shows.

#include "desktop/platform.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using Button = QMessageBox::StandardButton;
using Buttons = QList<Button>;

class TestMessageBox : public QObject
{
    Q_OBJECT
private slots:
    void realBox_data();
    void realBox();
};

void TestMessageBox::realBox_data()
{
    QTest::addColumn<MsgBoxStyle>("style");
    QTest::addColumn<QString>("action"); // "Enter", "Escape" or "close" (the title bar's button)
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<int>("answer");
    const Buttons yesNo{QMessageBox::Yes, QMessageBox::No};
    const Buttons okCancel{QMessageBox::Ok, QMessageBox::Cancel};
    const Buttons yesNoCancel{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    const Buttons ok{QMessageBox::Ok};
    // clang-format off
    QTest::newRow("Yes/No, No the default: Enter") << (MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2) << "Enter" << yesNo << QMessageBox::No << QMessageBox::Question << MsgBoxResult::No;
    QTest::newRow("Yes/No, No the default: Escape") << (MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2) << "Escape" << yesNo << QMessageBox::No << QMessageBox::Question << MsgBoxResult::No;
    QTest::newRow("Yes/No: Enter") << (MsgBoxStyle::YesNo | MsgBoxStyle::Exclamation) << "Enter" << yesNo << QMessageBox::Yes << QMessageBox::Warning << MsgBoxResult::Yes;
    QTest::newRow("Yes/No: Escape") << (MsgBoxStyle::YesNo | MsgBoxStyle::Exclamation) << "Escape" << yesNo << QMessageBox::Yes << QMessageBox::Warning << MsgBoxResult::No;
    QTest::newRow("Yes/No: closed") << (MsgBoxStyle::YesNo | MsgBoxStyle::Question) << "close" << yesNo << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::No;
    QTest::newRow("OK/Cancel: Enter") << (MsgBoxStyle::OkCancel | MsgBoxStyle::Information) << "Enter" << okCancel << QMessageBox::Ok << QMessageBox::Information << MsgBoxResult::Ok;
    QTest::newRow("OK/Cancel: Escape") << (MsgBoxStyle::OkCancel | MsgBoxStyle::Information) << "Escape" << okCancel << QMessageBox::Ok << QMessageBox::Information << MsgBoxResult::Cancel;
    QTest::newRow("OK/Cancel, Cancel the default: Enter") << (MsgBoxStyle::OkCancel | MsgBoxStyle::DefaultButton2) << "Enter" << okCancel << QMessageBox::Cancel << QMessageBox::NoIcon << MsgBoxResult::Cancel;
    QTest::newRow("OK/Cancel: closed") << (MsgBoxStyle::OkCancel | MsgBoxStyle::Information) << "close" << okCancel << QMessageBox::Ok << QMessageBox::Information << MsgBoxResult::Cancel;
    QTest::newRow("Yes/No/Cancel: Enter") << (MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question) << "Enter" << yesNoCancel << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::Yes;
    QTest::newRow("Yes/No/Cancel: Escape") << (MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question) << "Escape" << yesNoCancel << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::Cancel;
    QTest::newRow("Yes/No/Cancel: closed") << (MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question) << "close" << yesNoCancel << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::Cancel;
    QTest::newRow("OK only: Enter") << (MsgBoxStyle::OkOnly | MsgBoxStyle::Critical) << "Enter" << ok << QMessageBox::Ok << QMessageBox::Critical << MsgBoxResult::Ok;
    QTest::newRow("OK only: Escape") << (MsgBoxStyle::OkOnly | MsgBoxStyle::Critical) << "Escape" << ok << QMessageBox::Ok << QMessageBox::Critical << MsgBoxResult::Ok;
    QTest::newRow("OK only, a second default that is not there") << (MsgBoxStyle::OkOnly | MsgBoxStyle::DefaultButton2) << "Enter" << ok << QMessageBox::Ok << QMessageBox::NoIcon << MsgBoxResult::Ok;
    // clang-format on
}

void TestMessageBox::realBox()
{
    QFETCH(MsgBoxStyle, style);
    QFETCH(QString, action);
    QFETCH(Buttons, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(int, answer);

    // What the box showed, taken while it is open and checked after it has closed.
    bool seen = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    Buttons shownButtons;
    Button shownDefault = QMessageBox::NoButton;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = true;
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        shownIcon = box->icon();
        for (QAbstractButton* button : box->buttons())
            shownButtons.append(box->standardButton(button));
        shownDefault = box->standardButton(box->defaultButton());
        if (action == u"Enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (action == u"Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    // Should the box not be found, this ends the wait so that the test fails instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    rescue.start(10000);

    const int result =
        MsgBox(QStringLiteral("Zeile <b>eins</b>\rZeile zwei"), style, QStringLiteral("Titel"));

    QVERIFY(seen);
    QCOMPARE(result, answer);
    QCOMPARE(shownDefault, defaultButton);
    std::sort(shownButtons.begin(), shownButtons.end());
    std::sort(buttons.begin(), buttons.end());
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(shownIcon, icon);
    QCOMPARE(title, QStringLiteral("Titel"));
    QCOMPARE(text, QStringLiteral("Zeile <b>eins</b>\rZeile zwei"));
    QCOMPARE(format, Qt::PlainText);
}

QUORVEL_TEST_MAIN(TestMessageBox)
#include "test_messagebox.moc"
