#pragma once
// Mail as it comes back to the sender of a mailing (kReturnedMailSender, the user of a
// TestDovecot), for tests and benchmarks that fill a mailbox: a DSN as Postfix writes
// it for a message of the list tagged tag, with that message quoted; a reply; a
// request to unsubscribe; an out-of-office note; ordinary mail.

#include <QByteArray>
#include <QString>

inline const QString kReturnedMailSender = QStringLiteral("absender@example.org");

// action "failed" (a bounce) or "delayed", with its status.
QByteArray Dsn(const QByteArray& tag, const QString& recipient, const QByteArray& action = "failed",
               const QByteArray& status = "5.1.1", const QByteArray& originalBody = "Liebe Leser.\r\n");
QByteArray Reply(const QString& from, const QString& subject, const QByteArray& body,
                 const QByteArray& extraHeaders = QByteArray());
// "Abmelden" in subject and text, as a mail program answers a List-Unsubscribe mailto.
QByteArray Unsubscribe(const QString& from);
// An out-of-office note in answer to a message of the list tagged tag.
QByteArray AutoReply(const QByteArray& tag);
// The n-th of many ordinary mails, none alike.
QByteArray PlainMail(int n);
