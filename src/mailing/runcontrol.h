#pragma once
// A mailing run from the click to "Fertig.": the address list, pacing by its own
// SendTimer, one message per step, the reports and, for a real mailing, the
// delivery record that lets an interrupted run go on where it stopped. There is
// only ever one run; MailingRun holds all of its state.
//
// A run is a chain of events, and nothing in it waits: reading the list and every
// write of the record happen off the window's thread and call back when they are
// done, a message calls back when the server has answered, a box when the user has
// closed it. Each link starts the next one. Whatever ends the run ("&Ende", the
// window's close, a halt, the list's end) ends the chain in one place, and a
// callback that comes back to a chain that has ended is dropped.

#include "lists/addresslist.h"
#include "lists/listlock.h"
#include "mailing/mailcomponent.h"
#include "mailing/pacing.h"
#include "mailing/runtally.h"
#include "mailing/sendlog.h"
#include "mailing/serverpace.h"
#include "signin/signedinaccount.h"
#include "smtp/session.h"
#include "text/asynctask.h"
#include "text/staleguard.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class DeliveryRecord;
class TokenSource;
struct FoundRecord;
struct PasswordsOff;
struct RecordSummary;
struct RunPreparation;

// What a run needs of the main window: the inputs, read afresh at every step, and
// the ways it shows the run and asks and tells the user.
class RunWindow
{
public:
    enum class Answer { Yes, No, Cancel };
    enum class Notice { Information, Warning, Error };

    virtual ~RunWindow() = default;
    virtual MessageInputs ReadMessageInputs() const = 0;
    virtual QString AddressFilePath() const = 0;
    virtual QString SelectedThroughputText() const = 0;
    virtual bool IgnoreErrors() const = 0;
    virtual void SetInputsEnabled(bool enabled) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void DrawProgress(float fraction) = 0;
    // The boxes: each shows at once and calls back once the user has closed it, never
    // from inside the call. The run goes on only then.
    // A question with the buttons Ja, Nein and Abbrechen.
    virtual void Ask(const QString& question, std::function<void(Answer)> answered) = 0;
    // A box with an OK button.
    virtual void Tell(const QString& text, Notice kind, std::function<void()> closed) = 0;
    // The send report of one delivery.
    virtual void ReportDelivery(const MailAttempt& attempt, const QString& address,
                                std::function<void()> closed) = 0;
    // A box that says why the account has to sign in with its provider (anew), and
    // asks whether to do so now (Ja, Nein); Ja starts the sign-in in the browser.
    virtual void OfferSignIn(const QString& text, std::function<void()> closed) = 0;
    virtual void Beep() = 0;
};

// A real mailing goes to the address file; a test mailing once to the sender address.
enum class RunMode { RealMailing, TestMailing };

// What the start of a mailing has done before its run: the address file read, and
// for a real mailing its lock taken. What it has not done, the run does itself.
struct RunStart
{
    std::shared_ptr<AddressList> list{}; // as the address file was read, not yet classified
    ListLock lock{};                     // taken for the window's address file
    // What a check of the sender's mailbox before this run found, in one line: it is
    // said again in the run's last word.
    QString mailboxReport{};
};

// Takes the lock of the window's address file; when it cannot, a box says why.
bool TakeListLock(ListLock& lock, RunWindow& window);

class MailingRun : public QObject
{
    Q_OBJECT
public:
    explicit MailingRun(RunWindow& window, QObject* parent = nullptr);
    ~MailingRun() override;

    // Builds the address list and serves its first entry as soon as it is read; every
    // tick of SendTimer then serves the next. A real mailing may first offer to go on
    // with an earlier run of the same newsletter that left addresses open. When the
    // server refuses the sender for now, the run waits (the status bar counts down)
    // and tries the same address again, tells a pause from a limit (pacing.h), and
    // from then on keeps to what the server allows, as far as it has learned it, a
    // count per window or per connection; when it takes no more today, the run stops
    // and leaves the rest for a later start. What it learned of the server is
    // remembered for the next run to it.
    void StartRun(RunMode mode, RunStart start = {});
    // One entry. A tick that comes while a step is in progress is dropped.
    void SendStep();
    void FinishRun();

