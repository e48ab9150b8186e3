#include "start/mailingstart.h"

#include "desktop/platform.h"
#include "mailbox/mailboxserver.h"
#include "mailing/runtexts.h"
#include "smtp/mailingmark.h"
#include "start/preflight.h"
#include "text/files.h"

#include <QFileInfo>

namespace {

const QString kCheckingMailbox = QStringLiteral("Postfach wird geprüft ");
const QString kNoMailbox =
    QStringLiteral("Postfach nicht geprüft: Zum SMTP-Server ist kein Postfach (IMAP-Server) bekannt.");

// The list as read, for the run: the entries of what was read, none when nothing was.
std::shared_ptr<AddressList> ListOf(const std::shared_ptr<ReadAddressFile>& read)
{
    return read ? std::shared_ptr<AddressList>(read, &read->list) : nullptr;
}

} // namespace

MailingStart::MailingStart(StartWindow& window, QObject* parent)
    : QObject(parent), m_window(window), m_run(window)
{
    // What the mailbox holds without proof, or in numbers that want a second look, is
    // the user's to take.
    m_check.SetQuestions([](const QString& question, std::function<void(bool)> answered) {
        OpenMsgBox(question, MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2,
                   kProductName,
                   [answered = std::move(answered)](int answer) { answered(answer == MsgBoxResult::Yes); });
    });
    connect(&m_check, &MailboxCheck::Finished, this,
            [this](const MailboxCheckReport& report) { AfterMailbox(report.Line()); });
    connect(&m_run, &MailingRun::Ended, this, [this] {
        if (m_phase == Phase::Running)
            m_phase = Phase::Idle;
    });
}

MailingStart::~MailingStart() = default;

void MailingStart::StartMailing()
{
    if (m_phase != Phase::Idle)
        return;
    const MessageInputs message = m_window.ReadMessageInputs();
    const PlaceholderScan scan = PlaceholdersOf(message.subject, message.text);
    // The placeholders have the list read now: a list that is taken is said so first.
    if (NeedsAddressFile(scan) && FileExists(m_window.AddressFilePath()) && !TakeListLock(m_lock, m_window))
        return;
    CheckPlaceholders(RunMode::RealMailing, scan);
}

void MailingStart::StartTest()
{
    if (m_phase != Phase::Idle)
        return;
    const MessageInputs message = m_window.ReadMessageInputs();
    CheckPlaceholders(RunMode::TestMailing, PlaceholdersOf(message.subject, message.text));
}

void MailingStart::CheckPlaceholders(RunMode mode, const PlaceholderScan& scan)
{
    m_phase = Phase::Preflight;
    PlaceholderCheck(scan, m_window.AddressFilePath(), m_worker, this,
                     m_guard.Wrap([this, mode](bool passed, std::shared_ptr<ReadAddressFile> read) {
                         AfterPlaceholders(mode, passed, std::move(read));
                     }));
}

void MailingStart::AfterPlaceholders(RunMode mode, bool passed, std::shared_ptr<ReadAddressFile> read)
{
    m_read = std::move(read);
    if (!passed)
        return Stop();
    const QString attachment = m_window.ReadMessageInputs().attachmentPath;
    if (mode == RunMode::TestMailing) {
        if (!PreflightCheck(attachment))
            return Stop();
        return StartRun(RunMode::TestMailing, QString());
    }
    if (!ConfirmStart() || !AddressFileThere(m_window.AddressFilePath()) || !PreflightCheck(attachment))
        return Stop();
    if (!m_lock.Held() && !TakeListLock(m_lock, m_window))
        return Stop();
    m_window.SetInputsEnabled(false);
    if (m_read)
        return LookIntoMailbox(Phase::CheckingMailbox);
    ReadList();
}

void MailingStart::ReadList()
{
    m_phase = Phase::Reading;
    m_window.SetStatusText(RunText::kReading);
    m_worker.Run(
        this, [addressFile = m_window.AddressFilePath()] { return ReadAddressFileAt(addressFile); },
        m_guard.Wrap([this](std::shared_ptr<ReadAddressFile> read) {
            m_read = std::move(read);
            LookIntoMailbox(Phase::CheckingMailbox);
        }));
}

// What came back from earlier mailings is taken before a mailing, so that it honours
// it; a mailbox that cannot be read holds nothing up.
void MailingStart::LookIntoMailbox(Phase phase)
{
    MailboxCheckRequest request = MailboxRequest();
    if (request.server.isEmpty()) {
        if (phase == Phase::CheckingOnly)
            return m_window.SetStatusText(kNoMailbox);
        return StartRun(RunMode::RealMailing, QString());
    }
    m_phase = phase;
    if (phase == Phase::CheckingMailbox) {
        request.listLockHeld = true;
        // Only a request to unsubscribe without proof needs them: worked out then.
        if (const std::shared_ptr<ReadAddressFile> read = m_read)
            request.listKeys = [read] { return read->list.AddressKeys(); };
    }
    m_window.SetInputsEnabled(false);
    m_window.SetStatusText(kCheckingMailbox);
    m_window.MailboxAccess(std::move(request),
                           m_guard.Wrap([this](const MailboxCheckRequest& ready) { m_check.Start(ready); }),
                           m_guard.Wrap([this](const QString& line) { AfterMailbox(line); }));
}

void MailingStart::CheckMailbox()
{
    if (m_phase == Phase::Idle)
        LookIntoMailbox(Phase::CheckingOnly);
}

void MailingStart::AfterMailbox(const QString& line)
{
    m_window.SetStatusText(line);
    if (m_phase == Phase::CheckingOnly) {
        m_phase = Phase::Idle;
        m_window.SetInputsEnabled(true);
        return;
    }
    if (m_phase == Phase::CheckingMailbox)
        StartRun(RunMode::RealMailing, line);
}

void MailingStart::StartRun(RunMode mode, const QString& mailboxLine)
{
    m_phase = Phase::Running;
    RunStart start{.list = ListOf(std::exchange(m_read, nullptr)), .lock = {}, .mailboxReport = mailboxLine};
    if (mode == RunMode::RealMailing)
        start.lock = std::move(m_lock);
    m_run.StartRun(mode, std::move(start));
    if (!m_run.IsRunning() && m_phase == Phase::Running)
        Stop();
}

void MailingStart::Stop()
{
    m_lock.Release();
    m_read.reset();
    m_phase = Phase::Idle;
}

void MailingStart::Abandon()
{
    m_phase = Phase::Over;
    m_guard.Renew();
    m_check.Abort();
    m_run.Abandon();
    m_lock.Release();
    m_read.reset();
}

MailboxCheckRequest MailingStart::MailboxRequest() const
{
    const MessageInputs message = m_window.ReadMessageInputs();
    const QString addressFile = QFileInfo(m_window.AddressFilePath()).absoluteFilePath();
    return {.server = MailboxServerFor(message.account.server),
            .login = message.account.login,
            .password = message.account.password,
            .addressFile = addressFile,
            .listTag = ListTag(addressFile),
            .ownSubject = message.subject};
}
