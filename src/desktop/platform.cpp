#include "desktop/platform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <QUrl>

namespace {

int ShowMessageBox(const QString& text, int style, const QString& title)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    switch (style & 0x70) {
    case MsgBoxStyle::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgBoxStyle::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgBoxStyle::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgBoxStyle::Information:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
    }
    QList<QMessageBox::StandardButton> buttons{QMessageBox::Ok};
    switch (style & 0x7) {
    case MsgBoxStyle::OkCancel:
        buttons = {QMessageBox::Ok, QMessageBox::Cancel};
        break;
    case MsgBoxStyle::YesNoCancel:
        buttons = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        break;
    case MsgBoxStyle::YesNo:
        buttons = {QMessageBox::Yes, QMessageBox::No};
        break;
    default:
        break;
    }
    for (QMessageBox::StandardButton button : buttons)
        box.addButton(button);
    // The last button answers Escape: No, Cancel, or OK when it is the only one.
    const QMessageBox::StandardButton escape = buttons.last();
    if (buttons.size() > 1)
        box.setEscapeButton(escape);
    box.setDefaultButton((style & MsgBoxStyle::DefaultButton2) ? buttons.value(1, buttons.first())
                                                               : buttons.first());
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MsgBoxResult::Yes;
    case QMessageBox::No:
        return MsgBoxResult::No;
    case QMessageBox::Cancel:
        return MsgBoxResult::Cancel;
    case QMessageBox::Ok:
        return MsgBoxResult::Ok;
    default:
        // Closed without a button: the escape answer, as the desktop does.
        return escape == QMessageBox::No
                   ? MsgBoxResult::No
                   : (escape == QMessageBox::Cancel ? MsgBoxResult::Cancel : MsgBoxResult::Ok);
    }
}

// Qt hands the address to the desktop's opener directly, never through a shell
// command line. The opener takes no window size: that is the browser's own choice.
void OpenOnDesktop(const QString& target)
{
    const QUrl url = QUrl::fromUserInput(target, QString(), QUrl::AssumeLocalFile);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

DesktopHooks& Hooks()
{
    static DesktopHooks hooks{ShowMessageBox, [] { QApplication::beep(); },
                              [](const QString& target, int /*show*/) { OpenOnDesktop(target); }};
    return hooks;
}

DesktopHooks Merged(DesktopHooks hooks, const DesktopHooks& replacements)
{
    if (replacements.msgBox)
        hooks.msgBox = replacements.msgBox;
    if (replacements.beep)
        hooks.beep = replacements.beep;
    if (replacements.open)
        hooks.open = replacements.open;
    return hooks;
}

} // namespace

int MsgBox(const QString& text, int style, const QString& title)
{
    return Hooks().msgBox(text, style, title);
}

void Beep()
{
    Hooks().beep();
}

void DesktopOpen(const QString& target, int show)
{
    Hooks().open(target, show);
}

DesktopHooksOverride::DesktopHooksOverride(const DesktopHooks& hooks)
    : ScopedOverride(Hooks(), Merged(Hooks(), hooks))
{
}

void InstallGermanLocale(QApplication& app)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_de"), folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
