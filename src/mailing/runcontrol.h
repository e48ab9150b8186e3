#pragma once
// A mailing run from the click to "Fertig.": the address list, pacing by
// SendTimer, one message per step, and the reports. There is only ever one run;
// its whole state lives in MailingRun.

#include "mailing/mailcomponent.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

// What a run needs of the main window. Read afresh at every step.
class RunWindow
{
public:
    virtual ~RunWindow() = default;
    virtual MessageInputs ReadMessageInputs() const = 0;
    virtual QString AddressFilePath() const = 0;
    virtual QString SelectedThroughputText() const = 0;
    virtual bool IgnoreErrors() const = 0;
    virtual void SetInputsEnabled(bool enabled) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void DrawProgress(float fraction) = 0;
};

// A real mailing goes to the address file; a test mailing once to the sender address.
enum class RunMode { RealMailing, TestMailing };

class MailingRun : public QObject
{
    Q_OBJECT
public:
    explicit MailingRun(RunWindow& window, QObject* parent = nullptr);

    RunMode Mode = RunMode::RealMailing;
    QStringList AddressList;
    qint32 AddressIndex = 0;
    QSet<QString> SentList; // lower-cased entries already submitted in this run
    bool StepBusy = false;
    QTimer SendTimer;

    void StartRun();
    void SendStep();
    void FinishRun();

    bool IsRunning() const;
    // The program is ending: no further step, message or report.
    void Abandon();

private:
    void ServeEntry(const QString& entry);
    void EndRun(bool beep);

    RunWindow& m_window;
    bool m_running = false;
    bool m_abandoned = false;
};

// Adds one; at the largest 32-bit value it throws std::overflow_error and leaves
// counter unchanged, so that a position never wraps round to a negative one.
void Increment(qint32& counter);
// The address list cut from source text: one closing line break and every Ctrl+Z
// removed, split at CR LF, CR or a lone LF; no entry at all for an empty rest.
QStringList SplitAddressList(QString source);
