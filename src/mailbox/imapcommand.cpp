#include "mailbox/imapcommand.h"

namespace {

// Longer than this, a login or password goes as a literal rather than quoted.
constexpr qsizetype kLongestQuoted = 512;

// A quoted string can hold any ASCII character but CR, LF and NUL (RFC 3501, 9).
bool Quotable(const QByteArray& bytes)
{
    if (bytes.size() > kLongestQuoted)
        return false;
    for (const char c : bytes) {
        if (c == '\0' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QByteArray ImapQuoted(const QByteArray& value)
{
    QByteArray quoted = value;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

void AddImapString(QByteArrayList& parts, const QByteArray& value, bool literalPlus)
{
    QByteArray& line = parts.last();
    line += ' ';
    if (Quotable(value)) {
        line += ImapQuoted(value);
    } else if (literalPlus) {
        line += '{' + QByteArray::number(value.size()) + "+}\r\n" + value;
    } else {
        line += '{' + QByteArray::number(value.size()) + '}';
        parts << value;
    }
}

QByteArray ExamineCommand(const QByteArray& mailbox)
{
    return "EXAMINE " + ImapQuoted(mailbox);
}

QByteArray FetchHeadersCommand(quint32 firstUid, const QByteArrayList& fields, qsizetype maxBytes)
{
    // "n:*" stands for "n" and the highest UID, also one below n: the session passes
    // over the messages below firstUid as they come.
    return "UID FETCH " + QByteArray::number(firstUid) + ":* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" +
           fields.join(' ') + ")]<0." + QByteArray::number(maxBytes) + ">)";
}

QByteArray FetchMessagesCommand(const QList<quint32>& uids, qsizetype maxBytes)
{
    QByteArrayList set;
    for (const quint32 uid : uids)
        set << QByteArray::number(uid);
    return "UID FETCH " + set.join(',') + " (UID RFC822.SIZE BODY.PEEK[]<0." + QByteArray::number(maxBytes) +
           ">)";
}
