#include "lists/addresskey.h"

#include "lists/radixsort.h"
#include "smtp/mailaddress.h"
#include "text/files.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>

namespace {

// How the ASCII form of a label that is not plain ASCII begins.
constexpr char kAceLabelStart[] = "xn--";

// Where, in the ASCII bytes [first, last) without blanks around them, the address of
// "Name <address>" stands; the range is left as it is for any other text. As
// SplitMailbox has it, on bytes.
void NarrowToAddress(QByteArrayView line, qsizetype& first, qsizetype& last)
{
    if (last - first < 2 || line.at(last - 1) != '>')
        return;
    for (qsizetype open = last - 2; open >= first; --open) {
        if (line.at(open) == '<') {
            first = open + 1;
            --last;
            return;
        }
    }
}

QString UnquotedName(const QString& name)
{
    if (name.size() < 2 || !name.startsWith(u'"') || !name.endsWith(u'"'))
        return name;
    QString plain;
    const QStringView inner = QStringView(name).sliced(1, name.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == u'\\' && i + 1 < inner.size())
            ++i;
        plain += inner.at(i);
    }
    return plain;
}

} // namespace

quint64 AddressKeyHash(QByteArrayView key)
{
    return quint64(qHashBits(key.data(), size_t(key.size()), 0x9e3779b9U));
}

Mailbox SplitMailbox(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype open =
        trimmed.size() >= 2 && trimmed.endsWith(u'>') ? trimmed.lastIndexOf(u'<', trimmed.size() - 2) : -1;
    if (open < 0)
        return {QString(), text};
    return {UnquotedName(trimmed.first(open).trimmed()), trimmed.sliced(open + 1, trimmed.size() - open - 2)};
}

QString AddressKey(const QString& entry)
{
    const QString text = SplitMailbox(entry).address.trimmed().normalized(QString::NormalizationForm_C);
    const qsizetype at = text.lastIndexOf(u'@');
    // An ASCII domain without an xn-- label is its own ASCII form, up to letter case,
    // whether or not it is a valid name: the name conversion, slow on a long list, is
    // spared. An xn-- label may stand for the same name in another spelling.
    const QStringView domain = QStringView(text).sliced(at + 1);
    if (at < 0 ||
        (IsAscii(domain) && !domain.contains(QLatin1StringView(kAceLabelStart), Qt::CaseInsensitive)))
        return text.toLower();
    const std::optional<MailAddress> address = ParseMailAddress(text);
    return (address ? address->Text() : text).toLower();
}

void AddressKeyOfLine(QByteArrayView line, QByteArray& key)
{
    if (!IsAscii(line)) {
        key = AddressKey(DecodeTextLine(line)).toUtf8();
        return;
    }
    // Plain ASCII reads the same in either encoding and needs no decoding.
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && IsAsciiBlank(line.at(first)))
        ++first;
    while (last > first && IsAsciiBlank(line.at(last - 1)))
        --last;
    NarrowToAddress(line, first, last);
    while (first < last && IsAsciiBlank(line.at(first)))
        ++first;
    while (last > first && IsAsciiBlank(line.at(last - 1)))
        --last;
    key.resize(last - first);
    char* out = key.data();
    for (qsizetype i = first; i < last; ++i) {
        const char c = line.at(i);
        *out++ = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    // An xn-- label needs the name conversion; most addresses hold no hyphen at all,
    // which memchr tells fastest.
    if (std::memchr(key.constData(), '-', size_t(key.size())) && key.contains(QByteArrayView(kAceLabelStart)))
        key = AddressKey(QString::fromLatin1(key)).toUtf8();
}

void AddressKeySet::Reserve(qsizetype keys, qsizetype keyBytes)
{
    m_items.reserve(size_t(keys));
    m_bytes.reserve(keyBytes + keys * qsizetype(sizeof(qint32)));
}

void AddressKeySet::Insert(QByteArrayView key)
{
    const qint32 length = qint32(key.size());
    m_items.push_back({AddressKeyHash(key), m_bytes.size()});
    m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_bytes.append(key);
    m_sealed = false;
}

void AddressKeySet::Seal()
{
    SortByKey(m_items, [](const Item& item) { return item.hash; });
    m_sealed = true;
}

bool AddressKeySet::Contains(QByteArrayView key) const
{
    const quint64 hash = AddressKeyHash(key);
    auto item = m_items.begin();
    if (m_sealed)
        item = std::lower_bound(m_items.begin(), m_items.end(), hash,
                                [](const Item& held, quint64 wanted) { return held.hash < wanted; });
    for (; item != m_items.end(); ++item) {
        if (item->hash == hash && KeyAt(item->offset) == key)
            return true;
        if (m_sealed && item->hash != hash)
            break;
    }
    return false;
}

QByteArrayView AddressKeySet::KeyAt(qint64 offset) const
{
    qint32 length = 0;
    std::memcpy(&length, m_bytes.constData() + offset, sizeof length);
    return QByteArrayView(m_bytes.constData() + offset + qint64(sizeof length), length);
}