    bool IsRunning() const { return m_state != State::Idle && m_state != State::Abandoned; }
    // The program is ending: no further step, message or report. The record stays
    // as it is, unfinished, so that the next start can go on with it; what became of
    // a message under way is still put on it.
    void Abandon();

    // How long a run waits before it asks again for an access token that the
    // provider's sign-in service did not give.
    class TokenRetryOverride : public ScopedOverride<std::chrono::milliseconds>
    {
    public:
        explicit TokenRetryOverride(std::chrono::milliseconds wait);
    };

signals:
    // The run is over, whatever ended it: its last word is in the status bar, the list
    // is free again.
    void Ended();

private:
    // Where the run is, from the start to its end.
    enum class State {
        Idle,             // no run
        Preparing,        // the list is read, the user asked, the record opened
        BetweenSteps,     // the next tick of SendTimer serves the next entry
        Stepping,         // a step is under way: its message, its record, its report
        WaitingForServer, // the server refused the sender for now: the same entry later
        WaitingForWindow, // the server's allowance is used up until its next window
        Abandoned,        // the program is ending
    };
    enum class Start { Fresh, Resume, Cancelled };
    // What a step leaves the run to do.
    enum class After {
        Next,         // go on with the next entry
        Wait,         // wait for the server, then the same entry again
        StopForToday, // the server takes no more today
        Halt,         // the record could not be written
    };
    // Where a step is, for an end that comes in the middle of it.
    enum class StepPhase {
        Idle,
        Beginning,  // the row of a submission is being begun
        Submitting, // the message is with the server
    };

    // Ends the chain: every callback still on its way to it is dropped.
    void EndChain();

    // Getting ready
    void ReadExample(std::shared_ptr<AddressList> given);
    void PrepareRealMailing(const MessageInputs& message, std::shared_ptr<AddressList> given);
    void OnPrepared(const std::shared_ptr<RunPreparation>& prepared);
    void AskToResume(const std::shared_ptr<RunPreparation>& prepared);
    void OpenRecord(Start start, const std::shared_ptr<RunPreparation>& prepared);
    static Start AnswerToResume(RunWindow::Answer answer);
    void BeginSending();

    // The steps
    void ServeEntry(qsizetype index);
    void SubmitEntry(const ListEntry& entry);
    // carriedOver: the message goes again after its access token was refused.
    void Submit(const ListEntry& entry, MessageInputs message, bool carriedOver = false);
    // signInLost: the run pauses after the record has the attempt, for this reason.
    void OnSubmitted(const QString& address, const MailAttempt& attempt, const QString& signInLost = {});
    void Judge(const MailAttempt& attempt, DeliveryOutcome outcome, const QString& entry);
    void StepDone(After after);
    // Moves on to the next entry; false at the list's end.
    bool NextEntry();
    // Moves past the entries that a resumed run leaves alone; false at the list's end.
    bool PassSettledEntries();
    bool ShouldReport(const MailAttempt& attempt) const;

    // An account signed in with a provider (runsignin.cpp). The message gets a valid
    // access token, renewed when it runs out; without a sign-in it goes as it is.
    void WithAccessToken(const ListEntry& entry, MessageInputs message,
                         std::function<void(MessageInputs)> then);
    void OnAccessToken(const ListEntry& entry, MessageInputs message,
                       std::function<void(MessageInputs)> then);
    // The server refused the message's access token: once more with a renewed one, over
    // a new connection, without a row of its own in the record.
    void RenewAfterRefusal(const ListEntry& entry, MessageInputs message, const MailAttempt& attempt);
    // The provider no longer takes the sign-in: the run stops as it does for the day,
    // and asks the user to sign in again.
    void PauseForSignIn(const QString& reason);
    // No token now (the provider cannot be reached): the same entry again in a while.
    void RetryForToken(const QString& reason);
    // A password login the provider refused because it takes no passwords there.
    std::optional<PasswordsOff> PasswordsOffFor(const MailAttempt& attempt) const;
    void StopForPasswordsOff(const PasswordsOff& off, const MailAttempt& attempt, const QString& entry);

