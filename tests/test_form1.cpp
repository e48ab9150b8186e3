#include "app/form1.h"
#include "app/statusbar.h"
#include "desktop/twips.h"
#include "desktoprecorder.h"
#include "mainwindowparts.h"
#include "settings/settingsstore.h"
#include "testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// The main window as laid out: geometry in twips, captions, access keys,
// focus order, and the dispatch of the buttons that need no run.
class TestForm1 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fixedWindow();
    void geometry_data();
    void geometry();
    void captions_data();
    void captions();
    void tabOrderFollowsTheDesign();
    void labelsNameTheirFields();
    void statusBarShowsDateAndTime();
    void tickerGrowsToItsLimit();
    void declinedConfirmationChangesNothing();
    void missingAddressFileIsRefused();
    void loadSetsTheCaption();
    void standardButtonsSpeakGerman();

private:
    static QRect Twips(const QWidget* w);
    QTemporaryDir m_settingsFolder;
    // Moving the focus stores fields; keep that away from the program folder.
    SettingsFolderOverride m_settings{m_settingsFolder.path()};
};

void TestForm1::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_settingsFolder.isValid());
}

QRect TestForm1::Twips(const QWidget* w)
{
    const QRect r = w->geometry();
    return QRect(r.x() * kTwipsPerPixel, r.y() * kTwipsPerPixel, r.width() * kTwipsPerPixel,
                 r.height() * kTwipsPerPixel);
}

void TestForm1::fixedWindow()
{
    Form1 form;
    QCOMPARE(form.size(), QSize(635, 434));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(SrvPropTB(form, SrvProp::Password)->echoMode(), QLineEdit::Password);
    QVERIFY(!Timer1(form)->isActive());
    QVERIFY(!RunIsOn(form));
    QCOMPARE(Timer1(form)->interval(), 1000);
}

void TestForm1::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    // Positions are in twips relative to the container; pixels round to 15 twips.
    // clang-format off
    QTest::newRow("Frame3") << "Frame3" << QRect(30, 30, 9435, 4725);
    QTest::newRow("Frame1") << "Frame1" << QRect(30, 4860, 9435, 795);
    QTest::newRow("Frame2") << "Frame2" << QRect(30, 5760, 9435, 525);
    QTest::newRow("Status") << "Status" << QRect(0, 6255, 9525, 255);
    QTest::newRow("sender name") << "NlPropTB_0" << QRect(1350, 300, 2385, 315);
    QTest::newRow("sender address") << "NlPropTB_1" << QRect(5160, 300, 1935, 315);
    QTest::newRow("check box") << "IgnoreErrCHK" << QRect(9000, 360, 195, 195);
    QTest::newRow("subject") << "NlPropTB_2" << QRect(1350, 780, 7905, 315);
    QTest::newRow("text") << "NlPropTB_3" << QRect(1350, 1260, 7905, 2265);
    QTest::newRow("attachment") << "NlPropTB_5" << QRect(1380, 3750, 6555, 315);
    QTest::newRow("attachment picker") << "Command1_6" << QRect(8040, 3750, 1245, 315);
    QTest::newRow("address file") << "NlPropTB_4" << QRect(1380, 4260, 6555, 315);
    QTest::newRow("address picker") << "Command1_4" << QRect(8040, 4260, 1245, 315);
    QTest::newRow("server") << "SrvPropTB_0" << QRect(810, 300, 1965, 315);
    QTest::newRow("login") << "SrvPropTB_1" << QRect(3450, 300, 1545, 315);
    QTest::newRow("password") << "SrvPropTB_2" << QRect(5970, 300, 915, 315);
    QTest::newRow("throughput") << "DurchsatzList" << QRect(7920, 300, 1395, 315);
    QTest::newRow("Info") << "Command1_2" << QRect(2040, 0, 945, 432);
    QTest::newRow("Hilfe") << "Command1_3" << QRect(3030, 0, 945, 432);
    QTest::newRow("Ende") << "Command1_0" << QRect(4020, 0, 945, 432);
    QTest::newRow("Postfach") << "Command1_7" << QRect(5010, 0, 915, 432);
    QTest::newRow("Test") << "Command1_5" << QRect(5970, 0, 915, 432);
    QTest::newRow("Mailing starten") << "Command1_1" << QRect(6960, 0, 2475, 435);
    QTest::newRow("label Fehler ignorieren") << "Label5_8" << QRect(7425, 360, 1560, 195);
    QTest::newRow("box around the check box") << "Label5_9" << QRect(8940, 300, 315, 315);
    // clang-format on
}

