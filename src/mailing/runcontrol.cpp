#include "mailing/runcontrol.h"

#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/refusal.h"
#include "mailing/runtexts.h"
#include "mailing/sendlog.h"
#include "signin/passwordsoff.h"
#include "signin/tokensource.h"
#include "smtp/mailingmark.h"
#include "text/clock.h"
#include "text/files.h"
#include "text/placeholders.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

// A pace with this much time or more between two messages opens a session for each.
constexpr int kLongestKeptIdleMs = 30000;
// A wait this long or longer ends the connection: servers do not keep one idle for
// so long. A shorter one keeps it.
constexpr std::chrono::seconds kLongestKeptWait{60};

// The attempt of the exception being handled; call it only inside a catch block.
MailAttempt CaughtError()
{
    QString text;
    try {
        throw;
    } catch (const std::exception& error) {
        text = QString::fromUtf8(error.what());
    } catch (...) {
    }
    return FailedAttempt(text.isEmpty() ? RunText::kUnknownError : text);
}

ConnectionUse ConnectionOf(const SubmissionResult& result)
{
    return {.servedBefore = result.servedBefore, .endedAfter = result.endedAfter};
}

DeliveryOutcome SkippedOutcome(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Repeat:
        return DeliveryOutcome::SkippedRepeat;
    case EntryKind::Unsubscribed:
        return DeliveryOutcome::SkippedUnsubscribed;
    case EntryKind::Undeliverable:
        return DeliveryOutcome::SkippedUndeliverable;
    case EntryKind::Address:
    case EntryKind::NoAddress:
        break;
    }
    return DeliveryOutcome::SkippedNoAddress;
}

} // namespace

void Increment(qint32& counter)
{
    if (counter == std::numeric_limits<qint32>::max())
        throw std::overflow_error("Überlauf");
    ++counter;
}

MailingRun::MailingRun(RunWindow& window, QObject* parent)
    : QObject(parent), m_window(window), m_sendTimer(this), m_retryTimer(this), m_waitTicker(this)
{
    m_sendTimer.setObjectName(QStringLiteral("SendTimer"));
    connect(&m_sendTimer, &QTimer::timeout, this, &MailingRun::SendStep);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &MailingRun::Retry);
    m_waitTicker.setInterval(1000);
    connect(&m_waitTicker, &QTimer::timeout, this, &MailingRun::ShowWaiting);
}

MailingRun::~MailingRun()
{
    m_stop.request_stop();
}

void MailingRun::EndChain()
{
    m_guard.Renew();
    m_phase = StepPhase::Idle;
}

void MailingRun::SendStep()
{
    // A tick that comes while a step is in progress (while its message is with the
    // server, its record being written or its report open) is dropped, never queued;
    // so is one before the first step or during a wait, when SendTimer is off.
    if (!IsRunning() || m_state == State::Stepping || !m_sendTimer.isActive())
        return;
    m_state = State::Stepping;
    if (m_addressIndex < 0 || m_addressIndex >= m_addressList.size() || !PassSettledEntries()) {
        FinishRun();
        return;
    }
    ServeEntry(m_addressIndex);
}

bool MailingRun::NextEntry()
{
    // The largest position is the list's end as well: a position never wraps round.
    if (qint64(m_addressIndex) + 1 >= m_addressList.size() ||
        m_addressIndex == std::numeric_limits<qint32>::max())
        return false;
    Increment(m_addressIndex);
    return true;
}

bool MailingRun::PassSettledEntries()
{
    // What the run this one goes on with has settled takes no step of its own: after
    // half a million of them the next message must not wait half a million ticks.
    if (m_start != Start::Resume)
        return true;
    while (m_addressList.Settled(m_addressIndex)) {
        if (!NextEntry())
            return false;
    }
    return true;
}

