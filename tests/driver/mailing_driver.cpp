// Runs one real mailing on the program's real main window, as a user would: fills
// the fields, clicks "&Mailing starten", and answers "Ja" to the confirmation and to
// the question whether to go on with an interrupted run. For tests that kill the
// program in the middle of a mailing and start it again.
//
//   mailing_driver <server> <address file> <folder for settings and records>
//
// Prints each question on stdout; ends with 0 once the status says "Fertig.", with
// 2 when the run ended otherwise.

#include "app/form1.h"
#include "app/statusbar.h"
#include "desktop/platform.h"
#include "mailing/deliveryrecord.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: mailing_driver <server> <address file> <folder>\n");
        return 64;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    const QString addressFile = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const SettingsFolderOverride settings(folder);
    const RecordFallbackFolderOverride records(folder + QStringLiteral("/Quorvel-Versand"));

    DesktopHooks hooks;
    hooks.msgBox = [](const QString& text, int, const QString&) {
        if (text == QStringLiteral("Soll das Mailing jetzt wirklich starten?"))
            return MsgBoxResult::Yes;
        if (text.startsWith(QStringLiteral("Ein früherer Versand"))) {
            std::printf("FRAGE %s\n", qPrintable(QString(text).replace(u'\r', u' ')));
            std::fflush(stdout);
            return MsgBoxResult::Yes;
        }
        std::fprintf(stderr, "MELDUNG %s\n", qPrintable(text));
        return MsgBoxResult::Ok;
    };
    hooks.beep = [] {};
    const DesktopHooksOverride answers(hooks);

    Form1 form;
    form.FillThroughputList();
    form.DurchsatzList->setCurrentIndex(0); // "ungebremst"
    form.SetNlPropText(0, QStringLiteral("Jörg Müller"));
    form.SetNlPropText(1, QStringLiteral("versand@example.org"));
    form.SetNlPropText(2, QStringLiteral("Neuigkeiten für März"));
    form.SetNlPropText(3, QStringLiteral("Liebe Leserin, lieber Leser,\r\n\r\nhier sind die Neuigkeiten."));
    form.SetNlPropText(4, addressFile);
    form.SrvPropTB[0]->setText(server);
    form.IgnoreErrCHK->setChecked(true);

    bool clicked = false;
    QTimer::singleShot(0, &form, [&] {
        clicked = true;
        form.Command1[1]->click();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
        if (!clicked || form.Run.IsRunning())
            return;
        const QString status = form.Status->PanelText(1);
        std::printf("STATUS %s\n", qPrintable(status));
        std::fflush(stdout);
        QCoreApplication::exit(status.startsWith(QStringLiteral("Fertig.")) ? 0 : 2);
    });
    poll.start(20);
    return QApplication::exec();
}
