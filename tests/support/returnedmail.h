#pragma once
// Mail as it comes back to the sender of a mailing (kReturnedMailSender, the user of a
// TestDovecot), for tests and benchmarks that fill a mailbox: a DSN as Postfix writes
// it for a message of the list tagged tag, with that message quoted; a reply; a
// request to unsubscribe; an out-of-office note; ordinary mail.

#include "smtp/mailingmark.h"

#include <QByteArray>
#include <QString>

inline const QString kReturnedMailSender = QStringLiteral("absender@example.org");

// The mark of the list's message to recipient, as a run makes it.
MailingMark SentMark(const QByteArray& tag, const QString& recipient);
// action "failed" (a bounce) or "delayed", with its status; the returned message is the
// one sent to recipient.
QByteArray Dsn(const QByteArray& tag, const QString& recipient, const QByteArray& action = "failed",
               const QByteArray& status = "5.1.1", const QByteArray& originalBody = "Liebe Leser.\r\n");
// The same with the returned message's mark as given (none, someone else's, …).
QByteArray DsnFor(const MailingMark& returned, const QString& recipient, const QByteArray& action = "failed",
                  const QByteArray& status = "5.1.1", const QByteArray& originalBody = "Liebe Leser.\r\n");
QByteArray Reply(const QString& from, const QString& subject, const QByteArray& body,
                 const QByteArray& extraHeaders = QByteArray());
// "Abmelden" in subject and text, as a person writes it: no reference to a mailing.
QByteArray Unsubscribe(const QString& from);
// As a mail program sends it by the List-Unsubscribe link of the list's message to from.
QByteArray UnsubscribeByLink(const QString& from, const QByteArray& tag);
// A reply of from to the list's message to from.
QByteArray ReplyTo(const QString& from, const QByteArray& tag, const QString& subject,
                   const QByteArray& body);
// An out-of-office note in answer to a message of the list tagged tag.
QByteArray AutoReply(const QByteArray& tag);
// The n-th of many ordinary mails, none alike.
QByteArray PlainMail(int n);
