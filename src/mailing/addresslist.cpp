#include "mailing/addresslist.h"

#include "mailing/radixsort.h"
#include "smtp/mailaddress.h"
#include "text/ansi.h"
#include "text/files.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>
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

// How the ASCII form of a label that is not plain ASCII begins.
constexpr char kAceLabelStart[] = "xn--";

bool IsAsciiBlank(char c)
{
    // What QChar::isSpace calls blank among the ASCII characters.
    return c == ' ' || (c >= '\t' && c <= '\r');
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
    const QString text = entry.trimmed().normalized(QString::NormalizationForm_C);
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
    m_items.push_back({KeyHash(key), m_bytes.size()});
    m_bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_bytes.append(key);
    m_sealed = false;
}

void AddressKeySet::Seal()
{
    SortByKey(m_items, [](const Item& item) { return item.hash; });
    m_sealed = true;
}

QByteArrayView AddressKeySet::KeyAt(qint64 offset) const
{
    qint32 length = 0;
    std::memcpy(&length, m_bytes.constData() + offset, sizeof length);
    return QByteArrayView(m_bytes.constData() + offset + qint64(sizeof length), length);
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

    list.m_starts.reserve(size_t(CountOf(QByteArrayView(data + begin, end - begin), '\n')) + 1);
    PreferHugePages(list.m_starts.data(), qsizetype(list.m_starts.capacity() * sizeof(qint64)));
    list.m_starts.push_back(begin);
    // The next CR and the next LF, each found by memchr, which is fast on long lists.
    auto find = [&](char c, qint64 from) {
        const void* at = std::memchr(data + from, c, size_t(end - from));
        return at ? qint64(static_cast<const char*>(at) - data) : end;
    };
    qint64 nextCr = find('\r', begin);
    qint64 nextLf = find('\n', begin);
    while (nextCr < end || nextLf < end) {
        qint64 breakEnd = std::min(nextCr, nextLf);
        if (breakEnd == nextCr) {
            // CR LF is one line break, also with a Ctrl+Z between the two.
            qint64 next = breakEnd + 1;
            while (next < end && data[next] == kCtrlZ)
                ++next;
            if (next < end && next == nextLf)
                breakEnd = next;
        }
        list.m_starts.push_back(breakEnd + 1);
        if (nextCr <= breakEnd)
            nextCr = find('\r', breakEnd + 1);
        if (nextLf <= breakEnd)
            nextLf = find('\n', breakEnd + 1);
    }
    list.m_end = end;
    list.m_bytes = std::move(bytes);
    return list;
}

QByteArrayView AddressList::RawEntry(qsizetype index) const
{
    const char* data = m_bytes.constData();
    const qint64 start = m_starts[size_t(index)];
    if (size_t(index) + 1 == m_starts.size())
        return QByteArrayView(data + start, m_end - start);
    // The entry ends with the line break that the next one starts after: CR, LF, or
    // CR and LF with perhaps Ctrl+Z between them.
    qint64 stop = m_starts[size_t(index) + 1] - 1;
    if (data[stop] == '\n') {
        qint64 before = stop;
        while (before > start && data[before - 1] == kCtrlZ)
            --before;
        if (before > start && data[before - 1] == '\r')
            stop = before - 1;
    }
    return QByteArrayView(data + start, stop - start);
}

QString AddressList::Entry(qsizetype index) const
{
    const QByteArrayView raw = RawEntry(index);
    if (raw.contains(kCtrlZ))
        return DecodeTextLine(WithoutCtrlZ(raw));
    return DecodeTextLine(raw);
}

void AddressList::KeyInto(qsizetype index, QByteArray& key) const
{
    const QByteArrayView raw = RawEntry(index);
    if (raw.contains(kCtrlZ))
        AddressKeyOfLine(WithoutCtrlZ(raw), key);
    else
        AddressKeyOfLine(raw, key);
}

QByteArray AddressList::Key(qsizetype index) const
{
    QByteArray key;
    KeyInto(index, key);
    return key;
}

bool AddressList::Classify(const SettledKeys* settled, std::stop_token stop)
{
    return Classify([settled] { return settled; }, stop);
}

