#include "smtp/mailingmark.h"

#include "smtp/headers.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace {

constexpr qsizetype kTagDigits = 12;
const QByteArray kTagSalt = "quorvel-liste:";

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

QByteArray Mark(QByteArrayView listTag)
{
    return 'q' + listTag.toByteArray();
}

// What stands between the last "<" and the ">" after it, or the whole value when it
// has no such pair, without blanks around it.
QByteArray Bracketed(QByteArrayView value)
{
    const QByteArray text = value.toByteArray().trimmed();
    const qsizetype open = text.lastIndexOf('<');
    const qsizetype close = open < 0 ? -1 : text.indexOf('>', open);
    if (close < 0)
        return text;
    return text.mid(open + 1, close - open - 1).trimmed();
}

// The tag of a mark "qTAG" in any case.
std::optional<QByteArray> TagOfMark(QByteArrayView mark)
{
    if (mark.size() != kTagDigits + 1 || (mark.front() != 'q' && mark.front() != 'Q'))
        return std::nullopt;
    const QByteArray tag = mark.sliced(1).toByteArray().toLower();
    if (!IsListTag(tag))
        return std::nullopt;
    return tag;
}

} // namespace

QByteArray ListTag(const QString& addressFile)
{
    const QByteArray name = QFileInfo(addressFile).completeBaseName().toLower().toUtf8();
    return QCryptographicHash::hash(kTagSalt + name, QCryptographicHash::Sha256).toHex().left(kTagDigits);
}

bool IsListTag(QByteArrayView tag)
{
    return tag.size() == kTagDigits && std::all_of(tag.begin(), tag.end(), IsLowerHex);
}

QByteArray MailingMessageId(const QString& senderAddress, QByteArrayView listTag)
{
    return NewMessageId(senderAddress, IsListTag(listTag) ? Mark(listTag) : QByteArray());
}

QByteArray ListIdValue(const QString& senderAddress, QByteArrayView listTag)
{
    return '<' + Mark(listTag) + '.' + MessageIdDomain(senderAddress) + '>';
}

std::optional<QByteArray> ListTagOfMessageId(QByteArrayView messageId)
{
    const QByteArray id = Bracketed(messageId);
    const qsizetype at = id.lastIndexOf('@');
    const QByteArray local = at < 0 ? id : id.left(at);
    const qsizetype dot = local.lastIndexOf('.');
    if (dot < 0)
        return std::nullopt;
    return TagOfMark(QByteArrayView(local).sliced(dot + 1));
}

std::optional<QByteArray> ListTagOfListId(QByteArrayView listId)
{
    const QByteArray id = Bracketed(listId);
    const qsizetype dot = id.indexOf('.');
    if (dot < 0)
        return std::nullopt;
    return TagOfMark(QByteArrayView(id).first(dot));
}
