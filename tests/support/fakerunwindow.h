#pragma once
// A stand-in for the main window as a run sees it: the inputs a test sets, and a
// record of everything the run shows and asks. Boxes are recorded as the real
// window would show them, when it shows them, and closed a moment later, as a user
// would; questions are answered from a queue, and without a queued answer a
// question gets Abbrechen, as its escape key would.

#include "desktoprecorder.h"
#include "mailing/runcontrol.h"

#include <QList>
#include <QObject>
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
    // Called while each box is open (e.g. to check state while the run waits for it).
    std::function<void(const RecordedBox&)> whileOpen;

    MessageInputs ReadMessageInputs() const override { return inputs; }
    QString AddressFilePath() const override { return addressFile; }
    QString SelectedThroughputText() const override { return throughput; }
    bool IgnoreErrors() const override { return ignoreErrors; }
    void SetInputsEnabled(bool enabled) override { enabledCalls.append(enabled); }
    void SetStatusText(const QString& text) override { statuses.append(text); }
    void DrawProgress(float fraction) override { progress.append(fraction); }
    void Ask(const QString& question, std::function<void(Answer)> answered) override;
    void Tell(const QString& text, Notice kind, std::function<void()> closed) override;
    void ReportDelivery(const MailAttempt& attempt, const QString& address,
                        std::function<void()> closed) override;
    // Recorded as a box; answered with Ja when signInOnOffer is set, which then signs in.
    void OfferSignIn(const QString& text, std::function<void()> closed) override;
    std::function<void()> signInOnOffer;
    int signInOffers = 0;
    void Beep() override { ++beeps; }

private:
    void Show(const RecordedBox& box, std::function<void()> closed);

    QObject m_boxes; // the boxes still open go with the window
};

// Runs the event loop until run has ended or timeoutMs (when not negative) have
// passed; true when it ended. The loop turns freely, so that stalls measured
// meanwhile are the run's own.
bool WaitForRunEnd(const MailingRun& run, int timeoutMs = -1);
// Serves the entries as fast as the run lets it: a tick whenever it is between two
// steps, instead of waiting for its pace's timer, and the events of its messages,
// record writes and boxes in between. True when the run ended within timeoutMs.
bool DriveToEnd(MailingRun& run, int timeoutMs = 120000);
