#include "desktoprecorder.h"

#include <QTimer>

DesktopRecorder::DesktopRecorder() : m_hooks(RecordingHooks()) {}

DesktopRecorder::~DesktopRecorder() = default;

DesktopHooks DesktopRecorder::RecordingHooks()
{
    DesktopHooks hooks;
    hooks.msgBox = [this](const QString& text, MsgBoxStyle style, const QString& title) {
        return Record({text, style, title});
    };
    // A box that nobody waits for is answered a moment later, as a user would.
    hooks.openMsgBox = [this](const QString& text, MsgBoxStyle style, const QString& title,
                              std::function<void(int)> answered, const QString& details) {
        const int answer = Record({text, style, title, details});
        QTimer::singleShot(0, [answered = std::move(answered), answer] {
            if (answered)
                answered(answer);
        });
    };
    hooks.beep = [this] { ++beeps; };
    hooks.open = [this](const QString& target, int show) { opened.append({target, show}); };
    return hooks;
}

int DesktopRecorder::Record(const RecordedBox& box)
{
    boxes.append(box);
    if (whileOpen)
        whileOpen(box);
    if (!answers.isEmpty())
        return answers.takeFirst();
    // Without a queued answer: the escape answer of the box.
    switch (box.style & 0x7) {
    case MsgBoxStyle::YesNo:
        return MsgBoxResult::No;
    case MsgBoxStyle::OkCancel:
    case MsgBoxStyle::YesNoCancel:
        return MsgBoxResult::Cancel;
    default:
        return MsgBoxResult::Ok;
    }
}
