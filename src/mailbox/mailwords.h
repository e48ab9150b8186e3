#pragma once
// The words by which a mail tells what it is, in German and English as mail
// servers and people write them: who sends bounces and what they call them, what
// makes a failure permanent or passing, how an automatic answer and a request to
// unsubscribe begin, and the addresses a text names.

#include <QString>
#include <QStringList>

// A From header of a mailer daemon, a postmaster or a "Mail Delivery System".
bool IsBounceSender(const QString& fromHeader);
// "Undelivered Mail Returned to Sender", "Unzustellbar: …", "Delivery Status Notification (Failure)", …
bool IsBounceSubject(const QString& subject);
// "Abwesenheitsnotiz: …", "Automatische Antwort: …", "Out of Office", …
bool IsAutoReplySubject(const QString& subject);
// Whether the text asks to be unsubscribed: "Abmelden", "abbestellen", "austragen",
// "unsubscribe" as a word or at the end of one ("Newsletterabmeldung"), unless the
// word before it, or the one before that, says no ("bitte nicht abmelden").
bool AsksToUnsubscribe(const QString& text);
// Whether a subject asks to be unsubscribed. A reply ("AW: …", "Re: …") carries the
// subject it answers, whose words are the newsletter's rather than the reader's: there
// only a subject that begins with the request counts ("AW: Abmelden"), and never one
// that is the newsletter's own (ownSubject as its field holds it: a placeholder such as
// "{Vorname}" stands for any text, "{{" and "}}" for braces).
bool SubjectAsksToUnsubscribe(const QString& subject, const QString& ownSubject);

// The first line of text with anything on it, simplified; empty when it is a quote ("> …").
QString FirstTextLine(const QString& text);

enum class Permanence { Unknown, Permanent, Temporary };
// What a bounce's text says of its failure: its first status code decides, else
// its words.
Permanence PermanenceOf(const QString& text);
// One line for the log: the paragraph with the status code or the words that decided.
QString ReasonIn(const QString& text);

// The bounce's own text, without the copy of the returned message that plain bounces
// append (whose addresses are no failed recipients).
QString BeforeReturnedMessage(const QString& text);
// The addresses that text names, each once in its first spelling, at most max.
QStringList AddressesIn(const QString& text, qsizetype max);

// "Re:", "AW:", "WG:", "Fwd:" and the like at the start.
bool IsReplySubject(const QString& subject);
// The words of an HTML text, its tags gone and its common entities read, for a mail
// that has no plain text.
QString TextOfHtml(const QString& html);
