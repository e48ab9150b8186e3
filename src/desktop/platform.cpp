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
    QMessageBox::StandardButton first = QMessageBox::Ok;
    QMessageBox::StandardButton second = QMessageBox::NoButton;
    switch (style & 0x7) {
    case MsgBoxStyle::OkCancel:
        first = QMessageBox::Ok;
        second = QMessageBox::Cancel;
        break;
    case MsgBoxStyle::YesNo:
        first = QMessageBox::Yes;
        second = QMessageBox::No;
        break;
    default:
        break;
    }
    box.addButton(first);
    if (second != QMessageBox::NoButton) {
        box.addButton(second);
        box.setEscapeButton(second);
    }
    box.setDefaultButton((style & MsgBoxStyle::DefaultButton2) && second != QMessageBox::NoButton ? second
                                                                                                  : first);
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
        return second == QMessageBox::No
                   ? MsgBoxResult::No
                   : (second == QMessageBox::Cancel ? MsgBoxResult::Cancel : MsgBoxResult::Ok);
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
