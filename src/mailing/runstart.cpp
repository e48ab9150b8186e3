// How a run gets ready for its first message: the list read off the window's thread,
// an earlier run of the same newsletter offered to go on with, the record opened.

#include "lists/unsubscribe.h"
#include "mailing/deliveryrecord.h"
#include "mailing/runcontrol.h"
#include "mailing/runtexts.h"
#include "mailing/throughput.h"
#include "signin/tokensource.h"
#include "text/clock.h"
#include "text/files.h"

#include <QDir>
#include <QFileInfo>

#include <future>

// What a real mailing reads before its first message, off the window's thread.
struct RunPreparation
{
    AddressList list{};
    QByteArray fingerprint{};
    // The newest record of this address file when it is of this newsletter, finished
    // or not: what it left open is offered again.
    std::optional<FoundRecord> previous{};
    RecordSummary summary{};
    bool unsubscribeListUnreadable = false;
};

namespace {

RunPreparation Prepare(const QString& addressFile, const MessageInputs& message, std::stop_token stop,
                       const std::shared_ptr<AddressList>& given)
{
    RunPreparation prepared;
    UnsubscribeList unsubscribed = ReadUnsubscribeList(addressFile);
    if (!unsubscribed.readable) {
        prepared.unsubscribeListUnreadable = true;
        return prepared;
    }
    // A long record takes as long to read as a long list: both are read at once.
    std::future<void> earlierRun = std::async(std::launch::async, [&] {
        prepared.fingerprint = NewsletterFingerprint(message, stop);
        // A record without its state may be of this newsletter: it is asked about,
        // never passed over.
        std::optional<FoundRecord> found = FindNewestRecord(addressFile);
        if (found && (!found->state || found->state->newsletter == prepared.fingerprint)) {
            prepared.summary = ReadRecord(found->path);
            prepared.previous = std::move(found);
        }
    });
    prepared.list = given ? std::move(*given) : AddressList::FromBytes(ReadWholeFile(addressFile));
    prepared.list.SetUnsubscribed(std::move(unsubscribed.keys));
    // Unlike an unsubscribe, a mailbox that cannot be read here costs at most another
    // bounce: the mailing goes on without it.
    prepared.list.SetUndeliverable(ReadUndeliverableList(addressFile).keys);
    if (!prepared.list.isEmpty()) {
        prepared.list.Classify(
            [&]() -> const SettledKeys* {
                earlierRun.get();
                return prepared.previous && prepared.summary.understood ? &prepared.summary.settled : nullptr;
            },
            stop);
    }
    if (earlierRun.valid())
        earlierRun.wait(); // it writes into what is returned
    return prepared;
}

// The entry a test fills its placeholders and its To: name from: the first of the
// address file that holds an address. None without such a file.
ListEntry ExampleEntry(const AddressList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.Key(i).contains('@'))
            return list.Entry(i);
    }
    return {};
}

} // namespace

void MailingRun::StartRun(RunMode mode, RunStart start)
{
    if (m_state != State::Idle)
        return;
    // One mailing per list at a time, from before the list is read to the end of
    // the run; a list that is taken leaves everything as it is.
    if (mode == RunMode::RealMailing) {
        m_listLock = std::move(start.lock);
        if (!m_listLock.Held() && !TakeListLock(m_listLock, m_window))
            return;
    }
    m_mailboxReport = std::move(start.mailboxReport);
    EndChain();
    m_mode = mode;
    m_state = State::Preparing;
    m_tally = RunTally();
    m_addressIndex = 0;
    m_addressList = AddressList();
    m_example = ListEntry();
    m_start = Start::Fresh;
    m_paceServer.clear();
    m_remembered.reset();
    m_record.reset();
    m_recordPath.clear();
    m_recordShown.clear();
    // The account may be another one since the last run.
    m_tokens.reset();
    m_window.SetInputsEnabled(false);

    MessageInputs message;
    try {
        message = m_window.ReadMessageInputs();
    } catch (...) {
        // Each step reads the window again and reports what it finds.
    }
    m_attachmentExpected = FileExists(message.attachmentPath);
    if (mode == RunMode::TestMailing) {
        m_addressList = AddressList::FromBytes(message.account.senderAddress.toUtf8());
        m_addressList.Classify();
        ReadExample(std::move(start.list));
        return;
    }
    PrepareRealMailing(message, std::move(start.list));
}

