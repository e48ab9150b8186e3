#pragma once
// What a check of the mailbox may take from what it read, and how it is written.
//
// A mail is only its sender's word. What it may change rests on proof:
// - a hard bounce takes at most the one recipient whose message it returns, when the
//   mark of that message (smtp/mailingmark.h) proves the address and the bounce names
//   it among its failed recipients; any other address in it is passed over;
// - a reply that asks to unsubscribe is taken at once when it answers one of our
//   messages to its From: address (In-Reply-To, References, or the subject of the
//   List-Unsubscribe link, with a mark that proves that address);
// - a request without proof from an address of the list is the user's to decide: the
//   window asks once, and whoever is not taken is not asked again. A request from
//   someone who is not on the list is named in the report, nothing more;
// - bounces of the list's messages without a proof (sent before proofs existed, or
//   forged) are counted and take nothing;
// - an address with a control character, a line break or a direction mark is never
//   written, whatever proves it;
// - more than kAskAbove addresses from one check are written only once the user agrees.
//
// Everything read is written at once, off the window's thread, with one read of each
// list and one sort; then the mark of what was read moves on. A check that is cut
// short before that (the program ends during a question) reads the same mail again.

#include "lists/addresskey.h"
#include "mailbox/mailboxlists.h"
#include "mailbox/mailreader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Where the next check of a mailbox for a list begins.
struct MailboxMark
{
    quint32 uidValidity = 0;
    quint32 lastUid = 0;

    bool operator==(const MailboxMark&) const = default;
};

// A request to unsubscribe that proves nothing.
struct UnsubscribeRequest
{
    QString address{};
    QString reason{};
    // The mailbox's own server found that the From: domain fails DMARC: it may be forged.
    bool dmarcFailed = false;
};

// What a check read, before anything of it is written.
struct MailboxFindings
{
    QList<TakenAddress> proven{}; // in the order read
    int provenMails = 0;          // the mails they came from
    QList<UnsubscribeRequest> unproven{};
    int softBounces = 0;
    int autoReplies = 0;
    int unprovenBounces = 0;  // of the list's messages, but without a proof that names a recipient
    int refusedAddresses = 0; // proven, but no address that may go into a file
    int newMessages = 0;
};

// What a check comes to, once it has written what it was allowed to.
struct MailboxCheckReport
{
    // Whether the mailbox was read: all that was new, or a part when failure says why not more.
    bool read = false;
    QString failure{};           // German, why not all that was new was read; empty when it was
    QString notTaken{};          // German, why nothing of what was read could be taken; empty when it was
    QStringList unsubscribed{};  // put onto the unsubscribe list by this check
    QStringList undeliverable{}; // put onto the list of undeliverable addresses
    int softBounces = 0;
    int autoReplies = 0;
    int unprovenBounces = 0;
    int refusedAddresses = 0;
    QStringList declined{};  // asked to unsubscribe without proof; the user said no
    QStringList strangers{}; // asked to unsubscribe, but are not on the list
    int newMessages = 0;     // whose header fields were read

    // The one line for the status bar or the log, e.g. "Postfach: 3 Abmeldungen und
    // 5 unzustellbare Adressen übernommen, 2 vorübergehende Fehler, 1 Abwesenheitsnotiz
    // übergangen." Parts that are zero are left out.
    QString Line() const;
};

// Who the check reads for: the list and the mailbox's own server.
struct TakingContext
{
    QByteArray listTag{};
    QString mailboxHost{};  // the IMAP server's host: its own Authentication-Results count
    QString mailboxLogin{}; // and those of the login's domain
};

// Sorts one mail's facts into findings.
void SortMail(const MailFacts& facts, const TakingContext& context, MailboxFindings& findings);

// Unproven requests split by the list: those from its addresses, and the rest.
struct SplitRequests
{
    QList<UnsubscribeRequest> members{};
    QStringList strangers{};
};
SplitRequests SplitByList(const QList<UnsubscribeRequest>& requests, const AddressKeySet& listKeys);

// A check that would take more than this many addresses asks first.
constexpr qsizetype kAskAbove = 50;
// The questions, in German: whether to take the members' requests without proof, and
// whether to take that many proven addresses.
QString UnprovenQuestion(const QList<UnsubscribeRequest>& members);
QString ManyQuestion(const MailboxFindings& findings);

// What the user allowed.
struct TakingChoice
{
    bool takeProven = true;
    QList<UnsubscribeRequest> takeUnproven{};
    QStringList declined{};
    QStringList strangers{};
};

// The whole write of a check, off the window's thread: the lists (under the list's lock
// unless the caller holds it), then the mark under markKey in the per-user store.
struct TakingWrite
{
    QString addressFile{};
    bool listLockHeld = false;
    QString markKey{};
    MailboxMark mark{};
    bool moveMark = false;
};
MailboxCheckReport WriteTaken(const TakingWrite& write, const MailboxFindings& findings,
                              const TakingChoice& choice);
