#include "mailbox/mailboxcheck.h"

#include "mailbox/mailboxlists.h"
#include "mailbox/mailreader.h"
#include "mailing/listlock.h"
#include "smtp/serveraddress.h"
#include "text/userstore.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QUrl>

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

namespace {

const QString kListBusy = QStringLiteral(
    "Die Adressliste wird gerade von einem Versand benutzt; was das Postfach meldet, wird beim nächsten Mal "
    "übernommen.");

QString Counted(qsizetype n, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// How an address goes onto a list: in the form that keys it, but with its domain
// readable (Unicode rather than xn--), so that a person finds it again.
QString ListedForm(const QString& address)
{
    const QString key = AddressKey(address);
    const qsizetype at = key.lastIndexOf(u'@');
    if (at < 0)
        return key;
    const QString domain = QUrl::fromAce(key.sliced(at + 1).toLatin1(), QUrl::IgnoreIDNWhitelist);
    return domain.isEmpty() ? key : key.left(at + 1) + domain;
}

QString UndeliverableReason(const MailFacts& facts)
{
    QString reason = QStringLiteral("Unzustellbar");
    if (!facts.status.isEmpty())
        reason += QStringLiteral(" (%1)").arg(facts.status);
    if (!facts.reason.isEmpty())
        reason += QStringLiteral(": ") + facts.reason;
    return reason;
}

QString UnsubscribeReason(const MailFacts& facts)
{
    return facts.reason.isEmpty() ? QStringLiteral("Abmeldung per E-Mail")
                                  : QStringLiteral("Abmeldung per E-Mail: ") + facts.reason;
}

} // namespace

// What the messages read so far give, until it is written.
struct MailboxCheck::Pending
{
    QList<TakenAddress> taken;
};

QString MailboxCheckReport::Line() const
{
    if (!read)
        return QStringLiteral("Postfach nicht gelesen: ") + failure;
    QStringList taken;
    if (!unsubscribed.isEmpty())
        taken << Counted(unsubscribed.size(), QStringLiteral("Abmeldung"), QStringLiteral("Abmeldungen"));
    if (!undeliverable.isEmpty())
        taken << Counted(undeliverable.size(), QStringLiteral("unzustellbare Adresse"),
                         QStringLiteral("unzustellbare Adressen"));
    QStringList parts;
    if (!taken.isEmpty())
        parts << taken.join(QStringLiteral(" und ")) + QStringLiteral(" übernommen");
    if (softBounces > 0)
        parts << Counted(softBounces, QStringLiteral("vorübergehender Fehler"),
                         QStringLiteral("vorübergehende Fehler"));
    if (autoReplies > 0)
        parts << Counted(autoReplies, QStringLiteral("Abwesenheitsnotiz"),
                         QStringLiteral("Abwesenheitsnotizen")) +
                     QStringLiteral(" übergangen");
    QString line =
        parts.isEmpty()
            ? QStringLiteral("Postfach: keine neuen Abmeldungen und keine unzustellbaren Adressen.")
            : QStringLiteral("Postfach: ") + parts.join(QStringLiteral(", ")) + u'.';
    if (!strangers.isEmpty())
        line += (strangers.size() == 1 ? QStringLiteral(" Nicht in der Liste, daher nicht übernommen: die "
                                                        "Abmeldung von %1.")
                                       : QStringLiteral(" Nicht in der Liste, daher nicht übernommen: die "
                                                        "Abmeldungen von %1."))
                    .arg(strangers.join(QStringLiteral(", ")));
    if (!notTaken.isEmpty())
        line = QStringLiteral("Postfach gelesen, aber nichts übernommen: ") + notTaken;
    if (!failure.isEmpty())
        line += QStringLiteral(" Nicht zu Ende gelesen: ") + failure +
                QStringLiteral(" Der Rest folgt bei der nächsten Prüfung.");
    return line;
}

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

MailboxCheck::MailboxCheck(QObject* parent) : QObject(parent), m_pending(std::make_unique<Pending>())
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
    m_report = {};
    m_pending = std::make_unique<Pending>();
    m_candidates.clear();
    m_nextCandidate = 0;
    m_asked.clear();
    m_arrived.clear();
    m_lastHeaderUid = 0;
    if (request.addressFile.isEmpty())
        return Finish(QStringLiteral("Es ist keine Adressdatei angegeben."));
    QString error;
    const std::optional<ImapServerAddress> server = ParseImapServer(request.server, &error);
    if (!server)
        return Finish(error);
    m_server = *server;
    if (request.login.trimmed().isEmpty() || (request.password.isEmpty() && request.accessToken.isEmpty()))
        return Finish(kMailboxWithoutLogin);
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
    ++m_generation;
}

void MailboxCheck::OnDone(const ImapResult& result)
{
    if (!result.ok) {
        QString failure = result.reason;
        if (!result.serverLine.isEmpty())
            failure += QStringLiteral(" (%1)").arg(result.serverLine);
        if (m_step == Step::Headers || m_step == Step::Messages)
            Commit(ReadUpTo());
        return Finish(failure);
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
        return;
    }
}

