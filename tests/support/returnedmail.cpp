#include "returnedmail.h"

#include "lists/addresskey.h"

#include <QHashFunctions>

namespace {

// The messages of the list's mailings as they come back quoted.
QByteArray OriginalHeaders(const MailingMark& mark, const QString& recipient)
{
    return "From: Absender <" + kReturnedMailSender.toUtf8() + ">\r\nTo: " + recipient.toUtf8() +
           "\r\nSubject: Neuigkeiten\r\nMessage-ID: " + MailingMessageId(kReturnedMailSender, mark) +
           "\r\nList-Id: " + ListIdValue(kReturnedMailSender, mark.tag) +
           "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0100\r\n";
}

} // namespace

MailingMark SentMark(const QByteArray& tag, const QString& recipient)
{
    return {.tag = tag, .proof = RecipientProof(tag, AddressKey(recipient).toUtf8())};
}

QByteArray Dsn(const QByteArray& tag, const QString& recipient, const QByteArray& action,
               const QByteArray& status, const QByteArray& originalBody)
{
    return DsnFor(SentMark(tag, recipient), recipient, action, status, originalBody);
}

QByteArray DsnFor(const MailingMark& returned, const QString& recipient, const QByteArray& action,
                  const QByteArray& status, const QByteArray& originalBody)
{
    const QByteArray boundary = "4F1E2A72391.1797210806/mx.example.net";
    const QByteArray rcpt = recipient.toUtf8();
    return "Return-Path: <>\r\nDate: Mon, 14 Dec 2026 09:00:05 +0000 (UTC)\r\n"
           "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\n"
           "Subject: " +
           (action == "failed" ? QByteArray("Undelivered Mail Returned to Sender")
                               : QByteArray("Delayed Mail (still being retried)")) +
           "\r\nTo: " + kReturnedMailSender.toUtf8() +
           "\r\nAuto-Submitted: auto-replied\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary=\"" +
           boundary +
           "\"\r\nMessage-Id: <20261214090005.4F1E2A72391@mx.example.net>\r\n\r\n"
           "This is a MIME-encapsulated message.\r\n\r\n--" +
           boundary +
           "\r\nContent-Description: Notification\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "This is the mail system at host mx.example.net.\r\n\r\n<" +
           rcpt + ">: host mx.example.net said: " + status.left(1) + "50 " + status + " <" + rcpt +
           ">: Recipient address rejected\r\n\r\n--" + boundary +
           "\r\nContent-Description: Delivery report\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.example.net\r\nArrival-Date: Mon, 14 Dec 2026 09:00:04 +0000 (UTC)\r\n\r\n"
           "Final-Recipient: rfc822; " +
           rcpt + "\r\nOriginal-Recipient: rfc822;" + rcpt + "\r\nAction: " + action +
           "\r\nStatus: " + status + "\r\nRemote-MTA: dns; mx.example.net\r\nDiagnostic-Code: smtp; " +
           status.left(1) + "50 " + status + " <" + rcpt + ">: Recipient address rejected\r\n\r\n--" +
           boundary + "\r\nContent-Description: Undelivered Message\r\nContent-Type: message/rfc822\r\n\r\n" +
           OriginalHeaders(returned, recipient) + "\r\n" + originalBody + "\r\n--" + boundary + "--\r\n";
}

QByteArray Reply(const QString& from, const QString& subject, const QByteArray& body,
                 const QByteArray& extraHeaders)
{
    return "From: " + from.toUtf8() + "\r\nTo: " + kReturnedMailSender.toUtf8() +
           "\r\nSubject: " + subject.toUtf8() + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <" +
           QByteArray::number(qHash(from + subject)) + ".reply@example.net>\r\n" + extraHeaders +
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
           "8bit\r\n\r\n" +
           body;
}

QByteArray Unsubscribe(const QString& from)
{
    return Reply(from, QStringLiteral("Abmelden"), "Abmelden\r\n");
}

QByteArray UnsubscribeByLink(const QString& from, const QByteArray& tag)
{
    return Reply(from, QStringLiteral("Abmelden ") + QString::fromLatin1(MarkText(SentMark(tag, from))),
                 QByteArray(), "Auto-Submitted: auto-generated\r\n");
}

QByteArray ReplyTo(const QString& from, const QByteArray& tag, const QString& subject, const QByteArray& body)
{
    return Reply(from, subject, body,
                 "In-Reply-To: " + MailingMessageId(kReturnedMailSender, SentMark(tag, from)) + "\r\n");
}

QByteArray AutoReply(const QByteArray& tag)
{
    return Reply(
        QStringLiteral("bert@example.org"), QStringLiteral("Abwesenheitsnotiz: Neuigkeiten"),
        "Ich bin bis zum 4. Januar nicht im Büro.\r\n",
        "Auto-Submitted: auto-replied\r\nIn-Reply-To: " +
            MailingMessageId(kReturnedMailSender, SentMark(tag, QStringLiteral("bert@example.org"))) +
            "\r\n");
}

QByteArray PlainMail(int n)
{
    return Reply(QStringLiteral("kollege%1@example.com").arg(n), QStringLiteral("Termin %1").arg(n),
                 "Passt Dir Dienstag?\r\n");
}
