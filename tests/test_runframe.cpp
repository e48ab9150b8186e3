// What frames a run in the main window: the check of the placeholders, the question
// about a missing attachment, the idle and running states of every control, the
// ticker and the progress strip.

#include "app/form1.h"
#include "app/progressstrip.h"
#include "app/statusbar.h"
#include "desktoprecorder.h"
#include "mailing/deliveryrecord.h"
#include "mainwindowparts.h"
#include "recordfiles.h"
#include "recordingmail.h"
#include "settings/settingsstore.h"
#include "start/preflight.h"
#include "testmain.h"
#include "text/asynctask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kQuestion =
    QStringLiteral("Die für den Email-Anhang vorgesehene Datei konnte nicht gefunden werden.\r\r"
                   "Soll der Versand trotzdem gestartet werden?");

QColor Face()
{
    return QGuiApplication::palette().color(QPalette::Button);
}

// Every control that a run switches, by a readable name, with whether it is usable.
QMap<QString, bool> ControlStates(const Form1& form)
{
    QMap<QString, bool> states;
    for (int i = 0; i < NlProp::Count; ++i)
        states[QStringLiteral("NlPropTB %1").arg(i)] = NlPropTB(form, i)->isEnabled();
    for (int i = 0; i < SrvProp::Count; ++i)
        states[QStringLiteral("SrvPropTB %1").arg(i)] = SrvPropTB(form, i)->isEnabled();
    for (int i = 0; i < Command1Button::Count; ++i)
        states[QStringLiteral("Command1 %1").arg(i)] = Command1(form, i)->isEnabled();
    states["IgnoreErrCHK"] = IgnoreErrCHK(form)->isEnabled();
    states["DurchsatzList"] = DurchsatzList(form)->isEnabled();
    states["Image1"] = Image(form, 1)->isEnabled();
    states["Image2"] = Image(form, 2)->isEnabled();
    states["Timer1 ticking"] = Timer1(form)->isActive();
    return states;
}

QMap<QString, bool> IdleStates()
{
    QMap<QString, bool> states;
    for (int i = 0; i < NlProp::Count; ++i)
        states[QStringLiteral("NlPropTB %1").arg(i)] = true;
    for (int i = 0; i < SrvProp::Count; ++i)
        states[QStringLiteral("SrvPropTB %1").arg(i)] = true;
    for (int i = 0; i < Command1Button::Count; ++i)
        states[QStringLiteral("Command1 %1").arg(i)] = true;
    for (const char* name : {"IgnoreErrCHK", "DurchsatzList", "Image1", "Image2"})
        states[name] = true;
    states["Timer1 ticking"] = false;
    return states;
}

QMap<QString, bool> RunningStates()
{
    QMap<QString, bool> states = IdleStates();
    for (bool& usable : states)
        usable = false;
    // "&Ende", "&Info", "&Hilfe" and the logo stay usable; the ticker runs.
    for (int button : {Command1Button::Quit, Command1Button::Info, Command1Button::Help})
        states[QStringLiteral("Command1 %1").arg(button)] = true;
    for (const char* name : {"Image1", "Image2", "Timer1 ticking"})
        states[name] = true;
    return states;
}

// A main window as the program shows it, filled in for a run. What leaving a field
// stores goes to a folder of its own.
struct RunForm
{
    QTemporaryDir settingsFolder;
    SettingsFolderOverride settings{settingsFolder.path()};
    Form1 form;
    RunForm()
    {
        form.Load();
        DurchsatzList(form)->setCurrentIndex(0); // "ungebremst"
        SetNlPropText(form, NlProp::SenderName, "Absender");
        SetNlPropText(form, NlProp::SenderAddress, "absender@example.org");
        SetNlPropText(form, NlProp::Subject, "Betreff");
        SetNlPropText(form, NlProp::MessageText, "Text");
        SrvPropTB(form, SrvProp::Server)->setText("127.0.0.1");
        SrvPropTB(form, SrvProp::Login)->clear();
        SrvPropTB(form, SrvProp::Password)->clear();
    }
};

} // namespace

class TestRunFrame : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void preflight_data();
    void preflight();
    void preflightNoStartsNothing();
    void placeholderCheck_data();
    void placeholderCheck();
    void unknownPlaceholderComesBeforeTheConfirmation();
    void statesOfTestRun();
    void realRunEndsIdleWithEmptyStrip();
    void progressSurface_data();
    void progressSurface();
    void progressInPanel();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_fallback;
    RecordFallbackFolderOverride m_fallbackFolder{m_fallback.path()};
};