void MailboxCheck::OnExamined()
{
    const MailboxStatus status = m_session.Status();
    m_report.read = true;
    m_uidValidity = status.uidValidity;
    // Without a UIDVALIDITY no UID can be trusted from one session to the next: the
    // mailbox is read whole, and the lists, being sets, take nothing twice.
    const bool known = status.uidValidity != 0 && status.uidValidity == m_mark.uidValidity;
    m_firstNew = known ? m_mark.lastUid + 1 : 1;
    if (status.exists == 0 || (status.uidNext != 0 && status.uidNext <= m_firstNew)) {
        Commit(m_firstNew - 1);
        m_session.Logout();
        return Finish();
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
    ++m_report.newMessages;
    m_lastHeaderUid = std::max(m_lastHeaderUid, message.uid);
    const HeaderVerdict verdict = ReadHeaders(message.bytes);
    if (verdict.fetchWhole)
        m_candidates.push_back(message.uid);
    else if (verdict.autoReply && !verdict.listTag.isEmpty() && verdict.listTag == m_request.listTag)
        ++m_report.autoReplies;
}

void MailboxCheck::TakeMessage(const FetchedMessage& message)
{
    m_arrived.push_back(message.uid);
    const MailFacts facts = ReadMail(message.bytes);
    const bool ours = !facts.listTag.isEmpty() && facts.listTag == m_request.listTag;
    switch (facts.kind) {
    case MailKind::HardBounce:
        if (ours) {
            for (const QString& recipient : facts.recipients)
                m_pending->taken << TakenAddress{.address = ListedForm(recipient),
                                                 .list = TakenList::Undeliverable,
                                                 .reason = UndeliverableReason(facts)};
        }
        return;
    case MailKind::SoftBounce:
        if (ours)
            ++m_report.softBounces;
        return;
    case MailKind::Unsubscribe: {
        const QByteArray key = AddressKey(facts.from).toUtf8();
        if (key.contains('@') && m_request.listKeys && m_request.listKeys->Contains(key)) {
            m_pending->taken << TakenAddress{.address = ListedForm(facts.from),
                                             .list = TakenList::Unsubscribe,
                                             .reason = UnsubscribeReason(facts)};
        } else if (!facts.from.isEmpty() && !m_report.strangers.contains(facts.from, Qt::CaseInsensitive)) {
            m_report.strangers << facts.from;
        }
        return;
    }
    case MailKind::AutoReply:
        if (ours)
            ++m_report.autoReplies;
        return;
    case MailKind::Other:
        return;
    }
}

void MailboxCheck::FetchNextCandidates()
{
    if (m_nextCandidate >= m_candidates.size()) {
        Commit(ReadUpTo());
        m_session.Logout();
        return Finish();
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

void MailboxCheck::Commit(quint32 upTo)
{
    QList<TakenAddress> taken = std::exchange(m_pending->taken, {});
    if (!taken.isEmpty()) {
        ListLock lock;
        if (!m_request.listLockHeld && lock.Take(m_request.addressFile) == ListLock::Result::Held) {
            m_report.notTaken = kListBusy;
            return;
        }
        const ListsWritten written = AddToLists(m_request.addressFile, taken);
        if (!written.ok) {
            m_report.notTaken =
                written.failure +
                QStringLiteral(" Was das Postfach meldet, wird beim nächsten Mal übernommen.");
            return;
        }
        for (const TakenAddress& address : written.added)
            (address.list == TakenList::Unsubscribe ? m_report.unsubscribed : m_report.undeliverable)
                << address.address;
    }
    if (upTo != m_mark.lastUid || m_uidValidity != m_mark.uidValidity) {
        m_mark = {.uidValidity = m_uidValidity, .lastUid = upTo};
        WriteMark(m_mark);
    }
}

void MailboxCheck::Finish(const QString& failure)
{
    m_report.failure = failure;
    m_step = Step::Idle;
    m_running = false;
    // Never from inside Start: whoever waits for it has always connected first.
    QMetaObject::invokeMethod(
        this,
        [this, report = m_report, generation = m_generation] {
            if (generation == m_generation)
                emit Finished(report);
        },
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

MailboxCheck::Mark MailboxCheck::ReadMark() const
{
    const auto store = OpenUserStore();
    const QString key = MarkKey();
    return {.uidValidity = store->value(key + QStringLiteral("/UIDValidity")).toUInt(),
            .lastUid = store->value(key + QStringLiteral("/LastUid")).toUInt()};
}

bool MailboxCheck::WriteMark(const Mark& mark) const
{
    const auto store = OpenUserStore();
    const QString key = MarkKey();
    store->setValue(key + QStringLiteral("/UIDValidity"), QString::number(mark.uidValidity));
    store->setValue(key + QStringLiteral("/LastUid"), QString::number(mark.lastUid));
    store->sync();
    return store->status() == QSettings::NoError;
}
