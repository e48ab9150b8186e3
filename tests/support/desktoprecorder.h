#pragma once
// Records every message box, beep and desktop open while it lives, and answers
// boxes from a queue; without a queued answer a box gets its escape answer.

#include "desktop/platform.h"

#include <QList>
#include <QString>

struct RecordedBox
{
    QString text;
    MsgBoxStyle style = MsgBoxStyle::OkOnly;
    QString title;
    QString details{}; // of a box that shows them below its buttons
};

class DesktopRecorder
{
public:
    DesktopRecorder();
    ~DesktopRecorder();
    DesktopRecorder(const DesktopRecorder&) = delete;
    DesktopRecorder& operator=(const DesktopRecorder&) = delete;

    // Answers for the next boxes, in order (MsgBoxResult values).
    QList<int> answers;
    QList<RecordedBox> boxes;
    int beeps = 0;
    QList<QPair<QString, int>> opened;
    // Called inside each box, before it returns (e.g. to check state during a modal wait).
    std::function<void(const RecordedBox&)> whileOpen;

private:
    DesktopHooks RecordingHooks();
    int Record(const RecordedBox& box);

    DesktopHooksOverride m_hooks;
};
