#include "mailing/runcontrol.h"

#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/refusal.h"
#include "mailing/sendlog.h"
#include "mailing/throughput.h"
#include "mailing/unsubscribe.h"
#include "mailing/windowwait.h"
#include "text/files.h"
#include "text/placeholders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

const QString kNoAddress =
    QStringLiteral("Die Adressliste enthält keine Adresse. Es wurde keine Email verschickt.");
const QString kReading = QStringLiteral("Adressliste wird gelesen ");
const QString kWaiting = QStringLiteral("Versand läuft, warte auf nächsten SMTP-Zugriff ");
const QString kFinished = QStringLiteral("Fertig.");
// "Fertig: 955 gesendet, 3 fehlgeschlagen, …" and then the record.
const QString kFinishedCounted = QStringLiteral("Fertig: %1. %2");
const QString kRecordNamed = QStringLiteral("Versandprotokoll: %1");
const QString kFinishNotWritten =
    QStringLiteral(" (dass der Versand zu Ende ist, ließ sich darin nicht vermerken)");
const QString kNoRecord = QStringLiteral(
    "Kein Versandprotokoll: Weder neben der Adressdatei noch im Ordner „%1“ ließ es sich anlegen.");
// The time of the next try first: the status bar is narrow, and the server's reply may be long.
const QString kWaitingForServer = QStringLiteral(
    "Warten auf den Server bis %2 Uhr (noch %3): Er nimmt vorerst keine Nachrichten an („%1“) ");
const QString kStoppedForToday =
    QStringLiteral("Versand angehalten: Der Server nimmt heute keine weiteren Nachrichten an. %1");
const QString kStoppedForTodayNotice = QStringLiteral(
    "Der Server nimmt heute keine weiteren Nachrichten von diesem Absender an. Er antwortete:\r\r„%1“\r\r"
    "Die übrigen Adressen können später mit „Mailing starten“ verschickt werden; angeschrieben werden "
    "dann nur die, die den Newsletter noch nicht erhalten haben.");
const QString kGivenUp =
    QStringLiteral("Versand angehalten: Der Server hat zwei Stunden lang keine Nachricht angenommen. %1");
const QString kGivenUpNotice = QStringLiteral(
    "Der Server hat zwei Stunden lang keine Nachricht angenommen; zuletzt antwortete er:\r\r„%1“\r\r"
    "Die übrigen Adressen können später mit „Mailing starten“ verschickt werden.");
const QString kListBusy = QStringLiteral(
    "An diese Adressliste läuft gerade ein Mailing, in einem anderen Fenster des Programms. Hier wurde "
    "nichts verschickt.\r\rWenn jenes Mailing zu Ende ist, geht es mit „Mailing starten“ für die "
    "Adressen weiter, die den Newsletter dann noch nicht erhalten haben.");
const QString kNoListLock = QStringLiteral(
    "Das Mailing kann nicht starten: Weder neben der Adressdatei noch im Ordner „%1“ lässt sich die "
    "Sperrdatei anlegen, die verhindert, dass zwei Fenster dieselbe Liste zugleich anschreiben. Es wurde "
    "nichts verschickt.");
const QString kHaltReason =
    QStringLiteral("Versand angehalten, weil sich das Versandprotokoll nicht weiterschreiben ließ");
const QString kRecordNotWrittenNotice = QStringLiteral(
    "Der Versand wurde angehalten: Das Versandprotokoll „%1“ ließ sich nicht weiterschreiben (ist der "
    "Datenträger voll oder schreibgeschützt?). Ohne das Protokoll könnte ein späterer Versand Adressen "
    "doppelt anschreiben.\r\rSobald es sich wieder schreiben lässt, geht es mit „Mailing starten“ für die "
    "noch offenen Adressen weiter.");
const QString kRecordNotWritten =
    QStringLiteral("Versand angehalten: Das Versandprotokoll „%1“ ließ sich nicht weiterschreiben.");