void MailingRun::ServeEntry(qsizetype index)
{
    const qsizetype count = m_addressList.size();
    m_window.DrawProgress(static_cast<float>(double(index) + 1.0) / double(count));

    const EntryKind kind = m_addressList.Kind(index);
    if (kind != EntryKind::Address) {
        const DeliveryOutcome outcome = SkippedOutcome(kind);
        m_tally.Count(outcome);
        const QString address = m_addressList.Address(index).trimmed();
        WriteRecord([address, outcome](DeliveryRecord& record) { return record.AddRow(address, outcome); },
                    m_guard.Wrap([this](bool written) { StepDone(written ? After::Next : After::Halt); }));
        return;
    }

    ListEntry entry = m_addressList.Entry(index);
    if (m_mode == RunMode::TestMailing) {
        // The message of the list's first row, at the sender's address.
        ListEntry example = m_example;
        example.address = entry.address;
        entry = std::move(example);
    }
    m_window.SetStatusText(
        RunText::Serving(qint64(index) + 1, count, entry.address, m_mode == RunMode::TestMailing));
    SubmitEntry(entry);
}

void MailingRun::SubmitEntry(const ListEntry& entry)
{
    // The envelope's form of the entry, as the record shows it.
    const QString address = entry.address.trimmed();
    std::optional<MailAttempt> failed;
    MessageInputs message;
    try {
        message = m_window.ReadMessageInputs();
    } catch (...) {
        failed = CaughtError();
    }
    // The user was asked about a missing attachment before the run, not about one
    // that goes missing during it: without it the message would be another one.
    if (!failed && m_attachmentExpected && !FileExists(message.attachmentPath))
        failed = FailedAttempt(RunText::kAttachmentGone.arg(message.attachmentPath));
    if (failed) {
        const DeliveryVerdict verdict = VerdictOf(failed->result);
        WriteRecord(
            [address, verdict](DeliveryRecord& record) {
                return record.AddRow(address, verdict.outcome, verdict.decidingLine);
            },
            m_guard.Wrap([this, attempt = *failed, verdict, shown = entry.address](bool written) {
                if (!written) {
                    StepDone(After::Halt);
                    return;
                }
                Judge(attempt, verdict.outcome, shown);
            }));
        return;
    }
    WithAccessToken(entry, message, [this, entry, address](MessageInputs ready) {
        // Marked on disk before it starts: after a crash this message is known to be one
        // whose fate is unknown, never one to send again.
        m_phase = StepPhase::Beginning;
        WriteRecord([address](DeliveryRecord& record) { return record.BeginSubmission(address); },
                    m_guard.Wrap([this, entry, message = std::move(ready)](bool written) {
                        if (!written) {
                            StepDone(After::Halt);
                            return;
                        }
                        Submit(entry, message);
                    }));
    });
}

void MailingRun::Submit(const ListEntry& entry, MessageInputs message, bool carriedOver)
{
    m_phase = StepPhase::Submitting;
    // What became of the message goes on record even when the run has ended
    // meanwhile: the record must tell the truth about every message that left.
    const QString address = entry.address;
    const quint64 chain = m_guard.Generation();
    // Each recipient's own message. A placeholder that names no field stays as it is
    // written; the check before the start lets none through.
    const auto field = [&entry](const QString& name) { return entry.Field(name); };
    OutgoingMail mail{.message = message,
                      .recipientName = entry.displayName,
                      .recipientAddress = entry.address,
                      .listUnsubscribe = m_mode == RunMode::RealMailing};
    mail.message.subject = FillPlaceholders(message.subject, field);
    mail.message.text = FillPlaceholders(message.text, field);
    try {
        mail.listTag = ListTag(m_window.AddressFilePath());
        SendOneMail(mail, m_session, [this, chain, entry, message, carriedOver](const MailAttempt& attempt) {
            if (!m_guard.Current(chain) && m_state != State::Abandoned)
                return;
            // A refused token is renewed once, and the message goes again:
            // the server took nothing of it.
            if (attempt.result.tokenRefused && !carriedOver && m_state != State::Abandoned && m_tokens)
                RenewAfterRefusal(entry, message, attempt);
            else
                OnSubmitted(entry.address, attempt);
        });
    } catch (...) {
        OnSubmitted(address, CaughtError());
    }
}