void TestForm1::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    Form1 form;
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    const QRect actual = Twips(widget);
    // One pixel is 15 twips: each edge within half a pixel of the design.
    QVERIFY2(qAbs(actual.x() - twips.x()) <= 8 && qAbs(actual.y() - twips.y()) <= 8 &&
                 qAbs(actual.width() - twips.width()) <= 8 && qAbs(actual.height() - twips.height()) <= 8,
             qPrintable(QStringLiteral("%1: %2,%3 %4x%5")
                            .arg(name)
                            .arg(actual.x())
                            .arg(actual.y())
                            .arg(actual.width())
                            .arg(actual.height())));
}

void TestForm1::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // clang-format off
    QTest::newRow("Frame3") << "Frame3" << "NEWSLETTER-EINSTELLUNGEN";
    QTest::newRow("Frame1") << "Frame1" << "SMTP-EINSTELLUNGEN";
    QTest::newRow("Frame2") << "Frame2" << "Steuerung";
    QTest::newRow("Ende") << "Command1_0" << "&Ende";
    QTest::newRow("Mailing starten") << "Command1_1" << "&Mailing starten";
    QTest::newRow("Info") << "Command1_2" << "&Info";
    QTest::newRow("Hilfe") << "Command1_3" << "&Hilfe";
    QTest::newRow("address picker") << "Command1_4" << "&Öffnen ...";
    QTest::newRow("Test") << "Command1_5" << "&Test";
    QTest::newRow("attachment picker") << "Command1_6" << "&Öffnen ...";
    QTest::newRow("Postfach") << "Command1_7" << "&Postfach";
    QTest::newRow("Server") << "Label5_0" << "Server: ";
    QTest::newRow("Login") << "Label5_1" << "Login: ";
    QTest::newRow("Passwort") << "Label5_2" << "Passwort: ";
    QTest::newRow("Abs.-Name") << "Label5_3" << "Abs.-Name: ";
    QTest::newRow("Abs.-Adresse") << "Label5_4" << "Abs.-Adresse: ";
    QTest::newRow("Betreff") << "Label5_5" << "Betreff: ";
    QTest::newRow("Text") << "Label5_6" << "Text: ";
    QTest::newRow("Adressdatei") << "Label5_7" << "Adressdatei: ";
    QTest::newRow("Fehler ignorieren") << "Label5_8" << "Fehler ignorieren: ";
    QTest::newRow("box") << "Label5_9" << "";
    QTest::newRow("Dateianhang") << "Label5_10" << "Dateianhang: ";
    QTest::newRow("Durchsatz") << "Label5_11" << "Durchsatz: ";
    // clang-format on
}

void TestForm1::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    Form1 form;
    QObject* object = form.findChild<QObject*>(name);
    QVERIFY2(object, qPrintable(name));
    if (auto* box = qobject_cast<QGroupBox*>(object))
        QCOMPARE(box->title(), caption);
    else if (auto* button = qobject_cast<QPushButton*>(object))
        QCOMPARE(button->text(), caption);
    else
        QCOMPARE(qobject_cast<QLabel*>(object)->text(), caption);
}

void TestForm1::tabOrderFollowsTheDesign()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QList<QWidget*> order = {NlPropTB(form, NlProp::SenderName),
                                   NlPropTB(form, NlProp::SenderAddress),
                                   IgnoreErrCHK(form),
                                   NlPropTB(form, NlProp::Subject),
                                   NlPropTB(form, NlProp::MessageText),
                                   NlPropTB(form, NlProp::Attachment),
                                   Command1(form, Command1Button::OpenAttachment),
                                   NlPropTB(form, NlProp::AddressFile),
                                   Command1(form, Command1Button::OpenAddressFile),
                                   SrvPropTB(form, SrvProp::Server),
                                   SrvPropTB(form, SrvProp::Login),
                                   SrvPropTB(form, SrvProp::Password),
                                   DurchsatzList(form),
                                   Command1(form, Command1Button::Info),
                                   Command1(form, Command1Button::Help),
                                   Command1(form, Command1Button::Quit),
                                   Command1(form, Command1Button::CheckMailbox),
                                   Command1(form, Command1Button::Test),
                                   Command1(form, Command1Button::StartMailing)};
    order.first()->setFocus();
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() == order.at(i),
                 qPrintable(QStringLiteral("step %1 landed on %2")
                                .arg(i)
                                .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                                 : QStringLiteral("nothing"))));
    }
    // Tab in the message text moves on instead of typing a tab.
    MessageTextBox(form)->setFocus();
    QTest::keyClick(MessageTextBox(form), Qt::Key_Tab);
    QCOMPARE(MessageTextBox(form)->toPlainText(), QString());
    QCOMPARE(QApplication::focusWidget(), NlPropTB(form, NlProp::Attachment));
}

