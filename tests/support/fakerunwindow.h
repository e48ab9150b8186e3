#pragma once
// A stand-in for the main window as a run sees it: the inputs a test sets, and a
// record of everything the run shows and asks. Boxes are recorded as the real
// window would show them, and questions are answered from a queue; without a
// queued answer a question gets Abbrechen, as its escape key would.

#include "desktoprecorder.h"
#include "mailing/runcontrol.h"

#include <QList>
#include <QStringList>

#include <functional>

class FakeRunWindow : public RunWindow
{
public:
    FakeRunWindow();

    MessageInputs inputs;
    QString addressFile;
    QString throughput = QStringLiteral("ungebremst");
    bool ignoreErrors = false;

    QStringList statuses;
    QList<float> progress;
    QList<bool> enabledCalls;
    QList<RecordedBox> boxes;
    int beeps = 0;
    // Answers for the next questions, in order.
    QList<Answer> answers;
    // Called inside each box, before it returns (e.g. to check state during a modal wait).
    std::function<void(const RecordedBox&)> whileOpen;

    MessageInputs ReadMessageInputs() const override { return inputs; }
    QString AddressFilePath() const override { return addressFile; }
    QString SelectedThroughputText() const override { return throughput; }
    bool IgnoreErrors() const override { return ignoreErrors; }
    void SetInputsEnabled(bool enabled) override { enabledCalls.append(enabled); }
    void SetStatusText(const QString& text) override { statuses.append(text); }
    void DrawProgress(float fraction) override { progress.append(fraction); }
    Answer Ask(const QString& question) override;
    void Tell(const QString& text, Notice kind) override;
    void ReportDelivery(const QString& log, const QString& address) override;
    void Beep() override { ++beeps; }

private:
    void Show(const RecordedBox& box);
};

// Runs the event loop until run has ended or timeoutMs (when not negative) have
// passed; true when it ended. The loop turns freely, so that stalls measured
// meanwhile are the run's own.
bool WaitForRunEnd(const MailingRun& run, int timeoutMs = -1);
