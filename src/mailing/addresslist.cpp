#include "mailing/addresslist.h"

#include "text/ansi.h"
#include "text/files.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr char kCtrlZ = 26;
constexpr quint8 kKindMask = 0x3;
constexpr quint8 kSettledMark = 0x4;
// How many entries pass between two looks at the stop token.
constexpr qsizetype kStopCheckInterval = 1 << 16;

quint64 KeyHash(QByteArrayView key)
{
    return quint64(qHashBits(key.data(), size_t(key.size()), 0x9e3779b9U));
}

bool IsAsciiBlank(char c)
{
    // What QChar::isSpace calls blank among the ASCII characters.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QByteArray WithoutCtrlZ(QByteArrayView bytes)
{
    QByteArray copy = bytes.toByteArray();
    copy.removeIf([](char c) { return c == kCtrlZ; });
    return copy;
}

} // namespace

QString AddressKey(const QString& entry)
{
    return entry.trimmed().toLower();
}

void AddressKeySet::Insert(QByteArrayView key)
{
    const qint32 length = qint32(key.size());
    m_items.push_back({KeyHash(key), m_bytes.size()});
    m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_bytes.append(key);
}

QByteArrayView AddressKeySet::KeyAt(qint64 offset) const
{
    qint32 length = 0;
    std::memcpy(&length, m_bytes.constData() + offset, sizeof length);
    return QByteArrayView(m_bytes.constData() + offset + qint64(sizeof length), length);
}

void AddressKeySet::Seal()
{
    std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) { return a.hash < b.hash; });
    m_distinct = 0;
    for (auto group = m_items.begin(); group != m_items.end();) {
        auto end =
            std::find_if(group, m_items.end(), [&](const Item& item) { return item.hash != group->hash; });
        // Keys that share a hash are nearly always the same key.
        std::vector<QByteArrayView> seen;
        for (auto it = group; it != end; ++it) {
            const QByteArrayView key = KeyAt(it->offset);
            if (std::find(seen.begin(), seen.end(), key) == seen.end())
                seen.push_back(key);
        }
        m_distinct += qsizetype(seen.size());
        group = end;
    }
}

bool AddressKeySet::Contains(QByteArrayView key) const
{
    const quint64 hash = KeyHash(key);
    auto it = std::lower_bound(m_items.begin(), m_items.end(), hash,
                               [](const Item& item, quint64 value) { return item.hash < value; });
    for (; it != m_items.end() && it->hash == hash; ++it) {
        if (KeyAt(it->offset) == key)
            return true;
    }
    return false;
}

AddressList AddressList::FromBytes(QByteArray bytes)
{
    AddressList list;
    qint64 begin = bytes.startsWith(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    qint64 end = bytes.size();
    // One closing line break is no entry of its own.
    if (end - begin >= 2 && bytes.at(end - 2) == '\r' && bytes.at(end - 1) == '\n')
        end -= 2;
    else if (end - begin >= 1 && bytes.at(end - 1) == '\n')
        --end;
    const char* data = bytes.constData();
    // Nothing but Ctrl+Z left means no entry at all, not one empty entry.
    if (std::all_of(data + begin, data + end, [](char c) { return c == kCtrlZ; }))
        return list;

    list.m_starts.push_back(begin);
    for (qint64 i = begin; i < end; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        if (c == '\r') {
            // CR LF is one line break, also with a Ctrl+Z between the two.
            qint64 next = i + 1;
            while (next < end && data[next] == kCtrlZ)
                ++next;
            if (next < end && data[next] == '\n')
                i = next;
        }
        list.m_starts.push_back(i + 1);
    }
    list.m_end = end;
    list.m_bytes = std::move(bytes);
    return list;
}

QByteArrayView AddressList::RawEntry(qsizetype index) const
{
    const char* data = m_bytes.constData();
    const qint64 start = m_starts[size_t(index)];
    qint64 stop = start;
    while (stop < m_end && data[stop] != '\r' && data[stop] != '\n')
        ++stop;
    return QByteArrayView(data + start, stop - start);
}

QString AddressList::Entry(qsizetype index) const
{
    const QByteArrayView raw = RawEntry(index);
    if (raw.contains(kCtrlZ))
        return DecodeTextLine(WithoutCtrlZ(raw));
    return DecodeTextLine(raw);
}

QByteArray AddressList::Key(qsizetype index) const
{
    const QByteArrayView raw = RawEntry(index);
    QByteArray bytes = raw.contains(kCtrlZ) ? WithoutCtrlZ(raw) : raw.toByteArray();
    if (!IsAscii(bytes))
        return AddressKey(DecodeTextLine(bytes)).toUtf8();
    // Plain ASCII reads the same in either encoding; it needs no decoding.
    qsizetype first = 0;
    qsizetype last = bytes.size();
    while (first < last && IsAsciiBlank(bytes.at(first)))
        ++first;
    while (last > first && IsAsciiBlank(bytes.at(last - 1)))
        --last;
    return bytes.sliced(first, last - first).toLower();
}

bool AddressList::Classify(const AddressKeySet* settled, std::stop_token stop)
{
    const qsizetype count = size();
    std::vector<quint8> marks(size_t(count), quint8(EntryKind::NoAddress));
    // Each address's hash with its position; sorted, each address's first entry leads
    // the entries that share its hash.
    std::vector<std::pair<quint64, qint64>> addresses;
    for (qsizetype i = 0; i < count; ++i) {
        if (i % kStopCheckInterval == 0 && stop.stop_requested())
            return false;
        const QByteArray key = Key(i);
        if (key.contains('@')) {
            marks[size_t(i)] = quint8(EntryKind::Address);
            addresses.emplace_back(KeyHash(key), i);
        }
        if (settled && settled->Contains(key))
            marks[size_t(i)] |= kSettledMark;
    }
    std::sort(addresses.begin(), addresses.end());
    for (auto group = addresses.begin(); group != addresses.end();) {
        if (stop.stop_requested())
            return false;
        auto end = group + 1;
        while (end != addresses.end() && end->first == group->first)
            ++end;
        // Nearly always one address; two only when different keys share a hash.
        std::vector<QByteArray> firsts;
        for (auto it = group; it != end && end - group > 1; ++it) {
            const QByteArray key = Key(it->second);
            if (std::find(firsts.begin(), firsts.end(), key) == firsts.end())
                firsts.push_back(key);
            else
                marks[size_t(it->second)] =
                    quint8((marks[size_t(it->second)] & ~kKindMask) | quint8(EntryKind::Repeat));
        }
        group = end;
    }
    m_open = std::count_if(marks.begin(), marks.end(), [](quint8 mark) {
        return (mark & kKindMask) == quint8(EntryKind::Address) && !(mark & kSettledMark);
    });
    m_marks = std::move(marks);
    return true;
}

EntryKind AddressList::Kind(qsizetype index) const
{
    if (size_t(index) >= m_marks.size())
        return EntryKind::Address;
    return EntryKind(m_marks[size_t(index)] & kKindMask);
}

bool AddressList::Settled(qsizetype index) const
{
    return size_t(index) < m_marks.size() && (m_marks[size_t(index)] & kSettledMark);
}
