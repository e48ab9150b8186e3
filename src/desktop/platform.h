#pragma once
// The few places where the program calls on the desktop: message boxes, the
// beep, handing a file or web address to the desktop, and the German texts of
// Qt's own dialogs. Each goes through a replaceable hook so that tests can answer
// a box or record a call without a display.

#include "text/scopedoverride.h"

#include <QString>

#include <functional>

class QApplication;
class QWidget;

// Message box style bits and answers, in the classic numbering the program's
// texts and tables use: the buttons, the icon and the default button combined with |.
enum MsgBoxStyle : int {
    OkOnly = 0,
    OkCancel = 1,
    YesNoCancel = 3,
    YesNo = 4,
    Critical = 16,
    Question = 32,
    Exclamation = 48,
    Information = 64,
    DefaultButton2 = 256,
};
constexpr MsgBoxStyle operator|(MsgBoxStyle a, MsgBoxStyle b)
{
    return MsgBoxStyle(int(a) | int(b));
}

namespace MsgBoxResult {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace MsgBoxResult

inline const QString kProductName = QStringLiteral("Quorvel");

// Shows a modal box and returns the answer. The title defaults to the program's.
int MsgBox(const QString& text, MsgBoxStyle style = MsgBoxStyle::OkOnly, const QString& title = kProductName);
// Shows the same box, modal for the whole program, and returns at once; answered gets
// the answer once the user has closed the box, never from inside this call. details,
// when given, stand below the buttons in a scrolling area of fixed size, shown at
// once: however long they are, the box keeps to the screen with its text and
// buttons in view.
void OpenMsgBox(const QString& text, MsgBoxStyle style, const QString& title,
                std::function<void(int)> answered, const QString& details = QString());
void Beep();
// Hands target (a file path or a web address) to the desktop; show 3 asks for a
// maximised window, 1 (or 0) for a normal one. The desktops' openers here take no
// window size and leave it to the program that opens the target. Nothing is reported.
void DesktopOpen(const QString& target, int show);

struct DesktopHooks
{
    std::function<int(const QString& text, MsgBoxStyle style, const QString& title)> msgBox;
    std::function<void(const QString& text, MsgBoxStyle style, const QString& title,
                       std::function<void(int)> answered, const QString& details)>
        openMsgBox;
    std::function<void()> beep;
    std::function<void(const QString& target, int show)> open;
};
// Replaces the hooks that are set in hooks while it lives. A msgBox hook answers the
// boxes that nobody waits for as well, unless openMsgBox is set too.
class DesktopHooksOverride : public ScopedOverride<DesktopHooks>
{
public:
    explicit DesktopHooksOverride(const DesktopHooks& hooks);
};

// German texts for Qt's standard buttons and dialogs, whatever the system language,
// and German dates and numbers.
void InstallGermanLocale(QApplication& app);
