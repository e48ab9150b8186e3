#pragma once
// The header lines and text of one outgoing message. Every value that comes from
// the user or the address file goes through HeaderText first, so that no CR or LF
// can end a header early and add one of its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

// The value with every control character (CR and LF included) turned into a blank.
QString HeaderText(const QString& value);
// The value as HeaderText gives it, between German quotes, for a line of the log.
QString QuotedText(const QString& value);

// The text as it may stand in a header: unchanged when it is short printable ASCII,
// otherwise as RFC 2047 encoded words (UTF-8, base64), folded between words.
QByteArray EncodeHeaderWords(const QString& text);

// "Name <address>" for From and To; a plain ASCII name becomes a quoted string,
// any other an encoded word; without a name only "<address>".
QByteArray MailboxHeader(const QString& name, const QString& address);

// True when an address may go into the envelope and the headers as it is: it must
// not be empty and must hold no control character, '<' or '>'.
bool IsSafeAddress(const QString& address);

QByteArray DateHeaderValue(const QDateTime& when);
// The sender address's domain where it is a plain ASCII one, else "localhost.localdomain":
// what a Message-ID names on the right of its "@".
QByteArray MessageIdDomain(const QString& senderAddress);
// "<random@domain>" with MessageIdDomain; with a mark "<random.mark@domain>". The
// random part holds no ".", so that a mark after it can be told apart.
QByteArray NewMessageId(const QString& senderAddress, QByteArrayView mark = {});

// The body as UTF-8 with every line break (CR LF, lone CR, lone LF) as CR LF.
QByteArray CrLfText(const QString& text);
// Text with CR LF line breaks in quoted-printable, lines of at most 76 characters.
// No line of the result begins with ".", so the SMTP data needs no dot added and
// goes out byte for byte as long as it is.
QByteArray QuotedPrintable(const QByteArray& crLfText);

// Content-Disposition of an attachment: RFC 2231 UTF-8 name, plus an ASCII fallback.
QByteArray AttachmentDisposition(const QString& fileName);
// The media type of a file for its part, with the name for older clients.
QByteArray AttachmentContentType(const QString& mediaType, const QString& fileName);