// The entry a test fills its message from, read from the window's address file off
// the window's thread; without one, placeholders stay as they are written.
void MailingRun::ReadExample(std::shared_ptr<AddressList> given)
{
    QString addressFile;
    try {
        addressFile = m_window.AddressFilePath();
    } catch (...) {
    }
    m_worker.Run(
        this,
        [addressFile, given] {
            return ExampleEntry(given ? *given : AddressList::FromBytes(ReadWholeFile(addressFile)));
        },
        m_guard.Wrap([this](ListEntry example) {
            m_example = std::move(example);
            BeginSending();
        }));
}

void MailingRun::PrepareRealMailing(const MessageInputs& message, std::shared_ptr<AddressList> given)
{
    m_window.SetStatusText(RunText::kReading);
    const QString addressFile = QFileInfo(m_window.AddressFilePath()).absoluteFilePath();
    const std::stop_token stop = m_stop.get_token();
    m_worker.Run(
        this,
        [addressFile, message, stop, given] {
            return std::make_shared<RunPreparation>(Prepare(addressFile, message, stop, given));
        },
        m_guard.Wrap([this](const std::shared_ptr<RunPreparation>& prepared) { OnPrepared(prepared); }));
}

void MailingRun::OnPrepared(const std::shared_ptr<RunPreparation>& prepared)
{
    if (!prepared) {
        // Out of memory while reading: as if the list held nothing.
        BeginSending();
        return;
    }
    const QString addressFile = QFileInfo(m_window.AddressFilePath()).absoluteFilePath();
    if (prepared->unsubscribeListUnreadable) {
        const QString path = QDir::toNativeSeparators(UnsubscribeListPath(addressFile));
        // Nothing was sent: the window goes back to idle without a beep, and the box says why.
        EndRun(false, RunText::kNotStarted.arg(path));
        m_window.Tell(RunText::kUnsubscribeListUnreadable.arg(path), RunWindow::Notice::Error, [] {});
        return;
    }
    m_addressList = std::move(prepared->list);
    if (m_addressList.isEmpty()) {
        BeginSending();
        return;
    }
    std::optional<FoundRecord>& previous = prepared->previous;
    const RecordSummary& summary = prepared->summary;
    // A finished run is offered again only for what it left open: the addresses the
    // server refused for now. Its question makes sense only when some were reached.
    if (previous && summary.understood) {
        const qsizetype open = m_addressList.OpenCount();
        const bool finished = previous->state && previous->state->finished;
        if (open == 0 || (finished && open == m_addressList.AddressCount()))
            previous.reset();
    }
    if (!previous) {
        OpenRecord(Start::Fresh, prepared);
        return;
    }
    // The list has been read by the time the question asks about it.
    m_window.SetStatusText(QString());
    if (!summary.understood) {
        // A record of this list that cannot be read: whether anyone got the newsletter
        // is unknown, so sending to everyone needs the user's word.
        m_window.Ask(RunText::kUnreadableRecordQuestion.arg(QDir::toNativeSeparators(previous->path)),
                     m_guard.Wrap([this, prepared](RunWindow::Answer answer) {
                         OpenRecord(answer == RunWindow::Answer::Yes ? Start::Fresh : Start::Cancelled,
                                    prepared);
                     }));
        return;
    }
    AskToResume(prepared);
}

void MailingRun::AskToResume(const std::shared_ptr<RunPreparation>& prepared)
{
    const FoundRecord& previous = *prepared->previous;
    const RecordSummary& summary = prepared->summary;
    const qsizetype openCount = m_addressList.OpenCount();
    const QString open = QString::number(openCount);
    QString question;
    if (!previous.state) {
        question = RunText::kStatelessResumeQuestion.arg(QDir::toNativeSeparators(previous.path),
                                                         QString::number(summary.reached), open);
    } else {
        const QDateTime when = summary.lastRowTime.isValid() ? summary.lastRowTime : previous.state->started;
        const QString date = when.toString(QStringLiteral("dd.MM.yyyy"));
        const QString time = when.toString(QStringLiteral("HH:mm"));
        question = previous.state->finished
                       ? RunText::kFinishedResumeQuestion.arg(date, time, RunText::AddressesHave(openCount),
                                                              RunText::TheseAddresses(openCount))
                       : RunText::kResumeQuestion.arg(date, time, QString::number(summary.reached),
                                                      QString::number(previous.state->listSize), open);
    }
    m_window.Ask(question, m_guard.Wrap([this, prepared](RunWindow::Answer answer) {
        OpenRecord(AnswerToResume(answer), prepared);
    }));
}