void MailingRun::OnSubmitted(const QString& entry, const MailAttempt& attempt, const QString& signInLost)
{
    const bool stillOn = m_state != State::Abandoned && m_phase == StepPhase::Submitting;
    m_phase = StepPhase::Idle;
    const DeliveryVerdict verdict = VerdictOf(attempt.result);
    WriteRecord([verdict](DeliveryRecord& record) { return record.CompleteSubmission(verdict); },
                m_guard.Wrap([this, attempt, verdict, entry, signInLost](bool written) {
                    if (!written) {
                        // The message went out (or did not) and the record could not say so:
                        // the state keeps it for the next start, as far as the disk still takes it.
                        m_unrecorded = verdict;
                        StepDone(After::Halt);
                        return;
                    }
                    if (!signInLost.isEmpty()) {
                        PauseForSignIn(signInLost);
                        return;
                    }
                    Judge(attempt, verdict.outcome, entry);
                }));
    if (!stillOn)
        EndChain(); // the program is ending: the write above is all that is left to do
}

// What the server's answer means for the run. A test sends once and reports
// whatever came: the user wants the answer now.
void MailingRun::Judge(const MailAttempt& attempt, DeliveryOutcome outcome, const QString& entry)
{
    if (const std::optional<PasswordsOff> off = PasswordsOffFor(attempt)) {
        // Every further message would be refused alike: the run stops, resumable.
        m_tally.Count(outcome);
        StopForPasswordsOff(*off, attempt, entry);
        return;
    }
    const RefusalClass refusal =
        m_mode == RunMode::TestMailing ? RefusalClass::None : ClassifyRefusal(attempt.result);
    if (refusal == RefusalClass::SenderForNow || refusal == RefusalClass::NotToday) {
        // The server's word on the sender, not on this address: no report for it.
        m_refusal = attempt.result.replyText;
        m_refusedOver = ConnectionOf(attempt.result);
        StepDone(refusal == RefusalClass::NotToday ? After::StopForToday : After::Wait);
        return;
    }
    m_tally.Count(outcome);
    m_tally.unauthenticatedDomain =
        m_tally.unauthenticatedDomain || RefusesUnauthenticatedDomain(attempt.result);
    if (attempt.result.Accepted())
        m_pacing.Accepted(RunTime(), ConnectionOf(attempt.result));
    if (!ShouldReport(attempt)) {
        StepDone(After::Next);
        return;
    }
    // The step waits, inside, until the user has closed the report; ticks meanwhile are dropped.
    m_window.ReportDelivery(attempt, entry, m_guard.Wrap([this] { StepDone(After::Next); }));
}

bool MailingRun::ShouldReport(const MailAttempt& attempt) const
{
    if (m_mode == RunMode::TestMailing)
        return true;
    try {
        return !m_window.IgnoreErrors() && !attempt.result.Accepted();
    } catch (...) {
        return !attempt.result.Accepted(); // when in doubt, tell the user
    }
}

void MailingRun::StepDone(After after)
{
    switch (after) {
    case After::Halt:
        Halt();
        return;
    case After::StopForToday:
        StopForToday();
        return;
    case After::Wait:
        StartWaiting();
        return;
    case After::Next:
        break;
    }
    if (!NextEntry()) {
        FinishRun();
        return;
    }
    ApplyPace();
    const Pacing::Time hold = m_pacing.Hold(RunTime());
    if (hold > Pacing::Time(m_sendTimer.interval())) {
        Pause(State::WaitingForWindow, hold);
        return;
    }
    m_window.SetStatusText(RunText::PaceStatus(m_pacing));
    m_state = State::BetweenSteps;
}

void MailingRun::WriteRecord(std::function<bool(DeliveryRecord&)> write, std::function<void(bool)> done)
{
    m_worker.Run(
        this, [record = m_record, write = std::move(write)] { return !record || write(*record); },
        std::move(done));
}

void MailingRun::ApplyPace()
{
    const int interval = m_pacing.IntervalMs(m_addressList.size() - m_addressIndex, RunTime());
    if (m_sendTimer.interval() != interval)
        m_sendTimer.setInterval(interval);
    // Providers close a connection that stays idle for half a minute or so: at a
    // slower pace every message gets a connection of its own.
    m_session.SetKeepOpen(interval < kLongestKeptIdleMs);
    m_session.SetMessagesPerConnection(m_pacing.MessagesPerConnection());
}

