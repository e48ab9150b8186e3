#include "mailbox/mailboxtaking.h"

#include "lists/listlock.h"
#include "smtp/mailaddress.h"
#include "text/userstore.h"

#include <QSettings>
#include <QUrl>

namespace {

const QString kListBusy = QStringLiteral(
    "Die Adressliste wird gerade von einem Versand benutzt; was das Postfach meldet, wird beim nächsten Mal "
    "übernommen.");

QString Counted(qsizetype n, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// An address that may go into a list: one address, and nothing in it that could end
// a line or turn round what a person reads (controls, line breaks, direction marks).
bool IsWritableAddress(const QString& address)
{
    for (const QChar c : address) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    const std::optional<MailAddress> parsed = ParseMailAddress(address.trimmed());
    return parsed && !parsed->asciiDomain.isEmpty() && EnvelopeFault(*parsed).isEmpty();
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

QString UnsubscribeReason(const QString& reason)
{
    return reason.isEmpty() ? QStringLiteral("Abmeldung per E-Mail")
                            : QStringLiteral("Abmeldung per E-Mail: ") + reason;
}

QByteArray KeyOf(const QString& address)
{
    return AddressKey(address).toUtf8();
}

// The proven address, by a mark of this list whose proof names it; empty when none does.
QString ProvenAmong(const MailFacts& facts, const QByteArray& listTag, const QStringList& candidates)
{
    for (const MailingMark& mark : facts.marks) {
        if (mark.tag != listTag || mark.proof.isEmpty())
            continue;
        for (const QString& candidate : candidates) {
            if (ProofNames(mark, KeyOf(candidate)))
                return candidate;
        }
    }
    return {};
}

// Whether a mark of another of our lists proves the address: the mail is that list's business.
bool ProvenForAnotherList(const MailFacts& facts, const QByteArray& listTag, const QString& address)
{
    return std::any_of(facts.marks.begin(), facts.marks.end(), [&](const MailingMark& mark) {
        return mark.tag != listTag && ProofNames(mark, KeyOf(address));
    });
}

// The last two labels of a host name: "mx.gmx.net" and "imap.gmx.net" are both "gmx.net".
QString BaseDomain(const QString& host)
{
    return host.toLower().section(u'.', -2);
}

bool DmarcFailed(const MailFacts& facts, const TakingContext& context)
{
    const AuthenticationResult& result = facts.authentication;
    if (result.dmarc != u"fail" || result.servedBy.isEmpty())
        return false;
    const QString servedBy = BaseDomain(result.servedBy);
    return servedBy == BaseDomain(context.mailboxHost) ||
           servedBy == BaseDomain(context.mailboxLogin.section(u'@', -1));
}

void Take(MailboxFindings& findings, const QString& address, TakenList list, const QString& reason)
{
    if (!IsWritableAddress(address)) {
        ++findings.refusedAddresses;
        return;
    }
    findings.proven << TakenAddress{.address = ListedForm(address), .list = list, .reason = reason};
    ++findings.provenMails;
}

void SortBounce(const MailFacts& facts, const TakingContext& context, MailboxFindings& findings)
{
    const QString proven = ProvenAmong(facts, context.listTag, facts.recipients);
    if (proven.isEmpty())
        ++findings.unprovenBounces;
    else
        Take(findings, proven, TakenList::Undeliverable, UndeliverableReason(facts));
}

void SortRequest(const MailFacts& facts, const TakingContext& context, MailboxFindings& findings)
{
    if (facts.from.isEmpty() || ProvenForAnotherList(facts, context.listTag, facts.from))
        return;
    if (!ProvenAmong(facts, context.listTag, {facts.from}).isEmpty()) {
        Take(findings, facts.from, TakenList::Unsubscribe, UnsubscribeReason(facts.reason));
        return;
    }
    if (!IsWritableAddress(facts.from)) {
        ++findings.refusedAddresses;
        return;
    }
    const QString address = ListedForm(facts.from);
    const bool asked = std::any_of(findings.unproven.begin(), findings.unproven.end(),
                                   [&](const UnsubscribeRequest& r) { return r.address == address; });
    if (!asked)
        findings.unproven << UnsubscribeRequest{.address = address,
                                                .reason = UnsubscribeReason(facts.reason),
                                                .dmarcFailed = DmarcFailed(facts, context)};
}

bool WriteMark(const QString& key, const MailboxMark& mark)
{
    const auto store = OpenUserStore();
    store->setValue(key + QStringLiteral("/UIDValidity"), QString::number(mark.uidValidity));
    store->setValue(key + QStringLiteral("/LastUid"), QString::number(mark.lastUid));
    store->sync();
    return store->status() == QSettings::NoError;
}

QList<TakenAddress> ChosenAddresses(const MailboxFindings& findings, const TakingChoice& choice)
{
    QList<TakenAddress> taken = choice.takeProven ? findings.proven : QList<TakenAddress>();
    for (const UnsubscribeRequest& request : choice.takeUnproven)
        taken << TakenAddress{
            .address = request.address, .list = TakenList::Unsubscribe, .reason = request.reason};
    return taken;
}

// The lists, under the list's lock; empty when written, else why not.
QString WriteLists(const TakingWrite& write, const QList<TakenAddress>& taken, MailboxCheckReport& report)
{
    if (taken.isEmpty())
        return {};
    ListLock lock;
    if (!write.listLockHeld && lock.Take(write.addressFile) == ListLock::Result::Held)
        return kListBusy;
    const ListsWritten written = AddToLists(write.addressFile, taken);
    if (!written.ok)
        return written.failure +
               QStringLiteral(" Was das Postfach meldet, wird beim nächsten Mal übernommen.");
    for (const TakenAddress& address : written.added)
        (address.list == TakenList::Unsubscribe ? report.unsubscribed : report.undeliverable)
            << address.address;
    return {};
}

} // namespace

void SortMail(const MailFacts& facts, const TakingContext& context, MailboxFindings& findings)
{
    const bool ours = !facts.listTag.isEmpty() && facts.listTag == context.listTag;
    switch (facts.kind) {
    case MailKind::HardBounce:
        if (ours)
            SortBounce(facts, context, findings);
        return;
    case MailKind::SoftBounce:
        if (ours)
            ++findings.softBounces;
        return;
    case MailKind::Unsubscribe:
        SortRequest(facts, context, findings);
        return;
    case MailKind::AutoReply:
        if (ours)
            ++findings.autoReplies;
        return;
    case MailKind::Other:
        return;
    }
}

SplitRequests SplitByList(const QList<UnsubscribeRequest>& requests, const AddressKeySet& listKeys)
{
    SplitRequests split;
    for (const UnsubscribeRequest& request : requests) {
        if (listKeys.Contains(KeyOf(request.address)))
            split.members << request;
        else
            split.strangers << request.address;
    }
    return split;
}

QString UnprovenQuestion(const QList<UnsubscribeRequest>& members)
{
    QStringList addresses;
    QStringList suspicious;
    for (const UnsubscribeRequest& request : members) {
        addresses << request.address;
        if (request.dmarcFailed)
            suspicious << request.address;
    }
    QString question =
        members.size() == 1
            ? QStringLiteral("1 Abmeldung ohne Bezug auf ein Mailing: %1.").arg(addresses.first())
            : QStringLiteral("%1 Abmeldungen ohne Bezug auf ein Mailing: %2.")
                  .arg(members.size())
                  .arg(addresses.join(QStringLiteral(", ")));
    question +=
        QStringLiteral("\r\rDiese E-Mails antworten auf keine Nachricht eines Mailings an die Adresse; "
                       "sie können auch von jemand anderem stammen.");
    if (!suspicious.isEmpty())
        question += QStringLiteral("\r\rIhr Postfach-Server meldet für %1: Die Absenderprüfung (DMARC) ist "
                                   "fehlgeschlagen. Die Abmeldung ist vermutlich gefälscht.")
                        .arg(suspicious.join(QStringLiteral(", ")));
    return question + QStringLiteral("\r\rÜbernehmen?");
}

QString ManyQuestion(const MailboxFindings& findings)
{
    qsizetype undeliverable = 0;
    for (const TakenAddress& address : findings.proven)
        undeliverable += address.list == TakenList::Undeliverable;
    return QStringLiteral("Die Prüfung des Postfachs würde %1 Adressen aus %2 E-Mails übernehmen (%3 "
                          "unzustellbar, %4 Abmeldungen). Sie bekämen keine Mailings mehr.\r\rÜbernehmen?")
        .arg(findings.proven.size())
        .arg(findings.provenMails)
        .arg(undeliverable)
        .arg(findings.proven.size() - undeliverable);
}

MailboxCheckReport WriteTaken(const TakingWrite& write, const MailboxFindings& findings,
                              const TakingChoice& choice)
{
    MailboxCheckReport report{.softBounces = findings.softBounces,
                              .autoReplies = findings.autoReplies,
                              .unprovenBounces = findings.unprovenBounces,
                              .refusedAddresses = findings.refusedAddresses,
                              .declined = choice.declined,
                              .strangers = choice.strangers,
                              .newMessages = findings.newMessages};
    if (!choice.takeProven)
        report.declined << QStringLiteral("%1 Adressen").arg(findings.proven.size());
    report.notTaken = WriteLists(write, ChosenAddresses(findings, choice), report);
    // Only what is on disk lets the mark move on: else the next check reads it again.
    if (report.notTaken.isEmpty() && write.moveMark)
        WriteMark(write.markKey, write.mark);
    return report;
}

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
    if (unprovenBounces > 0)
        parts << Counted(unprovenBounces, QStringLiteral("Rückläufer ohne Nachweis des Empfängers"),
                         QStringLiteral("Rückläufer ohne Nachweis des Empfängers")) +
                     QStringLiteral(" nicht übernommen");
    if (refusedAddresses > 0)
        parts << Counted(refusedAddresses, QStringLiteral("unbrauchbare Adresse"),
                         QStringLiteral("unbrauchbare Adressen")) +
                     QStringLiteral(" verworfen");
    QString line =
        parts.isEmpty()
            ? QStringLiteral("Postfach: keine neuen Abmeldungen und keine unzustellbaren Adressen.")
            : QStringLiteral("Postfach: ") + parts.join(QStringLiteral(", ")) + u'.';
    if (!declined.isEmpty())
        line += QStringLiteral(" Auf Ihren Wunsch nicht übernommen: %1.")
                    .arg(declined.join(QStringLiteral(", ")));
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
