#include "desktoprecorder.h"

DesktopRecorder::DesktopRecorder() : m_hooks(RecordingHooks()) {}

DesktopRecorder::~DesktopRecorder() = default;

DesktopHooks DesktopRecorder::RecordingHooks()
{
    DesktopHooks hooks;
    hooks.msgBox = [this](const QString& text, MsgBoxStyle style, const QString& title) {
        RecordedBox box{text, style, title};
        boxes.append(box);
        if (whileOpen)
            whileOpen(box);
        if (!answers.isEmpty())
            return answers.takeFirst();
        // Without a queued answer: the escape answer of the box.
        switch (style & 0x7) {
        case MsgBoxStyle::YesNo:
            return MsgBoxResult::No;
        case MsgBoxStyle::OkCancel:
        case MsgBoxStyle::YesNoCancel:
            return MsgBoxResult::Cancel;
        default:
            return MsgBoxResult::Ok;
        }
    };
    hooks.beep = [this] { ++beeps; };
    hooks.open = [this](const QString& target, int show) { opened.append({target, show}); };
    return hooks;
}