Pacing::Time MailingRun::RunTime() const
{
    return Pacing::Time(m_runClock.elapsed());
}

void MailingRun::StartWaiting()
{
    const Pacing::Time now = RunTime();
    const Pacing::Retry retry = m_pacing.Refused(now, m_refusedOver);
    RememberServerPace();
    if (m_pacing.GivenUp(now)) {
        StopWithNotice(RunText::kGivenUp.arg(RecordName()), RunText::kGivenUpNotice.arg(m_refusal));
        return;
    }
    Pause(State::WaitingForServer, retry.wait, retry.newConnection);
}

void MailingRun::Pause(State waiting, Pacing::Time wait, bool newConnection)
{
    m_state = waiting;
    m_sendTimer.stop();
    // After a long wait, a new connection: the server will have ended this one. A
    // shorter one keeps it, with a NOOP now and then; should the server end it
    // meanwhile, the next message opens another.
    if (wait >= kLongestKeptWait || newConnection)
        m_session.Close();
    m_retryTimer.start(wait);
    ShowWaiting();
    m_waitTicker.start();
}

void MailingRun::Retry()
{
    m_waitTicker.stop();
    if (!IsRunning())
        return;
    ApplyPace();
    m_sendTimer.start();
    SendStep(); // the same address, at once
}

void MailingRun::ShowWaiting()
{
    const qint64 remainingMs = std::max(m_retryTimer.remainingTime(), 0);
    const QString at = CurrentDateTime().addMSecs(remainingMs).toString(QStringLiteral("HH:mm:ss"));
    const std::optional<Allowance> learned = m_pacing.Learned();
    if (m_state == State::WaitingForWindow && learned) {
        m_window.SetStatusText(
            RunText::kWaitingForPace.arg(at, RunText::TimeLeft(remainingMs), RunText::ServerPace(*learned)));
        return;
    }
    m_window.SetStatusText(RunText::kWaitingForServer.arg(m_refusal, at, RunText::TimeLeft(remainingMs)));
}

// A remembered allowance applies from the first message, and what its last window
// took counts against this one.
void MailingRun::StartAtRememberedPace(int intervalMs)
{
    try {
        m_paceServer = m_window.ReadMessageInputs().account.server;
    } catch (...) {
        return; // each step reads the window again and reports what it finds
    }
    m_remembered = RememberedPaceFor(m_paceServer);
    if (!m_remembered)
        return;
    WindowUse use{.began = -(m_remembered->allowance.window + Pacing::Time(1)), .used = 0};
    if (m_remembered->windowBegan.isValid()) {
        // A window that began "later" than now (the clock was set back) begins now.
        use = {.began = Pacing::Time(std::min<qint64>(m_runStartedAt.msecsTo(m_remembered->windowBegan), 0)),
               .used = m_remembered->usedInWindow};
    }
    m_pacing = Pacing(intervalMs, m_remembered->allowance, use);
}

// What the run learned goes into the user's configuration at once, and how much of
// the window it used at its end. A run that got through faster than remembered,
// without a refusal, shows that the limit has gone up: the memory goes.
void MailingRun::RememberServerPace()
{
    const std::optional<Allowance> learned = m_pacing.Learned();
    if (m_mode != RunMode::RealMailing || m_paceServer.isEmpty() || !learned)
        return;
    if (!m_pacing.Confirmed() && m_remembered && learned->PerMinute() > m_remembered->allowance.PerMinute()) {
        ForgetPace(m_paceServer);
        m_remembered.reset();
        return;
    }
    const WindowUse use = m_pacing.Use();
    RememberedPace pace{.allowance = *learned,
                        .learned =
                            m_pacing.Confirmed() || !m_remembered ? CurrentDateTime() : m_remembered->learned,
                        .windowBegan = m_runStartedAt.addMSecs(use.began.count()),
                        .usedInWindow = use.used};
    RememberPace(m_paceServer, pace);
    m_remembered = pace;
}

