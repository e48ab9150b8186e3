#include "mailbox/mailboxcheck.h"

#include "mailbox/mailreader.h"
#include "smtp/serveraddress.h"
#include "text/files.h"
#include "text/userstore.h"

#include <QCryptographicHash>
#include <QSettings>

#include <algorithm>

namespace {

// The header fields the mail reader judges a message by before it is fetched whole.
const QByteArrayList kHeaderFields{"FROM",
                                   "SENDER",
                                   "TO",
                                   "CC",
                                   "SUBJECT",
                                   "DATE",
                                   "MESSAGE-ID",
                                   "IN-REPLY-TO",
                                   "REFERENCES",
                                   "LIST-ID",
                                   "MIME-VERSION",
                                   "CONTENT-TYPE",
                                   "RETURN-PATH",
                                   "DELIVERED-TO",
                                   "X-ORIGINAL-TO",
                                   "X-FAILED-RECIPIENTS",
                                   "AUTO-SUBMITTED",
                                   "X-AUTOREPLY",
                                   "X-AUTORESPOND",
                                   "PRECEDENCE"};
// Whole messages are fetched so many at a time: few round trips, and one message in
// memory at a time all the same.
constexpr size_t kMessagesPerFetch = 20;

} // namespace

const QString kMailboxWithoutLogin =
    QStringLiteral("Für das Postfach fehlt die Anmeldung: Es sind kein Anmeldename und kein Kennwort (oder "
                   "Zugangsschlüssel) angegeben.");

QString DeriveImapServer(const QString& smtpServerText)
{
    const std::optional<SmtpServerAddress> smtp = ParseSmtpServer(smtpServerText);
    if (!smtp)
        return QString();
    QString host = smtp->host;
    if (host.startsWith(QStringLiteral("smtp."), Qt::CaseInsensitive))
        host = QStringLiteral("imap.") + host.sliced(5);
    return ImapServerAddress{.host = host}.Url().sliced(QStringLiteral("imaps://").size());
}

qsizetype MailboxCheck::MessageLimit()
{
    return kMailReadLimit;
}

MailboxCheck::MailboxCheck(QObject* parent) : QObject(parent)
{
    connect(&m_session, &ImapSession::Done, this, &MailboxCheck::OnDone);
    connect(&m_session, &ImapSession::Fetched, this, &MailboxCheck::OnFetched);
}

MailboxCheck::~MailboxCheck() = default;

void MailboxCheck::Start(const MailboxCheckRequest& request)
{
    if (m_running)
        return;
    m_running = true;
    m_request = request;
    m_findings = {};
    m_choice = {};
    m_read = false;
    m_failure.clear();
    m_candidates.clear();
    m_nextCandidate = 0;
    m_asked.clear();
    m_arrived.clear();
    m_lastHeaderUid = 0;
    if (request.addressFile.isEmpty())
        return FinishUnread(QStringLiteral("Es ist keine Adressdatei angegeben."));
    QString error;
    const std::optional<ImapServerAddress> server = ParseImapServer(request.server, &error);
    if (!server)
        return FinishUnread(error);
    m_server = *server;
    if (request.login.trimmed().isEmpty() || (request.password.isEmpty() && request.accessToken.isEmpty()))
        return FinishUnread(kMailboxWithoutLogin);
    m_context = {
        .listTag = request.listTag, .mailboxHost = m_server.host, .mailboxLogin = request.login.trimmed()};
    m_mark = ReadMark();
    m_step = Step::Open;
    m_session.Open({.server = m_server,
                    .login = request.login.trimmed(),
                    .password = request.password,
                    .accessToken = request.accessToken});
}

void MailboxCheck::Abort()
{
    m_session.Abort();
    m_step = Step::Idle;
    m_running = false;
    m_guard.Renew();
}