const QString kResumeQuestion = QStringLiteral(
    "Ein früherer Versand dieses Newsletters an diese Adressliste wurde am %1 um %2 nach %3 von %4 "
    "Adressen unterbrochen.\r\rSollen jetzt nur die %5 noch offenen Adressen angeschrieben werden?\r\r"
    "„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
const QString kFinishedResumeQuestion = QStringLiteral(
    "Ein früherer Versand dieses Newsletters an diese Adressliste ging am %1 um %2 zu Ende; %3 den "
    "Newsletter noch nicht erhalten, weil der Server sie vorübergehend abgelehnt hat.\r\rSollen jetzt nur "
    "%4 angeschrieben werden?\r\r„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
const QString kStatelessResumeQuestion = QStringLiteral(
    "Neben der Adressliste liegt das Versandprotokoll „%1“ eines früheren Versands; seine Zustandsdatei "
    "fehlt oder ist beschädigt, deshalb lässt sich nicht feststellen, ob es derselbe Newsletter war. Nach "
    "dem Protokoll sind %2 Adressen schon erledigt.\r\rSollen jetzt nur die %3 noch offenen Adressen "
    "angeschrieben werden?\r\r„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
const QString kUnreadableRecordQuestion = QStringLiteral(
    "Ein früheres Versandprotokoll dieser Adressliste lässt sich nicht lesen:\r\r„%1“\r\rOb und an welche "
    "Adressen der Newsletter damals schon ging, ist deshalb unbekannt. Sollen jetzt trotzdem alle "
    "Adressen angeschrieben werden?\r\r„Nein“ und „Abbrechen“ verschicken nichts.");
const QString kAttachmentGone =
    QStringLiteral("Der Anhang „%1“ ist nicht mehr vorhanden; die Nachricht wurde nicht verschickt.");
const QString kNotSubmitted = QStringLiteral("Nicht verschickt: Das Programm wurde beendet.");
const QString kUnsubscribeListUnreadable = QStringLiteral(
    "Die Abmeldeliste „%1“ lässt sich nicht lesen. Der Versand wurde nicht gestartet: Wer sich abgemeldet "
    "hat, darf den Newsletter nicht mehr erhalten.\r\rBitte schließen Sie die Datei in anderen Programmen "
    "oder prüfen Sie, ob Sie sie lesen dürfen, und starten Sie den Versand dann noch einmal.");
const QString kNotStarted =
    QStringLiteral("Versand nicht gestartet: Die Abmeldeliste „%1“ lässt sich nicht lesen.");
// A pace with this much time or more between two messages opens a session for each.
constexpr int kLongestKeptIdleMs = 30000;

// A failure that never reached the component, as an attempt of its own, so that the
// user reads the reason in the usual report and the record keeps it.
MailAttempt FailedAttempt(const QString& error)
{
    const SubmissionResult result{.reason = error};
    return {.log = SendLogOf(result), .result = result};
}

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
    return FailedAttempt(text.isEmpty() ? QStringLiteral("Unbekannter Fehler") : text);
}

// "eine Adresse hat" or "3 Adressen haben".
QString AddressesHave(qsizetype count)
{
    return count == 1 ? QStringLiteral("eine Adresse hat") : QStringLiteral("%1 Adressen haben").arg(count);
}

// "diese Adresse" or "diese 3 Adressen".
QString TheseAddresses(qsizetype count)
{
    return count == 1 ? QStringLiteral("diese Adresse") : QStringLiteral("diese %1 Adressen").arg(count);
}

struct Preparation
{
    AddressList list{};
    QByteArray fingerprint{};
    // The newest record of this address file when it is of this newsletter, finished
    // or not: what it left open is offered again.
    std::optional<FoundRecord> previous{};
    RecordSummary summary{};
    bool unsubscribeListUnreadable = false;
};

Preparation Prepare(const QString& addressFile, const MessageInputs& message, std::stop_token stop)
{
    Preparation prepared;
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
    prepared.list = AddressList::FromBytes(ReadWholeFile(addressFile));
    prepared.list.SetUnsubscribed(std::move(unsubscribed.keys));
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
ListEntry ExampleEntry(const QString& addressFile)
{
    const AddressList list = AddressList::FromBytes(ReadWholeFile(addressFile));
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.Key(i).contains('@'))
            return list.Entry(i);
    }
    return {};
}

DeliveryOutcome SkippedOutcome(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Repeat:
        return DeliveryOutcome::SkippedRepeat;
    case EntryKind::Unsubscribed:
        return DeliveryOutcome::SkippedUnsubscribed;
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

MailingRun::~MailingRun() = default;

void MailingRun::StartRun(RunMode mode)
{
    if (m_abandoned || m_running)
        return;
    // One mailing per list at a time, from before the list is read to the end of
    // the run; a list that is taken leaves everything as it is.
    if (mode == RunMode::RealMailing && !TakeListLock())
        return;
    m_mode = mode;
    m_running = true;
    m_stepBusy = false;
    m_tally = Tally();
    m_addressIndex = 0;
    m_resuming = false;
    m_record.reset();
    m_recordPath.clear();
    m_window.SetInputsEnabled(false);

    MessageInputs message;
    QString pace;
    try {
        message = m_window.ReadMessageInputs();
        pace = m_window.SelectedThroughputText();
    } catch (...) {
        // Each step reads the window again and reports what it finds.
    }
    m_attachmentExpected = FileExists(message.attachmentPath);
    if (mode == RunMode::TestMailing) {
        m_addressList = AddressList::FromBytes(message.senderAddress.toUtf8());
        m_addressList.Classify();
        m_example = ExampleFromWindow();
        if (m_abandoned)
            return;
    } else if (!PrepareRealMailing(message)) {
        return;
    }

    if (m_addressList.isEmpty()) {
        m_window.Tell(kNoAddress, RunWindow::Notice::Information);
        if (!m_abandoned)
            EndRun(false, kFinished);
        return;
    }

    m_pacing = Pacing(IntervalForThroughput(pace));
    ApplyPace();
    m_sendTimer.start();
    SendStep();
}

bool MailingRun::PrepareRealMailing(const MessageInputs& message)
{
    m_window.SetStatusText(kReading);
    const QString addressFile = QFileInfo(m_window.AddressFilePath()).absoluteFilePath();
    auto prepared = std::make_unique<Preparation>(
        AwayFromWindow([&](std::stop_token stop) { return Prepare(addressFile, message, stop); }));
    if (m_abandoned)
        return false;
    if (prepared->unsubscribeListUnreadable) {
        const QString path = QDir::toNativeSeparators(UnsubscribeListPath(addressFile));
        // Nothing was sent: the window goes back to idle without a beep, and the box says why.
        EndRun(false, kNotStarted.arg(path));
        if (!m_abandoned)
            m_window.Tell(kUnsubscribeListUnreadable.arg(path), RunWindow::Notice::Error);
        return false;
    }
    m_addressList = std::move(prepared->list);
    if (m_addressList.isEmpty())
        return true;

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
    // The list has been read by the time the question asks about it.
    if (previous)
        m_window.SetStatusText(QString());
    const Start start = !previous             ? Start::Fresh
                        : !summary.understood ? AskAboutUnreadableRecord(previous->path)
                                              : AskToResume(*previous, summary);
    if (m_abandoned)
        return false;
    if (start == Start::Cancelled) {
        EndRun(false, QString());
        return false;
    }
    m_resuming = start == Start::Resume;
    if (m_resuming) {
        // The record goes on for the list where it is now, and for this newsletter
        // when its own state was lost.
        RecordState state = previous->state.value_or(
            RecordState{.newsletter = prepared->fingerprint, .started = QDateTime::currentDateTime()});
        state.addressFile = addressFile;
        state.finished = false;
        previous->state = state;
        m_record = AwayFromWindow([&](std::stop_token) {
            return DeliveryRecord::Continue(*previous, summary, m_addressList.size());
        });
        if (!m_record) {
            m_recordPath = previous->path;
            Halt();
            return false;
        }
    } else {
        const RecordState state{.addressFile = addressFile,
                                .newsletter = prepared->fingerprint,
                                .listSize = m_addressList.size(),
                                .started = QDateTime::currentDateTime()};
        // Without a folder to write it in, the mailing goes on without a record.
        m_record = AwayFromWindow([&](std::stop_token) { return DeliveryRecord::Create(state); });
    }
    if (m_record)
        m_recordPath = m_record->Path();
    return !m_abandoned;
}

ListEntry MailingRun::ExampleFromWindow() const
{
    QString addressFile;
    try {
        addressFile = m_window.AddressFilePath();
    } catch (...) {
        return {}; // without an example, placeholders stay as they are written
    }
    return AwayFromWindow([&](std::stop_token) { return ExampleEntry(addressFile); });
}

// A record of this list that cannot be read: whether anyone got the newsletter is
// unknown, so sending to everyone needs the user's word.
MailingRun::Start MailingRun::AskAboutUnreadableRecord(const QString& path)
{
    return m_window.Ask(kUnreadableRecordQuestion.arg(QDir::toNativeSeparators(path))) ==
                   RunWindow::Answer::Yes
               ? Start::Fresh
               : Start::Cancelled;
}

MailingRun::Start MailingRun::AskToResume(const FoundRecord& previous, const RecordSummary& summary)
{
    const QString open = QString::number(m_addressList.OpenCount());
    if (!previous.state) {
        const QString question = kStatelessResumeQuestion.arg(QDir::toNativeSeparators(previous.path),
                                                              QString::number(summary.reached), open);
        return AnswerToResume(m_window.Ask(question));
    }
    const QDateTime when = summary.lastRowTime.isValid() ? summary.lastRowTime : previous.state->started;
    const QString date = when.toString(QStringLiteral("dd.MM.yyyy"));
    const QString time = when.toString(QStringLiteral("HH:mm"));
    const QString question =
        previous.state->finished
            ? kFinishedResumeQuestion.arg(date, time, AddressesHave(m_addressList.OpenCount()),
                                          TheseAddresses(m_addressList.OpenCount()))
            : kResumeQuestion.arg(date, time, QString::number(summary.reached),
                                  QString::number(previous.state->listSize), open);
    return AnswerToResume(m_window.Ask(question));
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

void MailingRun::SendStep()
{
    // A tick that comes while a step is in progress (inside a report box, or while
    // the step lets the window process its events) is dropped, never queued. The
    // flag is set before the window gets to process anything, so that no tick can
    // start a second step in between.
    if (m_stepBusy || !m_running || m_abandoned || m_retryTimer.isActive())
        return;
    m_stepBusy = true;

    QCoreApplication::processEvents();
    if (m_abandoned)
        return;
    if (m_addressIndex < 0 || m_addressIndex >= m_addressList.size() || !PassSettledEntries()) {
        FinishRun();
        return;
    }

    const After after = ServeEntry(m_addressIndex);
    if (m_abandoned)
        return;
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

    QCoreApplication::processEvents();
    if (m_abandoned)
        return;

    if (!NextEntry()) {
        FinishRun();
        return;
    }
    m_window.SetStatusText(kWaiting);
    m_stepBusy = false;
}

bool MailingRun::NextEntry()
{
    try {
        Increment(m_addressIndex);
    } catch (...) {
        return false; // no position beyond the largest one: the list is over
    }
    return m_addressIndex < m_addressList.size();
}

bool MailingRun::PassSettledEntries()
{
    // What the run this one goes on with has settled takes no step of its own: after
    // half a million of them the next message must not wait half a million ticks.
    if (!m_resuming)
        return true;
    while (m_addressIndex < m_addressList.size() && m_addressList.Settled(m_addressIndex)) {
        if (!NextEntry())
            return false;
    }
    return m_addressIndex < m_addressList.size();
}

MailingRun::After MailingRun::ServeEntry(qsizetype index)
{
    const qsizetype count = m_addressList.size();
    m_window.DrawProgress(static_cast<float>(double(index) + 1.0) / double(count));

    const EntryKind kind = m_addressList.Kind(index);
    if (kind != EntryKind::Address) {
        const DeliveryOutcome outcome = SkippedOutcome(kind);
        Count(outcome);
        const QString address = m_addressList.Address(index).trimmed();
        const bool recorded = Record([&](DeliveryRecord& record) { return record.AddRow(address, outcome); });
        return recorded ? After::Next : After::Halt;
    }

    ListEntry entry = m_addressList.Entry(index);
    if (m_mode == RunMode::TestMailing) {
        // The message of the list's first row, at the sender's address.
        ListEntry example = m_example;
        example.address = entry.address;
        entry = std::move(example);
    }
    m_window.SetStatusText((m_mode == RunMode::TestMailing ? QStringLiteral("Test-") : QString()) +
                           QStringLiteral("Versand läuft, aktuelle Adresse (") +
                           QString::number(qint64(index) + 1) + QStringLiteral(" von ") +
                           QString::number(count) + QStringLiteral("): ") + entry.address + QLatin1Char(' '));
    return SubmitEntry(entry);
}

MailingRun::After MailingRun::SubmitEntry(const ListEntry& entry)
{
    // The envelope's form of the entry, as the record shows it.
    const QString address = entry.address.trimmed();
    std::optional<MailAttempt> attempt;
    MessageInputs message;
    try {
        message = m_window.ReadMessageInputs();
    } catch (...) {
        attempt = CaughtError();
    }
    // The user was asked about a missing attachment before the run, not about one
    // that goes missing during it: without it the message would be another one.
    if (!attempt && m_attachmentExpected && !FileExists(message.attachmentPath))
        attempt = FailedAttempt(kAttachmentGone.arg(message.attachmentPath));

    const bool submitting = !attempt;
    if (submitting) {
        // Marked on disk before it starts: after a crash this message is known to be
        // one whose fate is unknown, never one to send again.
        if (!Record([&](DeliveryRecord& record) { return record.BeginSubmission(address); }))
            return After::Halt;
        if (m_abandoned) {
            Record([](DeliveryRecord& record) {
                return record.CompleteSubmission({DeliveryOutcome::Failed, kNotSubmitted});
            });
            return After::Next;
        }
        // Each recipient's own message. A placeholder that names no field stays as it is
        // written; the check before the start lets none through.
        const auto field = [&entry](const QString& name) { return entry.Field(name); };
        message.subject = FillPlaceholders(message.subject, field);
        message.text = FillPlaceholders(message.text, field);
        try {
            attempt = SendOneMail({.message = message,
                                   .recipientName = entry.displayName,
                                   .recipientAddress = entry.address,
                                   .listUnsubscribe = m_mode == RunMode::RealMailing,
                                   .listTag = ListTag(m_window.AddressFilePath())},
                                  m_session);
        } catch (...) {
            attempt = CaughtError();
        }
    }

    const DeliveryVerdict verdict = VerdictOf(attempt->result);
    const bool recorded = Record([&](DeliveryRecord& record) {
        return submitting ? record.CompleteSubmission(verdict)
                          : record.AddRow(address, verdict.outcome, verdict.decidingLine);
    });
    if (!recorded) {
        // The message went out (or did not) and the record could not say so: the
        // state keeps it for the next start, as far as the disk still takes it.
        if (submitting)
            m_unrecorded = verdict;
        return After::Halt;
    }
    return Judge(*attempt, verdict.outcome, entry.address);
}

// What the server's answer means for the run. A test sends once and reports
// whatever came: the user wants the answer now.
MailingRun::After MailingRun::Judge(const MailAttempt& attempt, DeliveryOutcome outcome, const QString& entry)
{
    const RefusalClass refusal =
        m_mode == RunMode::TestMailing ? RefusalClass::None : ClassifyRefusal(attempt.result);
    if (refusal == RefusalClass::SenderForNow || refusal == RefusalClass::NotToday) {
        // The server's word on the sender, not on this address: no report for it.
        m_refusal = attempt.result.replyText;
        return refusal == RefusalClass::NotToday ? After::StopForToday : After::Wait;
    }
    Count(outcome);
    if (attempt.result.Accepted()) {
        m_pacing.Accepted();
        if (m_sendTimer.interval() != m_pacing.IntervalMs())
            ApplyPace();
    }
    if (!m_abandoned)
        Report(attempt, entry);
    return After::Next;
}

bool MailingRun::Record(const std::function<bool(DeliveryRecord&)>& write)
{
    if (!m_record)
        return true;
    // A sync to disk may take a moment; the window goes on meanwhile.
    return AwayFromWindow([&](std::stop_token) { return write(*m_record); });
}

void MailingRun::Count(DeliveryOutcome outcome)
{
    switch (outcome) {
    case DeliveryOutcome::Sent:
        ++m_tally.sent;
        break;
    case DeliveryOutcome::Refused:
        ++m_tally.refused;
        break;
    case DeliveryOutcome::Failed:
        ++m_tally.failed;
        break;
    case DeliveryOutcome::Deferred:
        ++m_tally.deferred;
        break;
    case DeliveryOutcome::Unknown:
        ++m_tally.unknown;
        break;
    case DeliveryOutcome::SkippedRepeat:
    case DeliveryOutcome::SkippedNoAddress:
        ++m_tally.skipped;
        break;
    case DeliveryOutcome::SkippedUnsubscribed:
        ++m_tally.unsubscribed;
        break;
    }
}

void MailingRun::ApplyPace()
{
    m_sendTimer.setInterval(m_pacing.IntervalMs());
    // Providers close a connection that stays idle for half a minute or so: at a
    // slower pace every message gets a connection of its own.
    m_session.SetKeepOpen(m_sendTimer.interval() < kLongestKeptIdleMs);
}

void MailingRun::StartWaiting()
{
    m_sendTimer.stop();
    // After the wait, a new connection: the server may have ended this one, or will.
    m_session.Close();
    const std::chrono::milliseconds wait = m_pacing.Refused();
    if (m_pacing.GivenUp()) {
        StopWithNotice(kGivenUp.arg(RecordName()), kGivenUpNotice.arg(m_refusal));
        return;
    }
    m_retryTimer.start(wait);
    ShowWaiting();
    m_waitTicker.start();
    m_stepBusy = false;
}

void MailingRun::Retry()
{
    m_waitTicker.stop();
    if (!m_running || m_abandoned)
        return;
    ApplyPace();
    m_sendTimer.start();
    SendStep(); // the same address, at once
}

void MailingRun::ShowWaiting()
{
    const qint64 remainingMs = std::max(m_retryTimer.remainingTime(), 0);
    const qint64 seconds = (remainingMs + 999) / 1000;
    const QString left = seconds >= 60 ? QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60)
                                       : QStringLiteral("%1 s").arg(seconds);
    const QString at = QTime::currentTime().addMSecs(int(remainingMs)).toString(QStringLiteral("HH:mm:ss"));
    m_window.SetStatusText(kWaitingForServer.arg(m_refusal, at, left));
}

void MailingRun::StopForToday()
{
    StopWithNotice(kStoppedForToday.arg(RecordName()), kStoppedForTodayNotice.arg(m_refusal));
}

// Ends a run before its list does: the window goes back to idle, and the box says
// why, so that whoever comes back to the computer reads it.
void MailingRun::StopWithNotice(const QString& status, const QString& notice)
{
    EndRun(true, status.trimmed());
    if (!m_abandoned)
        m_window.Tell(notice, RunWindow::Notice::Warning);
}

void MailingRun::Report(const MailAttempt& attempt, const QString& entry)
{
    try {
        bool report = true;
        if (m_mode != RunMode::TestMailing) {
            bool ignore = false;
            try {
                ignore = m_window.IgnoreErrors();
            } catch (...) {
                ignore = false; // when in doubt, tell the user
            }
            report = !ignore && !attempt.result.Accepted();
        }
        if (report)
            m_window.ReportDelivery(attempt.log, entry);
    } catch (...) {
        // A report that could not be shown must not end the run.
    }
}

void MailingRun::FinishRun()
{
    if (m_mode == RunMode::TestMailing) {
        EndRun(true, kFinished);
        return;
    }
    // Should this not reach the disk, a later start offers to go on with a run that
    // has nothing left to send; nothing is sent twice either way.
    const bool markedFinished =
        !m_record || Record([](DeliveryRecord& record) { return record.MarkFinished(); });
    QStringList counts{QStringLiteral("%1 gesendet").arg(m_tally.sent)};
    const std::pair<qint64, const char*> others[] = {{m_tally.refused, "abgelehnt"},
                                                     {m_tally.failed, "fehlgeschlagen"},
                                                     {m_tally.deferred, "vorübergehend abgelehnt"},
                                                     {m_tally.unknown, "unsicher"},
                                                     {m_tally.skipped, "übersprungen"},
                                                     {m_tally.unsubscribed, "abgemeldet"}};
    for (const auto& [count, word] : others) {
        if (count > 0)
            counts << QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
    }
    QString record = RecordName();
    if (!markedFinished)
        record += kFinishNotWritten;
    EndRun(true, kFinishedCounted.arg(counts.join(QStringLiteral(", ")), record));
}

// The record for the last words of the status bar: its name when it lies next to the
// address file, its whole path when it had to go elsewhere.
QString MailingRun::RecordName() const
{
    if (!m_record)
        return kNoRecord.arg(QDir::toNativeSeparators(RecordFallbackFolder()));
    return kRecordNamed.arg(m_record->NextToAddressFile() ? QFileInfo(m_recordPath).fileName()
                                                          : QDir::toNativeSeparators(m_recordPath));
}

// Going on without putting each outcome on disk could send twice later: the run
// stops, says why, and leaves the reason to the record's state.
void MailingRun::Halt()
{
    const QString path = QDir::toNativeSeparators(m_recordPath);
    if (m_record) {
        const RecordState::Halt halt{.reason = kHaltReason,
                                     .pending = std::exchange(m_unrecorded, std::nullopt)};
        Record([&](DeliveryRecord& record) { return record.MarkHalted(halt); });
    }
    StopWithNotice(kRecordNotWritten.arg(path), kRecordNotWrittenNotice.arg(path));
}

bool MailingRun::TakeListLock()
{
    const QString addressFile = QFileInfo(m_window.AddressFilePath()).absoluteFilePath();
    switch (m_listLock.Take(addressFile)) {
    case ListLock::Result::Taken:
        return true;
    case ListLock::Result::Held:
        m_window.Tell(kListBusy, RunWindow::Notice::Warning);
        return false;
    case ListLock::Result::Unusable:
        break;
    }
    m_window.Tell(kNoListLock.arg(QDir::toNativeSeparators(RecordFallbackFolder())),
                  RunWindow::Notice::Error);
    return false;
}

void MailingRun::EndRun(bool beep, const QString& status)
{
    m_sendTimer.stop();
    m_retryTimer.stop();
    m_waitTicker.stop();
    m_session.Close();
    m_record.reset();
    m_listLock.Release();
    if (m_abandoned) {
        m_running = false;
        m_stepBusy = false;
        return;
    }
    m_window.DrawProgress(0.0f);
    if (beep && m_mode == RunMode::RealMailing)
        m_window.Beep();
    // Enabling the inputs also stops the status ticker.
    m_window.SetInputsEnabled(true);
    m_window.SetStatusText(status);
    m_running = false;
    m_stepBusy = false;
}

void MailingRun::Abandon()
{
    m_abandoned = true;
    m_running = false;
    m_sendTimer.stop();
    m_retryTimer.stop();
    m_waitTicker.stop();
    m_session.Abort();
    m_listLock.Release();
}
