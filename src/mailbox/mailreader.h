#pragma once
// What a mail in the sender's mailbox says about a mailing: a bounce (which
// addresses, for good or for now), a request to unsubscribe, an automatic answer,
// or nothing of interest; and which of our own messages it returns or answers, by
// the marks that these carry (smtp/mailingmark.h). GMime reads the MIME; this file
// only judges. Data in, data out: no mailbox, no files, no widgets.
//
// Everything in a mail is the word of whoever sent it. Whether a bounce or a request
// is proven (a mark whose proof names the address), concerns one of our lists, and
// whether its sender is on it, is for the caller to decide from marks, listTag and
// from; addresses keep the spelling the mail has, so that the caller keys them as the
// list does.

#include "smtp/mailingmark.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

enum class MailKind {
    Other,
    HardBounce,  // a recipient failed for good: a 5.x.x status, or a permanent reason in plain words
    SoftBounce,  // delayed, or failed for now (4.x.x), or failed for no reason that can be told
    Unsubscribe, // the subject or the first line of the text asks to be taken off the list
    AutoReply,   // out of office and other automatic answers: never a bounce or a request
};

// The topmost Authentication-Results header (RFC 8601): what the server that put the
// mail into the mailbox found of its sender, if that server is trusted (servedBy).
struct AuthenticationResult
{
    QString servedBy{};   // the authserv-id, in lower case
    QString dmarc{};      // "pass", "fail", … in lower case; empty when it gives none
    QString headerFrom{}; // the domain DMARC judged, in lower case
};

struct MailFacts
{
    MailKind kind = MailKind::Other;
    // Of a bounce: the addresses it names as failed or delayed, each recipient of a
    // delivery report with both its original and its final address.
    QStringList recipients{};
    QString status{};     // of a bounce: "5.1.1" where it says one
    QString reason{};     // one line for the log: the server's words, or what asked to unsubscribe
    QString from{};       // the address of the From header (Reply-To is anyone's to set)
    QByteArray listTag{}; // of our message that this mail returns or answers; empty when none is named
    // The marks of our messages that the mail returns (a bounce) or answers (In-Reply-To,
    // References, the subject of a List-Unsubscribe link), at most a few.
    QList<MailingMark> marks{};
    QString subject{}; // decoded
    AuthenticationResult authentication{};
};

// What the headers alone tell, so that only mails that may matter are fetched whole.
struct HeaderVerdict
{
    bool fetchWhole = false; // it may be a bounce or a reply that asks to unsubscribe
    bool autoReply = false;  // an automatic answer: counted, nothing in it to take
    QString subject{};
    QString from{};
    QByteArray listTag{}; // of our message that In-Reply-To or References name
};

// ReadMail reads no more of a message than this: what tells a bounce or a request
// stands at its start, the rest is the returned message and attachments.
constexpr qsizetype kMailReadLimit = 2 * 1024 * 1024;

HeaderVerdict ReadHeaders(QByteArrayView headerBytes);
// ownSubject: the newsletter's subject as its field holds it, placeholders and all; a
// reply that only repeats it asks for nothing.
MailFacts ReadMail(QByteArrayView rawMessage, const QString& ownSubject = QString());