void MailboxCheck::OnDone(const ImapResult& result)
{
    if (!result.ok) {
        QString failure = result.reason;
        if (!result.serverLine.isEmpty())
            failure += QStringLiteral(" (%1)").arg(result.serverLine);
        if (m_step == Step::Headers || m_step == Step::Messages)
            return Conclude(ReadUpTo(), failure);
        return FinishUnread(failure);
    }
    switch (m_step) {
    case Step::Open:
        m_step = Step::Examine;
        return m_session.Examine();
    case Step::Examine:
        return OnExamined();
    case Step::Headers:
        std::sort(m_candidates.begin(), m_candidates.end());
        return FetchNextCandidates();
    case Step::Messages:
        return FetchNextCandidates();
    case Step::Idle:
    case Step::Deciding:
    case Step::Writing:
        return;
    }
}

void MailboxCheck::OnExamined()
{
    const MailboxStatus status = m_session.Status();
    m_read = true;
    m_uidValidity = status.uidValidity;
    // Without a UIDVALIDITY no UID can be trusted from one session to the next: the
    // mailbox is read whole, and the lists, being sets, take nothing twice.
    const bool known = status.uidValidity != 0 && status.uidValidity == m_mark.uidValidity;
    m_firstNew = known ? m_mark.lastUid + 1 : 1;
    if (status.exists == 0 || (status.uidNext != 0 && status.uidNext <= m_firstNew)) {
        m_session.Logout();
        return Conclude(m_firstNew - 1);
    }
    m_step = Step::Headers;
    m_session.FetchHeaders(m_firstNew, kHeaderFields, kHeaderLimit);
}

void MailboxCheck::OnFetched(const FetchedMessage& message)
{
    if (m_step == Step::Headers)
        TakeHeader(message);
    else if (m_step == Step::Messages)
        TakeMessage(message);
}

void MailboxCheck::TakeHeader(const FetchedMessage& message)
{
    ++m_findings.newMessages;
    m_lastHeaderUid = std::max(m_lastHeaderUid, message.uid);
    const HeaderVerdict verdict = ReadHeaders(message.bytes);
    if (verdict.fetchWhole)
        m_candidates.push_back(message.uid);
    else if (verdict.autoReply && !verdict.listTag.isEmpty() && verdict.listTag == m_request.listTag)
        ++m_findings.autoReplies;
}

void MailboxCheck::TakeMessage(const FetchedMessage& message)
{
    m_arrived.push_back(message.uid);
    // A message of megabytes is read off the window's thread; what it says comes back
    // in the order the messages came.
    m_worker.Run(
        this, [bytes = message.bytes, subject = m_request.ownSubject] { return ReadMail(bytes, subject); },
        m_guard.Wrap([this](const MailFacts& facts) { SortMail(facts, m_context, m_findings); }));
}

void MailboxCheck::FetchNextCandidates()
{
    if (m_nextCandidate >= m_candidates.size()) {
        m_session.Logout();
        return Conclude(ReadUpTo());
    }
    const size_t end = std::min(m_candidates.size(), m_nextCandidate + kMessagesPerFetch);
    m_asked.assign(m_candidates.begin() + qsizetype(m_nextCandidate), m_candidates.begin() + qsizetype(end));
    m_arrived.clear();
    m_nextCandidate = end;
    m_step = Step::Messages;
    m_session.FetchMessages(QList<quint32>(m_asked.begin(), m_asked.end()), MessageLimit());
}

quint32 MailboxCheck::ReadUpTo() const
{
    // Every message whose header fields came has been looked at, but for the
    // candidates that have not come whole yet.
    quint32 upTo = std::max(m_lastHeaderUid, m_firstNew - 1);
    for (const quint32 uid : m_asked) {
        if (std::find(m_arrived.begin(), m_arrived.end(), uid) == m_arrived.end())
            upTo = std::min(upTo, uid - 1);
    }
    for (size_t i = m_nextCandidate; i < m_candidates.size(); ++i)
        upTo = std::min(upTo, m_candidates[i] - 1);
    return std::max(upTo, m_firstNew - 1);
}

