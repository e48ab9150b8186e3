#include "mailing/runcontrol.h"

#include "desktop/platform.h"
#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/sendlog.h"
#include "mailing/throughput.h"
#include "text/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <atomic>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

const QString kNoAddress =
    QStringLiteral("Die Adressliste enthält keine Adresse. Es wurde keine Email verschickt.");
const QString kReading = QStringLiteral("Adressliste wird gelesen ");
const QString kWaiting = QStringLiteral("Versand läuft, warte auf nächsten SMTP-Zugriff ");
const QString kFinished = QStringLiteral("Fertig.");
const QString kFinishedWithRecord = QStringLiteral("Fertig. Versandprotokoll: %1");
const QString kFinishedWithoutRecord =
    QStringLiteral("Fertig. Kein Versandprotokoll: Weder neben der Adressdatei noch im Ordner „%1“ "
                   "ließ es sich anlegen.");
const QString kRecordNotWritten =
    QStringLiteral("Versand angehalten: Das Versandprotokoll „%1“ ließ sich nicht weiterschreiben.");
const QString kResumeQuestion = QStringLiteral(
    "Ein früherer Versand dieses Newsletters an diese Adressliste wurde am %1 um %2 nach %3 von %4 Adressen "
    "unterbrochen.\r\rSollen jetzt nur die %5 noch offenen Adressen angeschrieben werden?\r\r"
    "„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
const QString kAttachmentGone =
    QStringLiteral("Der Anhang „%1“ ist nicht mehr vorhanden; die Nachricht wurde nicht verschickt.");
const QString kNotSubmitted = QStringLiteral("Nicht verschickt: Das Programm wurde beendet.");
// A pace with this much time or more between two messages opens a session for each.
constexpr int kLongestKeptIdleMs = 30000;

// A failure that never reached the component's own log, in the shape of one,
// so that the user reads the reason in the usual report.
QString ErrorLog(const QString& error)
{
    return SendLogBlock({error}, false);
}

// The log of the exception being handled; call it only inside a catch block.
QString CaughtErrorLog()
{
    QString text;
    try {
        throw;
    } catch (const std::exception& error) {
        text = QString::fromUtf8(error.what());
    } catch (...) {
    }
    return ErrorLog(text.isEmpty() ? QStringLiteral("Unbekannter Fehler") : text);
}

// Runs work on a thread of its own while the window keeps processing its events,
// and returns its result; a default one when the work failed. When the program ends
// meanwhile, the work is asked to stop and waited for.
template <typename Work> auto AwayFromWindow(Work work)
{
    using Result = decltype(work(std::stop_token()));
    Result result{};
    std::atomic<bool> done = false;
    QEventLoop loop;
    std::jthread worker([&](std::stop_token stop) {
        try {
            result = work(stop);
        } catch (...) {
            result = Result{}; // out of memory and the like: as if there were nothing
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done)
        loop.exec();
    if (!done)
        worker.request_stop();
    worker.join();
    return result;
}

struct Preparation
{
    AddressList list{};
    QByteArray fingerprint{};
    // The newest record of this address file when it is of this newsletter and its
    // run did not get to the end.
    std::optional<FoundRecord> previous{};
    RecordSummary summary{};
};

Preparation Prepare(const QString& addressFile, const MessageInputs& message, std::stop_token stop)
{
    Preparation prepared;
    // A long record takes as long to read as a long list: both are read at once.
    std::future<void> earlierRun = std::async(std::launch::async, [&] {
        prepared.fingerprint = NewsletterFingerprint(message, stop);
        std::optional<FoundRecord> found = FindNewestRecord(addressFile);
        if (found && found->state && !found->state->finished &&
            found->state->newsletter == prepared.fingerprint) {
            prepared.summary = ReadRecord(found->path);
            prepared.previous = std::move(found);
        }
    });
    prepared.list = AddressList::FromBytes(ReadWholeFile(addressFile));
    if (!prepared.list.isEmpty()) {
        prepared.list.Classify(
            [&]() -> const SettledKeys* {
                earlierRun.get();
                return prepared.previous ? &prepared.summary.settled : nullptr;
            },
            stop);
    }
    if (earlierRun.valid())
        earlierRun.wait(); // it writes into what is returned
    return prepared;
}

} // namespace

void Increment(qint32& counter)
{
    if (counter == std::numeric_limits<qint32>::max())
        throw std::overflow_error("Überlauf");
    ++counter;
}

MailingRun::MailingRun(RunWindow& window, QObject* parent) : QObject(parent), m_window(window)
{
    connect(&m_sendTimer, &QTimer::timeout, this, &MailingRun::SendStep);
}

MailingRun::~MailingRun() = default;

QString MailingRun::RecordPath() const
{
    return m_recordPath;
}

void MailingRun::StartRun(RunMode mode)
{
    if (m_abandoned || m_running)
        return;
    m_mode = mode;
    m_running = true;
    m_stepBusy = false;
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
    } else if (!PrepareRealMailing(message)) {
        return;
    }

    if (m_addressList.isEmpty()) {
        MsgBox(kNoAddress, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
        if (!m_abandoned)
            EndRun(false, kFinished);
        return;
    }

    m_sendTimer.setInterval(IntervalForThroughput(pace));
    // Providers close a connection that stays idle for half a minute or so: at a
    // slower pace every message gets a session of its own.
    CloseMailSession();
    KeepMailSessionOpen(m_sendTimer.interval() < kLongestKeptIdleMs);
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
    m_addressList = std::move(prepared->list);
    if (m_addressList.isEmpty())
        return true;

    // The list has been read by the time the question asks about it.
    if (prepared->previous)
        m_window.SetStatusText(QString());
    const Start start =
        prepared->previous ? AskToResume(*prepared->previous, prepared->summary) : Start::Fresh;
    if (m_abandoned)
        return false;
    if (start == Start::Cancelled) {
        EndRun(false, QString());
        return false;
    }
    m_resuming = start == Start::Resume;
    if (m_resuming) {
        m_record = AwayFromWindow([&](std::stop_token) {
            return DeliveryRecord::Continue(*prepared->previous, prepared->summary, m_addressList.size());
        });
        if (!m_record) {
            m_recordPath = prepared->previous->path;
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

MailingRun::Start MailingRun::AskToResume(const FoundRecord& previous, const RecordSummary& summary)
{
    const QDateTime when = summary.lastRowTime.isValid() ? summary.lastRowTime : previous.state->started;
    const QString question = kResumeQuestion.arg(
        when.toString(QStringLiteral("dd.MM.yyyy")), when.toString(QStringLiteral("HH:mm")),
        QString::number(summary.reached), QString::number(previous.state->listSize),
        QString::number(m_addressList.OpenCount()));
    switch (MsgBox(question, MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question)) {
    case MsgBoxResult::Yes:
        return Start::Resume;
    case MsgBoxResult::No:
        return Start::Fresh;
    default:
        return Start::Cancelled;
    }
}

void MailingRun::SendStep()
{
    // A tick that comes while a step is in progress (inside a report box, or while
    // the step lets the window process its events) is dropped, never queued. The
    // flag is set before the window gets to process anything, so that no tick can
    // start a second step in between.
    if (m_stepBusy || !m_running || m_abandoned)
        return;
    m_stepBusy = true;

    QCoreApplication::processEvents();
    if (m_abandoned)
        return;
    if (m_addressIndex < 0 || m_addressIndex >= m_addressList.size() || !PassSettledEntries()) {
        FinishRun();
        return;
    }

    const bool recorded = ServeEntry(m_addressIndex);
    if (m_abandoned)
        return;
    if (!recorded) {
        Halt();
        return;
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

bool MailingRun::ServeEntry(qsizetype index)
{
    const qsizetype count = m_addressList.size();
    m_window.DrawProgress(static_cast<float>(double(index) + 1.0) / double(count));

    const QString entry = m_addressList.Entry(index);
    switch (m_addressList.Kind(index)) {
    case EntryKind::NoAddress:
        return Record([&](DeliveryRecord& record) {
            return record.AddRow(entry.trimmed(), DeliveryOutcome::SkippedNoAddress);
        });
    case EntryKind::Repeat:
        return Record([&](DeliveryRecord& record) {
            return record.AddRow(entry.trimmed(), DeliveryOutcome::SkippedRepeat);
        });
    case EntryKind::Address:
        break;
    }

    m_window.SetStatusText((m_mode == RunMode::TestMailing ? QStringLiteral("Test-") : QString()) +
                           QStringLiteral("Versand läuft, aktuelle Adresse (") +
                           QString::number(qint64(index) + 1) + QStringLiteral(" von ") +
                           QString::number(count) + QStringLiteral("): ") + entry + QLatin1Char(' '));
    return SubmitEntry(entry);
}

bool MailingRun::SubmitEntry(const QString& entry)
{
    // The envelope's form of the entry, as the record shows it.
    const QString address = entry.trimmed();
    QString log;
    MessageInputs message;
    try {
        message = m_window.ReadMessageInputs();
    } catch (...) {
        log = CaughtErrorLog();
    }
    // The user was asked about a missing attachment before the run, not about one
    // that goes missing during it: without it the message would be another one.
    if (log.isEmpty() && m_attachmentExpected && !FileExists(message.attachmentPath))
        log = ErrorLog(kAttachmentGone.arg(message.attachmentPath));

    const bool submitting = log.isEmpty();
    if (submitting) {
        // Marked on disk before it starts: after a crash this message is known to be
        // one whose fate is unknown, never one to send again.
        if (!Record([&](DeliveryRecord& record) { return record.BeginSubmission(address); }))
            return false;
        if (m_abandoned) {
            Record([](DeliveryRecord& record) {
                return record.CompleteSubmission({DeliveryOutcome::Failed, kNotSubmitted});
            });
            return true;
        }
        try {
            log = SendOneMail({.message = message, .recipientName = entry, .recipientAddress = entry});
        } catch (...) {
            log = CaughtErrorLog();
        }
    }

    const DeliveryVerdict verdict = JudgeDelivery(log);
    const bool recorded = Record([&](DeliveryRecord& record) {
        return submitting ? record.CompleteSubmission(verdict)
                          : record.AddRow(address, verdict.outcome, verdict.decidingLine);
    });
    if (!m_abandoned)
        Report(log, entry);
    return recorded;
}

bool MailingRun::Record(const std::function<bool(DeliveryRecord&)>& write)
{
    if (!m_record)
        return true;
    // A sync to disk may take a moment; the window goes on meanwhile.
    return AwayFromWindow([&](std::stop_token) { return write(*m_record); });
}

void MailingRun::Report(const QString& log, const QString& entry)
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
            report = !ignore && DeliveryFailed(log);
        }
        if (report)
            ReportDelivery(log, entry);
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
    if (!m_record) {
        EndRun(true, kFinishedWithoutRecord.arg(QDir::toNativeSeparators(RecordFallbackFolder())));
        return;
    }
    // Should this not reach the disk, a later start offers to go on with a run that
    // has nothing left to send; nothing is sent twice either way.
    Record([](DeliveryRecord& record) { return record.MarkFinished(); });
    const QString name = m_record->NextToAddressFile() ? QFileInfo(m_recordPath).fileName()
                                                       : QDir::toNativeSeparators(m_recordPath);
    EndRun(true, kFinishedWithRecord.arg(name));
}

void MailingRun::Halt()
{
    EndRun(false, kRecordNotWritten.arg(QDir::toNativeSeparators(m_recordPath)));
}

void MailingRun::EndRun(bool beep, const QString& status)
{
    m_sendTimer.stop();
    CloseMailSession();
    m_record.reset();
    if (m_abandoned) {
        m_running = false;
        m_stepBusy = false;
        return;
    }
    m_window.DrawProgress(0.0f);
    if (beep && m_mode == RunMode::RealMailing)
        Beep();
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
    CloseMailSession();
}
