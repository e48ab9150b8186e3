#include "mailing/runcontrol.h"

#include "desktop/platform.h"
#include "mailing/mailcomponent.h"
#include "mailing/sendlog.h"
#include "mailing/throughput.h"
#include "text/files.h"
#include "text/textfunctions.h"

#include <QCoreApplication>

#include <exception>
#include <limits>
#include <stdexcept>

namespace {

const QString kNoAddress =
    QStringLiteral("Die Adressliste enthält keine Adresse. Es wurde keine Email verschickt.");
const QString kWaiting = QStringLiteral("Versand läuft, warte auf nächsten SMTP-Zugriff ");
const QString kFinished = QStringLiteral("Fertig.");
// A pace with this much time or more between two messages opens a session for each.
constexpr int kLongestKeptIdleMs = 30000;

// A failure that never reached the component's own log, in the shape of one,
// so that the user reads the reason in the usual report.
QString ErrorLog(const QString& error)
{
    return SendLogBlock({error}, false);
}

QString ErrorText(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QStringLiteral("Unbekannter Fehler") : text;
}

} // namespace

void Increment(qint32& counter)
{
    if (counter == std::numeric_limits<qint32>::max())
        throw std::overflow_error("Überlauf");
    ++counter;
}

MailingRun::MailingRun(RunWindow& window, QObject* parent) : QObject(parent), m_window(window) {}

QStringList SplitAddressList(QString source)
{
    // One closing line break is no entry of its own.
    if (source.endsWith(QLatin1String("\r\n")))
        source.chop(2);
    else if (source.endsWith(QLatin1Char('\n')))
        source.chop(1);
    source.remove(QChar(26));
    // A line ends in CR LF or CR; a line feed alone, as text files written here have
    // it, ends a line as well, so that such a file is not glued into one address.
    source.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    source.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // Nothing left means no entry at all, not one empty entry.
    if (source.isEmpty())
        return {};
    return source.split(QLatin1Char('\r'), Qt::KeepEmptyParts);
}

void MailingRun::StartRun()
{
    if (m_abandoned || m_running)
        return;
    m_running = true;
    StepBusy = false;
    m_window.SetInputsEnabled(false);

    QString source;
    QString pace;
    try {
        if (Mode == RunMode::TestMailing) {
            source = m_window.ReadMessageInputs().senderAddress;
        } else {
            source = ReadWholeFile(m_window.AddressFilePath(), TextDecoding::Utf8OrAnsi);
        }
        pace = m_window.SelectedThroughputText();
    } catch (...) {
        // An address file too big to hold in memory, or a window that cannot be
        // read, leaves nothing to send: the run tells so below instead of dying.
        source.clear();
    }
    AddressList = SplitAddressList(std::move(source));
    AddressIndex = 0;
    SentList.clear();

    if (AddressList.isEmpty()) {
        MsgBox(kNoAddress, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
        if (!m_abandoned)
            EndRun(false);
        return;
    }

    SendTimer.setInterval(IntervalForThroughput(pace));
    // Providers close a connection that stays idle for half a minute or so: at a
    // slower pace every message gets a session of its own.
    CloseMailSession();
    KeepMailSessionOpen(SendTimer.interval() < kLongestKeptIdleMs);
    SendTimer.start();
    SendStep();
}

void MailingRun::SendStep()
{
    // A tick that comes while a step is in progress (inside a report box, or while
    // the step lets the window process its events) is dropped, never queued. The
    // flag is set before the window gets to process anything, so that no tick can
    // start a second step in between.
    if (StepBusy || !m_running || m_abandoned)
        return;
    StepBusy = true;

    QCoreApplication::processEvents();
    if (m_abandoned)
        return;
    if (AddressIndex < 0 || AddressIndex >= AddressList.size()) {
        FinishRun();
        return;
    }

    ServeEntry(AddressList.at(AddressIndex));
    if (m_abandoned)
        return;

    QCoreApplication::processEvents();
    if (m_abandoned)
        return;

    bool more = false;
    try {
        Increment(AddressIndex);
        more = AddressIndex < AddressList.size();
    } catch (...) {
        more = false; // no position beyond the largest one: the list is over
    }
    if (!more) {
        FinishRun();
        return;
    }
    m_window.SetStatusText(kWaiting);
    StepBusy = false;
}

void MailingRun::ServeEntry(const QString& entry)
{
    const qsizetype count = AddressList.size();
    m_window.DrawProgress(static_cast<float>(double(AddressIndex) + 1.0) / double(count));

    if (entry.isEmpty() || !entry.contains(QLatin1Char('@')))
        return;
    const QString key = entry.toLower();
    if (SentList.contains(key))
        return;

    m_window.SetStatusText((Mode == RunMode::TestMailing ? QStringLiteral("Test-") : QString()) +
                           QStringLiteral("Versand läuft, aktuelle Adresse (") +
                           QString::number(qint64(AddressIndex) + 1) + QStringLiteral(" von ") +
                           QString::number(count) + QStringLiteral("): ") + entry + QLatin1Char(' '));

    QString log;
    try {
        log = SendOneMail(
            {.message = m_window.ReadMessageInputs(), .recipientName = entry, .recipientAddress = entry});
    } catch (const std::exception& error) {
        log = ErrorLog(ErrorText(error));
    } catch (...) {
        log = ErrorLog(QStringLiteral("Unbekannter Fehler"));
    }
    SentList.insert(key);
    if (m_abandoned)
        return;

    try {
        bool report = true;
        if (Mode != RunMode::TestMailing) {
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
    EndRun(true);
}

void MailingRun::EndRun(bool beep)
{
    SendTimer.stop();
    CloseMailSession();
    if (m_abandoned) {
        m_running = false;
        StepBusy = false;
        return;
    }
    m_window.DrawProgress(0.0f);
    if (beep && Mode == RunMode::RealMailing)
        Beep();
    // Enabling the inputs also stops the status ticker.
    m_window.SetInputsEnabled(true);
    m_window.SetStatusText(kFinished);
    m_running = false;
    StepBusy = false;
}

bool MailingRun::IsRunning() const
{
    return m_running;
}

void MailingRun::Abandon()
{
    m_abandoned = true;
    m_running = false;
    SendTimer.stop();
    CloseMailSession();
}
