#pragma once
// The parts of an IMAP command a client writes (RFC 3501, 9): strings quoted where
// they can be and literals where they cannot, and the read-only commands of the
// mailbox check with the items they fetch.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// value inside double quotes, its quotes and backslashes escaped.
QByteArray ImapQuoted(const QByteArray& value);
// Adds value to the command in parts, after a blank: quoted where it can be, else as
// a literal, which the server either takes at once (literalPlus: LITERAL+) or first
// answers with "+", so that what follows the literal's marker is a part of its own.
void AddImapString(QByteArrayList& parts, const QByteArray& value, bool literalPlus);

// EXAMINE, never SELECT: the mailbox is opened read-only, and nothing read can mark it.
QByteArray ExamineCommand(const QByteArray& mailbox);
// The header fields of every message from firstUid on, each cut at maxBytes;
// BODY.PEEK, never BODY: reading sets no \Seen flag.
QByteArray FetchHeadersCommand(quint32 firstUid, const QByteArrayList& fields, qsizetype maxBytes);
// These messages, each cut at maxBytes.
QByteArray FetchMessagesCommand(const QList<quint32>& uids, qsizetype maxBytes);