void TestRunFrame::initTestCase()
{
    // Loading the window reads its placement from the per-user store: not the real one.
    QStandardPaths::setTestModeEnabled(true);
}

void TestRunFrame::preflight_data()
{
    QTest::addColumn<QString>("attachment"); // "<existing>" stands for a file that exists
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("mayStart");
    // clang-format off
    QTest::newRow("empty") << "" << 0 << false << true;
    QTest::newRow("existing file") << "<existing>" << 0 << false << true;
    QTest::newRow("missing, Yes") << "/gibt/es/nicht.pdf" << int(MsgBoxResult::Yes) << true << true;
    QTest::newRow("missing, No") << "/gibt/es/nicht.pdf" << int(MsgBoxResult::No) << true << false;
    QTest::newRow("missing, box closed") << "/gibt/es/nicht.pdf" << 0 << true << false;
    QTest::newRow("blanks only, Yes") << "   " << int(MsgBoxResult::Yes) << true << true;
    QTest::newRow("blanks only, No") << "   " << int(MsgBoxResult::No) << true << false;
    QTest::newRow("folder, No") << "<folder>" << int(MsgBoxResult::No) << true << false;
    // clang-format on
}

void TestRunFrame::preflight()
{
    QFETCH(QString, attachment);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, mayStart);
    if (attachment == QLatin1String("<existing>")) {
        attachment = m_dir.filePath("anhang.pdf");
        QFile file(attachment);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (attachment == QLatin1String("<folder>")) {
        attachment = m_dir.path();
    }
    DesktopRecorder desktop;
    if (answer)
        desktop.answers.append(answer);
    QCOMPARE(PreflightCheck(attachment), mayStart);
    QCOMPARE(desktop.boxes.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(desktop.boxes[0].text, kQuestion);
        QCOMPARE(desktop.boxes[0].style,
                 MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2);
        QCOMPARE(desktop.boxes[0].title, QStringLiteral("Quorvel"));
    }
}

void TestRunFrame::preflightNoStartsNothing()
{
    RunForm f;
    RecordingMail mail;
    DesktopRecorder desktop;
    SetNlPropText(f.form, NlProp::Attachment, "/gibt/es/nicht.pdf");
    desktop.answers = {MsgBoxResult::No};
    Command1(f.form, Command1Button::Test)->click();
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(mail.instances, 0);
    QCOMPARE(ControlStates(f.form), IdleStates());
    QCOMPARE(StatusText(f.form), QString());
}

void TestRunFrame::placeholderCheck_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("list"); // "-" for an address file that is not there
    QTest::addColumn<QString>("box");     // empty when the run may start
    const QString tail = QStringLiteral("\r\rEs wurde keine Email verschickt. Geschweifte Klammern, die im "
                                        "Text selbst stehen sollen, werden doppelt geschrieben: {{ und }}.");
    const QString unknown =
        QStringLiteral("Zu diesen Platzhaltern in Betreff oder Text hat die Adressdatei keine Spalte:\r\r");
    const QByteArray csv = "Vorname;E-Mail\r\nAnna;a@x.org\r\n";
    // clang-format off
    QTest::newRow("no placeholder, no file needed") << "Betreff" << "Text {{ }}" << QByteArray("-") << "";
    QTest::newRow("known columns") << "Für {vorname}" << "Hallo { Vorname }, {E-Mail}" << csv << "";
    QTest::newRow("unknown in subject and text") << "Für {Firma}" << "Hallo {Vorname} {Nachname}, {Firma}" << csv << unknown + "{Firma}, {Nachname}" + tail;
    QTest::newRow("Name of a Name <address> line") << "" << "Hallo {Name}" << QByteArray("Anna <a@x.org>\r\nb@x.org\r\n") << "";
    QTest::newRow("no Name in a plain list") << "" << "Hallo {Name}" << QByteArray("a@x.org\r\n") << unknown + "{Name}" + tail;
    QTest::newRow("unclosed") << "" << "Hallo {Vorname" << csv << "Diese Platzhalter sind nicht mit „}“ geschlossen:\r\r„{Vorname“" + tail;
    QTest::newRow("no address file") << "" << "Hallo {Vorname}" << QByteArray("-") << "Die Adressdatei „<file>“ lässt sich nicht lesen, daher lassen sich diese Platzhalter nicht füllen:\r\r{Vorname}" + tail;
    // clang-format on
}