void MailingRun::StopForToday()
{
    StopWithNotice(RunText::kStoppedForToday.arg(RecordName()),
                   RunText::kStoppedForTodayNotice.arg(m_refusal));
}

// Ends a run before its list does: the window goes back to idle, and the box says
// why, so that whoever comes back to the computer reads it.
void MailingRun::StopWithNotice(const QString& status, const QString& notice)
{
    EndRun(true, status.trimmed());
    m_window.Tell(notice, RunWindow::Notice::Warning, [] {});
}

void MailingRun::FinishRun()
{
    if (!IsRunning())
        return;
    m_sendTimer.stop();
    if (m_mode == RunMode::TestMailing) {
        EndRun(true, RunText::kFinished);
        return;
    }
    // Should this not reach the disk, a later start offers to go on with a run that
    // has nothing left to send; nothing is sent twice either way.
    WriteRecord([](DeliveryRecord& record) { return record.MarkFinished(); },
                m_guard.Wrap([this](bool markedFinished) {
                    const QString counts = m_tally.Counts();
                    QString record = RecordName();
                    if (!markedFinished)
                        record += RunText::kFinishNotWritten;
                    EndRun(true, RunText::kFinishedCounted.arg(counts, record));
                }));
}

// The record for the last words of the status bar: its name when it lies next to the
// address file, its whole path when it had to go elsewhere.
QString MailingRun::RecordName() const
{
    if (!m_record)
        return RunText::kNoRecord.arg(QDir::toNativeSeparators(RecordFallbackFolder()));
    return RunText::kRecordNamed.arg(m_recordShown);
}

// Going on without putting each outcome on disk could send twice later: the run
// stops, says why, and leaves the reason to the record's state.
void MailingRun::Halt()
{
    const QString path = QDir::toNativeSeparators(m_recordPath);
    const auto stop = [this, path] {
        StopWithNotice(RunText::kRecordNotWritten.arg(path), RunText::kRecordNotWrittenNotice.arg(path));
    };
    if (!m_record) {
        stop();
        return;
    }
    const RecordState::Halt halt{.reason = RunText::kHaltReason,
                                 .pending = std::exchange(m_unrecorded, std::nullopt)};
    m_sendTimer.stop();
    WriteRecord([halt](DeliveryRecord& record) { return record.MarkHalted(halt); },
                m_guard.Wrap([stop](bool) { stop(); }));
}

void MailingRun::EndRun(bool beep, const QString& status)
{
    RememberServerPace();
    EndChain();
    m_sendTimer.stop();
    m_retryTimer.stop();
    m_waitTicker.stop();
    m_session.Close();
    m_record.reset(); // closed once the writes still queued for it are done
    m_listLock.Release();
    if (m_state != State::Abandoned)
        m_state = State::Idle;
    m_window.DrawProgress(0.0f);
    if (beep && m_mode == RunMode::RealMailing)
        m_window.Beep();
    // Enabling the inputs also stops the status ticker.
    m_window.SetInputsEnabled(true);
    QStringList words{status, m_tally.unauthenticatedDomain ? RunText::kUnauthenticatedDomain : QString(),
                      std::exchange(m_mailboxReport, QString())};
    words.removeAll(QString());
    m_window.SetStatusText(words.join(u' '));
    emit Ended();
}

void MailingRun::Abandon()
{
    if (m_state == State::Abandoned)
        return;
    m_state = State::Abandoned;
    m_stop.request_stop();
    RememberServerPace();
    m_sendTimer.stop();
    m_retryTimer.stop();
    m_waitTicker.stop();
    // A submission whose row was begun and that never reached the server is put on
    // record as not sent, after the row it completes.
    if (m_phase == StepPhase::Beginning) {
        WriteRecord(
            [](DeliveryRecord& record) {
                return record.CompleteSubmission({DeliveryOutcome::Failed, RunText::kNotSubmitted});
            },
            [](bool) {});
    }
    EndChain();
    // A message with the server ends at once; what became of it still goes on record.
    m_session.Abort();
    m_listLock.Release();
    emit Ended();
}
