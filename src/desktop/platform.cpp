#include "desktop/platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

namespace {

// A box as the classic style asks for it: icon, buttons, the default and the
// escape button. Returns the escape answer, which closing the box without a button gives.
int SetUpMessageBox(QMessageBox& box, const QString& text, MsgBoxStyle style, const QString& title)
{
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
    return escape == QMessageBox::No
               ? MsgBoxResult::No
               : (escape == QMessageBox::Cancel ? MsgBoxResult::Cancel : MsgBoxResult::Ok);
}

// So many lines of details are in view; the rest scrolls.
constexpr int kDetailLines = 12;

// Details open below the buttons, in an area whose height is fixed whatever they hold.
void ShowDetails(QMessageBox& box, const QString& details)
{
    box.setDetailedText(details);
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            button->click(); // "Details einblenden …": open from the start
    }
    if (auto* area = box.findChild<QTextEdit*>()) {
        const QMargins frame = area->contentsMargins();
        area->setFixedHeight(area->fontMetrics().lineSpacing() * kDetailLines + frame.top() + frame.bottom() +
                             2 * int(area->document()->documentMargin()));
    }
}

int AnswerOf(int result, int escapeAnswer)
{
    switch (result) {
    case QMessageBox::Yes:
        return MsgBoxResult::Yes;
    case QMessageBox::No:
        return MsgBoxResult::No;
    case QMessageBox::Cancel:
        return MsgBoxResult::Cancel;
    case QMessageBox::Ok:
        return MsgBoxResult::Ok;
    default:
        return escapeAnswer; // closed without a button, as the desktop does
    }
}

int ShowMessageBox(const QString& text, MsgBoxStyle style, const QString& title)
{
    QMessageBox box(QApplication::activeWindow());
    const int escape = SetUpMessageBox(box, text, style, title);
    return AnswerOf(box.exec(), escape);
}

// The same box, modal for the whole program, without waiting for it.
void OpenMessageBox(const QString& text, MsgBoxStyle style, const QString& title,
                    std::function<void(int)> answered, const QString& details)
{
    auto* box = new QMessageBox(QApplication::activeWindow());
    const int escape = SetUpMessageBox(*box, text, style, title);
    if (!details.isEmpty())
        ShowDetails(*box, details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [answered = std::move(answered), escape](int result) {
        if (answered)
            answered(AnswerOf(result, escape));
    });
    box->show();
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
    static DesktopHooks hooks{ShowMessageBox, OpenMessageBox, [] { QApplication::beep(); },
                              [](const QString& target, int /*show*/) { OpenOnDesktop(target); }};
    return hooks;
}

DesktopHooks Merged(DesktopHooks hooks, const DesktopHooks& replacements)
{
    if (replacements.msgBox) {
        hooks.msgBox = replacements.msgBox;
        // A box that the hook answers is answered a moment later when nobody waits for it,
        // as a user would.
        hooks.openMsgBox = [msgBox = replacements.msgBox](const QString& text, MsgBoxStyle style,
                                                          const QString& title,
                                                          std::function<void(int)> answered, const QString&) {
            const int answer = msgBox(text, style, title);
            QTimer::singleShot(0, [answered = std::move(answered), answer] {
                if (answered)
                    answered(answer);
            });
        };
    }
    if (replacements.openMsgBox)
        hooks.openMsgBox = replacements.openMsgBox;
    if (replacements.beep)
        hooks.beep = replacements.beep;
    if (replacements.open)
        hooks.open = replacements.open;
    return hooks;
}

} // namespace

int MsgBox(const QString& text, MsgBoxStyle style, const QString& title)
{
    return Hooks().msgBox(text, style, title);
}

void OpenMsgBox(const QString& text, MsgBoxStyle style, const QString& title,
                std::function<void(int)> answered, const QString& details)
{
    Hooks().openMsgBox(text, style, title, std::move(answered), details);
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