bool AddressList::Classify(const std::function<const SettledKeys*()>& settledKeys, std::stop_token stop)
{
    const qsizetype count = size();
    std::vector<quint8> marks(static_cast<size_t>(count), static_cast<quint8>(EntryKind::NoAddress));
    // Every entry's hash in the high bits, its position in the low ones: sorted, the
    // entries of one key follow each other, the first of them leading.
    const int indexBits = std::max(1, int(std::bit_width(quint64(count))));
    const quint64 indexMask = (quint64(1) << indexBits) - 1;
    std::vector<quint64> order;
    order.reserve(size_t(count));
    PreferHugePages(order.data(), qsizetype(order.capacity() * sizeof(quint64)));
    QByteArray key;
    for (qsizetype i = 0; i < count; ++i) {
        if (i % kStopCheckInterval == 0 && stop.stop_requested())
            return false;
        KeyInto(i, key);
        if (key.contains('@'))
            marks[size_t(i)] = quint8(EntryKind::Address);
        order.push_back((KeyHash(key) & ~indexMask) | quint64(i));
    }
    SortByKey(order, [](quint64 value) { return value; });
    if (stop.stop_requested())
        return false;

    // An address whose key an earlier entry has is a repeat. Entries of one run of
    // hash bits nearly always share their key; they differ only when keys collide.
    std::vector<QByteArray> firsts;
    for (auto group = order.begin(); group != order.end();) {
        auto end = group + 1;
        while (end != order.end() && (*end & ~indexMask) == (*group & ~indexMask))
            ++end;
        firsts.clear();
        for (auto it = group; it != end && end - group > 1; ++it) {
            const qsizetype index = qsizetype(*it & indexMask);
            KeyInto(index, key);
            if (std::find(firsts.begin(), firsts.end(), key) == firsts.end())
                firsts.push_back(key);
            else if (marks[size_t(index)] == quint8(EntryKind::Address))
                marks[size_t(index)] = quint8(EntryKind::Repeat);
        }
        group = end;
    }

    if (const SettledKeys* settled = settledKeys()) {
        constexpr quint8 kInAddresses = 0x8;
        constexpr quint8 kInRepeats = 0x10;
        MarkMembers(settled->addresses, order, indexMask, marks, kInAddresses);
        MarkMembers(settled->repeats, order, indexMask, marks, kInRepeats);
        // A repeat counts as settled only when the record holds it as a repeat.
        for (quint8& mark : marks) {
            const bool repeat = (mark & kKindMask) == quint8(EntryKind::Repeat);
            if (mark & (repeat ? kInRepeats : kInAddresses))
                mark |= kSettledMark;
            mark &= quint8(kKindMask | kSettledMark);
        }
    }
    m_open = std::count(marks.begin(), marks.end(), quint8(EntryKind::Address));
    m_addresses = std::count_if(marks.begin(), marks.end(),
                                [](quint8 mark) { return (mark & kKindMask) == quint8(EntryKind::Address); });
    m_marks = std::move(marks);
    return true;
}

void AddressList::MarkMembers(const AddressKeySet& set, const std::vector<quint64>& order, quint64 indexMask,
                              std::vector<quint8>& marks, quint8 mark) const
{
    std::vector<AddressKeySet::Item> unsealed;
    if (!set.m_sealed) {
        unsealed = set.m_items;
        SortByKey(unsealed, [](const AddressKeySet::Item& item) { return item.hash; });
    }
    const std::vector<AddressKeySet::Item>& items = set.m_sealed ? set.m_items : unsealed;
    // The entries and keys whose hash bits agree, found in one pass over both in the
    // order of their hashes...
    struct Candidate
    {
        quint64 index;
        qint64 offset;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(std::min(items.size(), order.size()));
    auto item = items.begin();
    for (auto entry = order.begin(); entry != order.end() && item != items.end();) {
        const quint64 bits = *entry & ~indexMask;
        auto entriesEnd = entry;
        while (entriesEnd != order.end() && (*entriesEnd & ~indexMask) == bits)
            ++entriesEnd;
        while (item != items.end() && (item->hash & ~indexMask) < bits)
            ++item;
        auto itemsEnd = item;
        while (itemsEnd != items.end() && (itemsEnd->hash & ~indexMask) == bits)
            ++itemsEnd;
        for (auto it = entry; it != entriesEnd && item != itemsEnd; ++it) {
            for (auto held = item; held != itemsEnd; ++held)
                candidates.push_back({*it & indexMask, held->offset});
        }
        entry = entriesEnd;
    }
    // ...are compared in the order of the entries: the list's bytes are then read front
    // to back, and so are a record's, whose rows follow the list, rather than each
    // comparison waiting for two places anywhere in memory.
    SortByKey(candidates, [](const Candidate& candidate) { return candidate.index; });
    QByteArray key;
    quint64 keyOf = ~quint64(0);
    for (const Candidate& candidate : candidates) {
        quint8& entryMark = marks[size_t(candidate.index)];
        if (entryMark & mark)
            continue;
        if (candidate.index != keyOf) {
            KeyInto(qsizetype(candidate.index), key);
            keyOf = candidate.index;
        }
        if (set.KeyAt(candidate.offset) == key)
            entryMark |= mark;
    }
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