void TestForm1::labelsNameTheirFields()
{
    Form1 form;
    const QList<QPair<int, QWidget*>> pairs = {
        {FieldLabel::SenderName, NlPropTB(form, NlProp::SenderName)},
        {FieldLabel::SenderAddress, NlPropTB(form, NlProp::SenderAddress)},
        {FieldLabel::IgnoreErrors, IgnoreErrCHK(form)},
        {FieldLabel::Subject, NlPropTB(form, NlProp::Subject)},
        {FieldLabel::MessageText, NlPropTB(form, NlProp::MessageText)},
        {FieldLabel::Attachment, NlPropTB(form, NlProp::Attachment)},
        {FieldLabel::AddressFile, NlPropTB(form, NlProp::AddressFile)},
        {FieldLabel::Server, SrvPropTB(form, SrvProp::Server)},
        {FieldLabel::Login, SrvPropTB(form, SrvProp::Login)},
        {FieldLabel::Password, SrvPropTB(form, SrvProp::Password)},
        {FieldLabel::Throughput, DurchsatzList(form)}};
    for (const auto& [index, field] : pairs) {
        QCOMPARE(Label5(form, index)->buddy(), field);
        QCOMPARE(field->accessibleName() + QStringLiteral(": "), Label5(form, index)->text());
    }
}

void TestForm1::statusBarShowsDateAndTime()
{
    Form1 form;
    const QDateTime now = QDateTime::currentDateTime();
    const StatusBar* status = Status(form);
    QCOMPARE(status->PanelText(StatusPanel::Date), now.toString(QStringLiteral("dd.MM.yyyy")));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$"))
                .match(status->PanelText(StatusPanel::Time))
                .hasMatch());
    QCOMPARE(status->PanelWidthTwips(StatusPanel::Progress), 700);
    QCOMPARE(status->Panel(StatusPanel::Date)->width(), TwipsToPixels(800));
    QCOMPARE(status->Panel(StatusPanel::Time)->width(), TwipsToPixels(600));
}

void TestForm1::tickerGrowsToItsLimit()
{
    Form1 form;
    form.SetStatusText(QStringLiteral("Versand läuft"));
    Timer1(form)->setInterval(1);
    Timer1(form)->start();
    QTRY_COMPARE(StatusText(form).size(), 222);
    QVERIFY(StatusText(form).startsWith(QStringLiteral("Versand läuft . . .")));
    Timer1(form)->stop();
}

void TestForm1::declinedConfirmationChangesNothing()
{
    Form1 form;
    SetNlPropText(form, NlProp::AddressFile, QStringLiteral("/nirgends/adressen.txt"));
    DesktopRecorder recorder;
    recorder.answers = {MsgBoxResult::No};
    Command1(form, Command1Button::StartMailing)->click();
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].text, QStringLiteral("Soll das Mailing jetzt wirklich starten?"));
    QCOMPARE(recorder.boxes[0].style,
             MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2);
    QCOMPARE(recorder.boxes[0].title, QStringLiteral("Quorvel"));
    QVERIFY(Frame(form, 3)->isEnabled());
    QVERIFY(!RunIsOn(form));
}

void TestForm1::missingAddressFileIsRefused()
{
    Form1 form;
    SetNlPropText(form, NlProp::AddressFile, QStringLiteral("/nirgends/adressen.txt"));
    SetNlPropText(form, NlProp::Attachment, QStringLiteral("/nirgends/anhang.pdf"));
    DesktopRecorder recorder;
    recorder.answers = {MsgBoxResult::Yes};
    Command1(form, Command1Button::StartMailing)->click();
    // The attachment question is not asked: the address file ends it first.
    QCOMPARE(recorder.boxes.size(), 2);
    QCOMPARE(recorder.boxes[1].text,
             QStringLiteral("Die angegebene Adressdatei konnte nicht geöffnet werden."));
    QCOMPARE(recorder.boxes[1].style, MsgBoxStyle::Information);
    QCOMPARE(recorder.boxes[1].title, QStringLiteral("Quorvel"));
    QVERIFY(Frame(form, 3)->isEnabled());
    QVERIFY(!RunIsOn(form));
    QCOMPARE(StatusText(form), QString()); // a run would first tell of reading the list
}

void TestForm1::loadSetsTheCaption()
{
    Form1 form;
    form.Load();
    QCOMPARE(form.windowTitle(), QStringLiteral("Quorvel PRO 1.3a"));
    QVERIFY(form.isVisible());
}

void TestForm1::standardButtonsSpeakGerman()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    InstallGermanLocale(*qApp);
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(QLocale().toString(QDate(2026, 12, 24), QLocale::ShortFormat), QStringLiteral("24.12.26"));
}

QUORVEL_TEST_MAIN(TestForm1)
#include "test_form1.moc"