MailingRun::Start MailingRun::AnswerToResume(RunWindow::Answer answer)
{
    switch (answer) {
    case RunWindow::Answer::Yes:
        return Start::Resume;
    case RunWindow::Answer::No:
        return Start::Fresh;
    case RunWindow::Answer::Cancel:
        break;
    }
    return Start::Cancelled;
}

void MailingRun::OpenRecord(Start start, const std::shared_ptr<RunPreparation>& prepared)
{
    if (start == Start::Cancelled) {
        EndRun(false, QString());
        return;
    }
    m_start = start;
    const QString addressFile = QFileInfo(m_window.AddressFilePath()).absoluteFilePath();
    std::function<std::shared_ptr<DeliveryRecord>()> open;
    if (m_start == Start::Resume) {
        // The record goes on for the list where it is now, and for this newsletter
        // when its own state was lost.
        FoundRecord previous = *prepared->previous;
        RecordState state = previous.state.value_or(
            RecordState{.newsletter = prepared->fingerprint, .started = CurrentDateTime()});
        state.addressFile = addressFile;
        state.finished = false;
        previous.state = state;
        m_recordPath = previous.path;
        const qint64 listSize = m_addressList.size();
        open = [previous, prepared, listSize] {
            return std::shared_ptr<DeliveryRecord>(
                DeliveryRecord::Continue(previous, prepared->summary, listSize));
        };
    } else {
        const RecordState state{.addressFile = addressFile,
                                .newsletter = prepared->fingerprint,
                                .listSize = m_addressList.size(),
                                .started = CurrentDateTime()};
        open = [state] { return std::shared_ptr<DeliveryRecord>(DeliveryRecord::Create(state)); };
    }
    m_worker.Run(this, open, m_guard.Wrap([this](const std::shared_ptr<DeliveryRecord>& record) {
        m_record = record;
        if (m_start == Start::Resume && !m_record) {
            Halt();
            return;
        }
        // Without a folder to write it in, the mailing goes on without a record.
        if (m_record) {
            m_recordPath = m_record->Path();
            m_recordShown = m_record->NextToAddressFile() ? QFileInfo(m_recordPath).fileName()
                                                          : QDir::toNativeSeparators(m_recordPath);
        }
        BeginSending();
    }));
}

void MailingRun::BeginSending()
{
    if (m_addressList.isEmpty()) {
        m_window.Tell(RunText::kNoAddress, RunWindow::Notice::Information,
                      m_guard.Wrap([this] { EndRun(false, RunText::kFinished); }));
        return;
    }
    QString pace;
    try {
        pace = m_window.SelectedThroughputText();
    } catch (...) {
        // "ungebremst", as a text that names no number
    }
    m_runClock.start();
    m_runStartedAt = CurrentDateTime();
    m_pacing = Pacing(IntervalForThroughput(pace));
    if (m_mode == RunMode::RealMailing)
        StartAtRememberedPace(IntervalForThroughput(pace));
    ApplyPace();
    m_sendTimer.start();
    // What an earlier run left of the server's window may have to come back first.
    const Pacing::Time hold = m_pacing.Hold(RunTime());
    if (hold > Pacing::Time(0)) {
        Pause(State::WaitingForWindow, hold);
        return;
    }
    SendStep();
}

bool TakeListLock(ListLock& lock, RunWindow& window)
{
    const QString addressFile = QFileInfo(window.AddressFilePath()).absoluteFilePath();
    switch (lock.Take(addressFile)) {
    case ListLock::Result::Taken:
        return true;
    case ListLock::Result::Held:
        window.Tell(RunText::kListBusy, RunWindow::Notice::Warning, [] {});
        return false;
    case ListLock::Result::Unusable:
        break;
    }
    window.Tell(RunText::kNoListLock.arg(QDir::toNativeSeparators(RecordFallbackFolder())),
                RunWindow::Notice::Error, [] {});
    return false;
}