void TestRunFrame::placeholderCheck()
{
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(QByteArray, list);
    QFETCH(QString, box);
    const QString path = m_dir.filePath("platzhalter.csv");
    QFile::remove(path);
    if (list != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(list);
    }
    DesktopRecorder desktop;
    SerialWorker worker;
    QObject context;
    std::optional<bool> passed;
    PlaceholderCheck(PlaceholdersOf(subject, text), path, worker, &context,
                     [&passed](bool ok, const std::shared_ptr<ReadAddressFile>&) { passed = ok; });
    QTRY_VERIFY(passed.has_value());
    QCOMPARE(*passed, box.isEmpty());
    QCOMPARE(desktop.boxes.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
        QCOMPARE(desktop.boxes[0].text, box.replace(QStringLiteral("<file>"), path));
        QCOMPARE(desktop.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
        QCOMPARE(desktop.boxes[0].title, QStringLiteral("Quorvel"));
    }
}

// The box comes before "Soll das Mailing jetzt wirklich starten?", and nothing is sent,
// for a test as for the mailing.
void TestRunFrame::unknownPlaceholderComesBeforeTheConfirmation()
{
    RunForm f;
    RecordingMail mail;
    DesktopRecorder desktop;
    const QString list = m_dir.filePath("kunden.csv");
    QFile file(list);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Vorname;E-Mail\r\nAnna;a@example.org\r\n");
    file.close();
    SetNlPropText(f.form, NlProp::AddressFile, list);
    SetNlPropText(f.form, NlProp::MessageText, "Hallo {Vornamen}");
    desktop.answers = {MsgBoxResult::Yes};
    for (const int button : {Command1Button::StartMailing, Command1Button::Test}) {
        desktop.boxes.clear();
        Command1(f.form, button)->click();
        QTRY_COMPARE(desktop.boxes.size(), 1);
        QVERIFY2(desktop.boxes[0].text.contains(QStringLiteral("{Vornamen}")),
                 qPrintable(desktop.boxes[0].text));
    }
    QCOMPARE(mail.instances, 0);
    QCOMPARE(ControlStates(f.form), IdleStates());
}

// "&Test" on the real window: while its report box is open the window is in its
// running state and the ticker appends its dots; after "Fertig." all is idle again.
void TestRunFrame::statesOfTestRun()
{
    RunForm f;
    RecordingMail mail;
    DesktopRecorder desktop;
    QCOMPARE(ControlStates(f.form), IdleStates());
    QMap<QString, bool> statesInBox;
    QString statusBeforeTick;
    QString statusAfterTick;
    desktop.whileOpen = [&](const RecordedBox&) {
        statesInBox = ControlStates(f.form);
        statusBeforeTick = StatusText(f.form);
        QTest::qWait(1150);
        statusAfterTick = StatusText(f.form);
    };
    Command1(f.form, Command1Button::Test)->click();
    QTRY_COMPARE(desktop.boxes.size(), 1);
    QTRY_VERIFY(!RunIsOn(f.form));
    QCOMPARE(statesInBox, RunningStates());
    QCOMPARE(statusBeforeTick,
             QStringLiteral("Test-Versand läuft, aktuelle Adresse (1 von 1): absender@example.org "));
    // One " ." a second (more only if the machine was slow to return from the wait).
    QVERIFY2(statusAfterTick.startsWith(statusBeforeTick + QStringLiteral(" .")),
             qPrintable(statusAfterTick));
    QCOMPARE(statusAfterTick.mid(statusBeforeTick.size()).remove(QStringLiteral(" .")), QString());
    QCOMPARE(mail.Recipients(), QStringList{"absender@example.org"});

    QCOMPARE(ControlStates(f.form), IdleStates());
    QCOMPARE(StatusText(f.form), QStringLiteral("Fertig."));
    QTest::qWait(1100); // the ticker has stopped: no dots after "Fertig."
    QCOMPARE(StatusText(f.form), QStringLiteral("Fertig."));
    QCOMPARE(desktop.beeps, 0);
}

void TestRunFrame::realRunEndsIdleWithEmptyStrip()
{
    RunForm f;
    RecordingMail mail;
    DesktopRecorder desktop;
    const QString list = m_dir.filePath("liste.txt");
    QFile file(list);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a@example.org\r\nb@example.org\r\n");
    file.close();
    SetNlPropText(f.form, NlProp::AddressFile, list);
    desktop.answers = {MsgBoxResult::Yes};
    Command1(f.form, Command1Button::StartMailing)->click();
    QCOMPARE(ControlStates(f.form), RunningStates());
    QTRY_COMPARE(mail.instances, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!RunIsOn(f.form), 5000);
    QCOMPARE(mail.Recipients(), (QStringList{"a@example.org", "b@example.org"}));
    QCOMPARE(ControlStates(f.form), IdleStates());
    // The record lies next to the list, and the status names it.
    const QStringList records = RecordFiles(m_dir.path());
    QCOMPARE(records.size(), 1);
    QCOMPARE(StatusText(f.form), QStringLiteral("Fertig: 2 gesendet. Versandprotokoll: ") + records.first() +
                                     MailboxNotReadWithoutLogin());
    // Longer than the panel is wide: the whole line is in its tooltip.
    const QList<QLabel*> panels = Status(f.form)->findChildren<QLabel*>();
    QVERIFY(std::any_of(panels.begin(), panels.end(),
                        [&](const QLabel* panel) { return panel->toolTip() == StatusText(f.form); }));
    QCOMPARE(desktop.beeps, 1);
    QCOMPARE(desktop.boxes.size(), 1); // the confirmation only
    const QImage strip = Status(f.form)->PanelPicture(StatusPanel::Progress).toImage();
    QVERIFY(!strip.isNull());
    for (int x = 0; x < strip.width(); ++x)
        QCOMPARE(strip.pixelColor(x, 0).rgb(), Face().rgb());
}

void TestRunFrame::progressSurface_data()
{
    QTest::addColumn<float>("fraction");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lastBlue"); // -1: no blue at all
    // clang-format off
    QTest::newRow("0") << 0.0f << 700 << -1;
    QTest::newRow("0.25 of 700: blue to 175, face from 176") << 0.25f << 700 << 175;
    QTest::newRow("1") << 1.0f << 700 << 699;
    QTest::newRow("-1 as 0") << -1.0f << 700 << -1;
    QTest::newRow("2 as 1") << 2.0f << 700 << 699;
    QTest::newRow("NaN as 0") << std::numeric_limits<float>::quiet_NaN() << 700 << -1;
    QTest::newRow("a third") << float(1.0 / 3.0) << 700 << 233;
    QTest::newRow("half of an odd width") << 0.5f << 701 << 350; // 350.5, halves to even
    QTest::newRow("first of a million") << 1e-6f << 700 << 0;
    QTest::newRow("no width") << 0.5f << 0 << 0;
    // clang-format on
}

void TestRunFrame::progressSurface()
{
    QFETCH(float, fraction);
    QFETCH(int, width);
    QFETCH(int, lastBlue);
    const QImage surface = DrawProgressSurface(fraction, width);
    QVERIFY(!surface.isNull());
    QCOMPARE(surface.width(), std::max(width, 1));
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            const QRgb expected = x <= lastBlue ? qRgb(0, 0, 255) : Face().rgb();
            if (surface.pixel(x, y) != expected)
                QFAIL(qPrintable(
                    QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(surface.pixel(x, y), 0, 16)));
        }
    }
}

// The window shows the surface in status panel 2, scaled to the panel's width.
void TestRunFrame::progressInPanel()
{
    RunForm f;
    f.form.DrawProgress(0.25f);
    const QImage strip = Status(f.form)->PanelPicture(StatusPanel::Progress).toImage();
    const int width = Status(f.form)->Panel(StatusPanel::Progress)->contentsRect().width();
    QCOMPARE(strip.width(), width);
    QVERIFY(strip.height() >= 3); // plainly visible
    const int quarter = width / 4;
    QCOMPARE(strip.pixelColor(0, 0).rgb(), qRgb(0, 0, 255));
    QCOMPARE(strip.pixelColor(quarter - 1, strip.height() - 1).rgb(), qRgb(0, 0, 255));
    QCOMPARE(strip.pixelColor(quarter + 1, 0).rgb(), Face().rgb());
    QCOMPARE(strip.pixelColor(width - 1, 0).rgb(), Face().rgb());
}

QUORVEL_TEST_MAIN(TestRunFrame)
#include "test_runframe.moc"