void MailboxCheck::Conclude(quint32 upTo, const QString& failure)
{
    m_step = Step::Deciding;
    // After the messages still being read on the worker.
    m_worker.Run(
        this, [] { return true; }, m_guard.Wrap([this, upTo, failure](bool) { Decide(upTo, failure); }));
}

void MailboxCheck::Decide(quint32 upTo, const QString& failure)
{
    m_failure = failure;
    const MailboxMark mark{.uidValidity = m_uidValidity, .lastUid = upTo};
    m_write = {.addressFile = m_request.addressFile,
               .listLockHeld = m_request.listLockHeld,
               .markKey = MarkKey(),
               .mark = mark,
               .moveMark = mark != m_mark};
    if (m_findings.unproven.isEmpty())
        return AskAboutMany();
    // Only a request without proof needs the list's keys: off the window's thread.
    m_worker.Run(
        this,
        [addressFile = m_request.addressFile, keys = m_request.listKeys, requests = m_findings.unproven] {
            return SplitByList(requests, keys ? keys() : AddressKeysOf(ReadWholeFile(addressFile)));
        },
        m_guard.Wrap([this](const SplitRequests& split) { AskAboutMembers(split); }));
}

void MailboxCheck::AskAboutMembers(const SplitRequests& split)
{
    m_choice.strangers = split.strangers;
    if (split.members.isEmpty())
        return AskAboutMany();
    auto answered = m_guard.Wrap([this, members = split.members](bool yes) {
        if (yes) {
            m_choice.takeUnproven = members;
        } else {
            for (const UnsubscribeRequest& request : members)
                m_choice.declined << request.address;
        }
        AskAboutMany();
    });
    if (!m_ask)
        return answered(false);
    m_ask(UnprovenQuestion(split.members), answered);
}

void MailboxCheck::AskAboutMany()
{
    if (m_findings.proven.size() + m_choice.takeUnproven.size() <= kAskAbove || !m_choice.takeProven)
        return Write();
    auto answered = m_guard.Wrap([this](bool yes) {
        m_choice.takeProven = yes;
        Write();
    });
    if (!m_ask)
        return answered(false);
    m_ask(ManyQuestion(m_findings), answered);
}

void MailboxCheck::Write()
{
    m_step = Step::Writing;
    m_worker.Run(
        this,
        [write = m_write, findings = m_findings, choice = m_choice] {
            return WriteTaken(write, findings, choice);
        },
        m_guard.Wrap([this](MailboxCheckReport report) {
            report.read = m_read;
            report.failure = m_failure;
            Finish(std::move(report));
        }));
}

void MailboxCheck::FinishUnread(const QString& failure)
{
    Finish({.failure = failure, .newMessages = m_findings.newMessages});
}

void MailboxCheck::Finish(MailboxCheckReport report)
{
    m_step = Step::Idle;
    m_running = false;
    // Never from inside Start: whoever waits for it has always connected first.
    QMetaObject::invokeMethod(this,
                              m_guard.Wrap([this, report = std::move(report)] { emit Finished(report); }),
                              Qt::QueuedConnection);
}

QString MailboxCheck::MarkKey() const
{
    // Server and login by a hash: a mailbox is no business of whoever reads the store.
    const QByteArray mailbox =
        QCryptographicHash::hash((m_server.Url() + u'\n' + m_request.login.trimmed().toLower()).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return kUserStoreSection + QStringLiteral("/Postfach/") + QString::fromLatin1(m_request.listTag) + u'-' +
           QString::fromLatin1(mailbox);
}

MailboxMark MailboxCheck::ReadMark() const
{
    const auto store = OpenUserStore();
    const QString key = MarkKey();
    return {.uidValidity = store->value(key + QStringLiteral("/UIDValidity")).toUInt(),
            .lastUid = store->value(key + QStringLiteral("/LastUid")).toUInt()};
}
