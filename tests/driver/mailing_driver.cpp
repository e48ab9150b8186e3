// Runs one real mailing on the program's real main window, as a user would: fills
// the fields, clicks "&Mailing starten", and answers "Ja" to the confirmation and to
// the question whether to go on with an interrupted run. For tests that kill the
// program in the middle of a mailing and start it again.
//
//   mailing_driver <server> <address file> <folder for settings and records> [<waits>]
//
// <waits>: the waits after a refusal of the sender in ms, comma-separated (e.g.
// "600"), in place of the real ones that begin at 5 s.
//
// Prints each question on stdout, and "WARTEN <status>" each time the run begins to
// wait for the server; ends with 0 once the status says "Fertig", with 2 when the
// run ended otherwise.

#include "app/form1.h"
#include "desktop/platform.h"
#include "mailing/deliveryrecord.h"
#include "mailing/pacing.h"
#include "mainwindowparts.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: mailing_driver <server> <address file> <folder> [<waits in ms>]\n");
        return 64;
    }
    Pacing::Limits limits;
    if (argc == 5) {
        limits.waits.clear();
        for (const QString& ms : QString::fromLocal8Bit(argv[4]).split(u','))
            limits.waits << std::chrono::milliseconds(ms.toInt());
    }
    const Pacing::LimitsOverride waits(limits);
    const QString server = QString::fromLocal8Bit(argv[1]);
    const QString addressFile = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    QStandardPaths::setTestModeEnabled(true); // the window placement stays out of the user's store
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
    form.Load();
    DurchsatzList(form)->setCurrentIndex(0); // "ungebremst"
    SetNlPropText(form, NlProp::SenderName, QStringLiteral("Jörg Müller"));
    SetNlPropText(form, NlProp::SenderAddress, QStringLiteral("versand@example.org"));
    SetNlPropText(form, NlProp::Subject, QStringLiteral("Neuigkeiten für März"));
    SetNlPropText(form, NlProp::MessageText,
                  QStringLiteral("Liebe Leserin, lieber Leser,\n\nhier sind die Neuigkeiten."));
    SetNlPropText(form, NlProp::AddressFile, addressFile);
    SetNlPropText(form, NlProp::Attachment, QString());
    SrvPropTB(form, SrvProp::Server)->setText(server);
    SrvPropTB(form, SrvProp::Login)->clear();
    SrvPropTB(form, SrvProp::Password)->clear();
    IgnoreErrCHK(form)->setChecked(true);

    bool clicked = false;
    QTimer::singleShot(0, &form, [&] {
        clicked = true;
        Command1(form, Command1Button::StartMailing)->click();
    });
    QTimer poll;
    bool waiting = false;
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
        const QString status = StatusText(form);
        const bool nowWaiting = status.startsWith(QStringLiteral("Warten auf den Server"));
        if (nowWaiting && !waiting) {
            std::printf("WARTEN %s\n", qPrintable(status));
            std::fflush(stdout);
        }
        waiting = nowWaiting;
        if (!clicked || RunIsOn(form))
            return;
        std::printf("STATUS %s\n", qPrintable(status));
        std::fflush(stdout);
        QCoreApplication::exit(status.startsWith(QStringLiteral("Fertig")) ? 0 : 2);
    });
    poll.start(20);
    return QApplication::exec();
}