    // The record: each write runs off the window's thread after the ones before it and
    // calls back with whether it is on disk; without a record it succeeds.
    void WriteRecord(std::function<bool(DeliveryRecord&)> write, std::function<void(bool)> done);

    // The interval of SendTimer, whether a connection stays open between messages, and
    // how many it carries.
    void ApplyPace();
    // The waits for a server that refuses the sender for now, and for the next of its
    // windows when this one's allowance is used up.
    void StartWaiting();
    // newConnection: the next try goes over a connection of its own.
    // waiting: WaitingForServer or WaitingForWindow.
    void Pause(State waiting, Pacing::Time wait, bool newConnection = false);
    void Retry();
    void ShowWaiting();
    Pacing::Time RunTime() const;
    // The server's allowance, remembered for the next run to it or forgotten.
    void StartAtRememberedPace(int intervalMs);
    void RememberServerPace();
    void StopForToday();
    void EndRun(bool beep, const QString& status);
    void StopWithNotice(const QString& status, const QString& notice);
    void Halt();
    QString RecordName() const;

    RunWindow& m_window;
    QTimer m_sendTimer; // named "SendTimer"
    Pacing m_pacing;
    // While the run waits for the server (and only then) the next try is due, and
    // the status bar counts down once a second. Both run on the monotonic clock:
    // setting the computer's clock changes nothing.
    QTimer m_retryTimer;
    QTimer m_waitTicker;
    QString m_refusal;           // the reply the run waits out, or stopped at
    ConnectionUse m_refusedOver; // the connection that refused it
    QString m_mailboxReport;
    // The run's own clock for its pace, from the first message on.
    QElapsedTimer m_runClock;
    QDateTime m_runStartedAt;
    QString m_paceServer; // the server field as the run began; empty for a test
    std::optional<RememberedPace> m_remembered;
    RunTally m_tally; // what it did, for its last word
    // The connection to the server; each run opens it anew and closes it at its end.
    SmtpSession m_session;
    RunMode m_mode = RunMode::RealMailing;
    AddressList m_addressList;
    ListEntry m_example; // of a test mailing
    qint32 m_addressIndex = 0;
    State m_state = State::Idle;
    StaleGuard m_guard; // the links of this run's chain, each through m_guard.Wrap
    StepPhase m_phase = StepPhase::Idle;
    // Whether the attachment was there when the run started: if it goes missing
    // later, its messages fail instead of going out without it.
    bool m_attachmentExpected = false;
    Start m_start = Start::Fresh; // Resume: the run goes on with an earlier one's record
    // Touched by the worker only, through the writes given to it.
    std::shared_ptr<DeliveryRecord> m_record;
    QString m_recordPath;
    QString m_recordShown; // the record as the status bar names it: its name next to the list, else its path
    ListLock m_listLock;
    // The verdict of a submission whose row the record could not take.
    std::optional<DeliveryVerdict> m_unrecorded;
    // The tokens of a signed-in account, from the source the window shares
    // (signin/tokensource.h).
    std::shared_ptr<TokenSource> m_tokens;
    SignedInAccount m_tokenAccount;
    // Asks long work (reading a list) to stop when the program ends.
    std::stop_source m_stop;
    // Last, so that it goes first: what it still has to write is written before the
    // record it writes to goes.
    SerialWorker m_worker;
};

// Adds one; at the largest 32-bit value it throws std::overflow_error and leaves
// counter unchanged, so that a position never wraps round to a negative one.
void Increment(qint32& counter);
