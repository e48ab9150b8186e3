#include "lists/addresslist.h"

#include "lists/radixsort.h"
#include "smtp/mailaddress.h"
#include "text/ansi.h"
#include "text/csvcells.h"
#include "text/files.h"
#include "text/placeholders.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

// An entry's mark: its kind in the low bits, whether a record settled it, and while
// Classify works, which sets hold its key.
constexpr quint8 kKindMask = 0x7;
constexpr quint8 kSettledMark = 0x8;
constexpr quint8 kInAddresses = 0x10;
constexpr quint8 kInRepeats = 0x20;
constexpr quint8 kInUnsubscribed = 0x40;
constexpr quint8 kInUndeliverable = 0x80;
// How many entries pass between two looks at the stop token.
constexpr qsizetype kStopCheckInterval = 1 << 16;

QString JoinedName(const QString& first, const QString& last)
{
    if (first.isEmpty() || last.isEmpty())
        return first + last;
    return first + u' ' + last;
}

} // namespace

std::optional<QString> ListEntry::Field(const QString& placeholder) const
{
    const qsizetype at = FieldIndex(fieldKeys, placeholder);
    if (at < 0)
        return std::nullopt;
    return fieldTexts.value(at);
}

AddressList AddressList::FromBytes(QByteArray bytes)
{
    AddressList list;
    const auto [begin, end] = ListContentSpan(bytes);
    const char* data = bytes.constData();
    // Nothing but Ctrl+Z left means no entry at all, not one empty entry.
    if (std::all_of(data + begin, data + end, [](char c) { return c == kCtrlZ; }))
        return list;

    list.m_layout = LayoutOfList(QByteArrayView(data + begin, end - begin));
    if (list.m_layout.form != ListForm::Csv)
        list.CutLines(data, begin, end);
    else if (list.m_layout.bodyStart >= 0)
        list.CutRows(data, begin + list.m_layout.bodyStart, end);
    list.m_end = end;
    list.m_bytes = std::move(bytes);
    return list;
}

QStringList AddressList::ColumnsOf(QByteArrayView bytes)
{
    const auto [begin, end] = ListContentSpan(bytes);
    return LayoutOfList(bytes.sliced(begin, end - begin)).columns;
}

QByteArray AddressList::AppendedEntry(QByteArrayView fileBytes, const QString& address)
{
    return AppendedEntries(fileBytes, {address});
}

QByteArray AddressList::AppendedEntries(QByteArrayView fileBytes, const QStringList& addresses)
{
    if (addresses.isEmpty())
        return {};
    const auto [begin, end] = ListContentSpan(fileBytes);
    const ListLayout layout = LayoutOfList(fileBytes.sliced(begin, end - begin));
    const QByteArray lineBreak = fileBytes.contains('\n') && !fileBytes.contains("\r\n") ? "\n" : "\r\n";
    // A file whose last line has no break gets one first: the new entry is a line of its own.
    const bool open = end > begin && !fileBytes.endsWith('\n');
    QByteArray appended = open ? lineBreak : QByteArray();
    for (const QString& address : addresses) {
        QByteArray entry = address.toUtf8();
        if (layout.form == ListForm::Csv) {
            if (entry.contains(layout.separator) || entry.contains('"'))
                entry = '"' + entry.replace('"', "\"\"") + '"';
            QByteArrayList cells(std::max<qsizetype>(layout.columns.size(), layout.addressColumn + 1));
            cells[layout.addressColumn] = entry;
            entry = cells.join(layout.separator);
        }
        appended += entry + lineBreak;
    }
    return appended;
}

void AddressList::CutLines(const char* data, qint64 begin, qint64 end)
{
    m_starts.reserve(size_t(CountOf(QByteArrayView(data + begin, end - begin), '\n')) + 1);
    PreferHugePages(m_starts.data(), qsizetype(m_starts.capacity() * sizeof(qint64)));
    m_starts.push_back(begin);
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
        m_starts.push_back(breakEnd + 1);
        if (nextCr <= breakEnd)
            nextCr = find('\r', breakEnd + 1);
        if (nextLf <= breakEnd)
            nextLf = find('\n', breakEnd + 1);
    }
}

void AddressList::CutRows(const char* data, qint64 begin, qint64 end)
{
    const QByteArrayView content(data, end);
    m_starts.reserve(size_t(CountOf(content.sliced(begin), '\n')) + 1);
    PreferHugePages(m_starts.data(), qsizetype(m_starts.capacity() * sizeof(qint64)));
    auto find = [&](char c, qint64 from) {
        const void* at = from < end ? std::memchr(data + from, c, size_t(end - from)) : nullptr;
        return at ? qint64(static_cast<const char*>(at) - data) : end;
    };
    // Only a row with a quote in its line may go on past its LF; every other row ends
    // there, which the search for the next quote tells at once for a file without any.
    qint64 nextQuote = find('"', begin);
    QByteArray scratch;
    for (qint64 pos = begin;;) {
        m_starts.push_back(pos);
        qsizetype lineEnd = find('\n', pos);
        if (nextQuote < lineEnd) {
            CsvCellRead read{CsvCellEnd::Separator, pos};
            while (read.end == CsvCellEnd::Separator)
                read = ReadCsvCell(content, read.next, m_layout.separator, lineEnd, nullptr, scratch);
            if (read.end == CsvCellEnd::Data)
                return;
            pos = read.next;
            nextQuote = find('"', pos);
        } else {
            if (lineEnd >= end)
                return;
            pos = lineEnd + 1;
        }
    }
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

QByteArrayView AddressList::CleanEntry(qsizetype index, QByteArray& scratch) const
{
    const QByteArrayView raw = RawEntry(index);
    if (!raw.contains(kCtrlZ))
        return raw;
    scratch = raw.toByteArray();
    scratch.removeIf([](char c) { return c == kCtrlZ; });
    return scratch;
}

QByteArrayView AddressList::AddressBytes(QByteArrayView entry, QByteArray& scratch) const
{
    if (m_layout.form != ListForm::Csv)
        return entry;
    qsizetype lineEnd = CsvLineEnd(entry, 0);
    for (qsizetype column = 0, pos = 0;; ++column) {
        QByteArrayView cell;
        const bool wanted = column == m_layout.addressColumn;
        const CsvCellRead read =
            ReadCsvCell(entry, pos, m_layout.separator, lineEnd, wanted ? &cell : nullptr, scratch);
        if (wanted)
            return cell;
        if (read.end != CsvCellEnd::Separator)
            return {};
        pos = read.next;
    }
}

QString AddressList::Address(qsizetype index) const
{
    QByteArray clean;
    QByteArray cell;
    return SplitMailbox(DecodeTextLine(AddressBytes(CleanEntry(index, clean), cell))).address;
}

ListEntry AddressList::Entry(qsizetype index) const
{
    QByteArray clean;
    const QByteArrayView entry = CleanEntry(index, clean);
    ListEntry out{.fieldKeys = m_layout.columnKeys};
    if (m_layout.form != ListForm::Csv) {
        const Mailbox mailbox = SplitMailbox(DecodeTextLine(entry));
        out.address = mailbox.address;
        out.displayName = mailbox.name;
        if (!out.fieldKeys.isEmpty())
            out.fieldTexts = QStringList{mailbox.name};
        return out;
    }
    QStringList cells;
    for (const QByteArray& cell : CsvRowCells(entry, 0, m_layout.separator))
        cells << DecodeTextLine(cell);
    cells.resize(m_layout.columns.size());
    const Mailbox mailbox = SplitMailbox(cells.at(m_layout.addressColumn));
    out.address = mailbox.address;
    for (QString& cell : cells)
        cell = cell.trimmed();
    const QString name = cells.value(m_layout.nameColumn);
    out.displayName = !name.isEmpty() ? name
                                      : JoinedName(cells.value(m_layout.firstNameColumn),
                                                   cells.value(m_layout.lastNameColumn));
    if (out.displayName.isEmpty())
        out.displayName = mailbox.name;
    out.fieldTexts = std::move(cells);
    return out;
}

void AddressList::KeyInto(qsizetype index, QByteArray& key) const
{
    QByteArray clean;
    QByteArray cell;
    AddressKeyOfLine(AddressBytes(CleanEntry(index, clean), cell), key);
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
        order.push_back((AddressKeyHash(key) & ~indexMask) | quint64(i));
    }
    SortByKey(order, [](quint64 value) { return value; });
    if (stop.stop_requested())
        return false;
    MarkRepeats(order, indexMask, marks);
    if (m_unsubscribed.size() > 0 || m_undeliverable.size() > 0) {
        MarkMembers(m_unsubscribed, order, indexMask, marks, kInUnsubscribed);
        MarkMembers(m_undeliverable, order, indexMask, marks, kInUndeliverable);
        for (quint8& mark : marks) {
            if ((mark & kKindMask) != quint8(EntryKind::NoAddress)) {
                if (mark & kInUnsubscribed)
                    mark = quint8(EntryKind::Unsubscribed);
                else if (mark & kInUndeliverable)
                    mark = quint8(EntryKind::Undeliverable);
            }
            mark &= kKindMask;
        }
    }

    if (const SettledKeys* settled = settledKeys()) {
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

void AddressList::MarkRepeats(const std::vector<quint64>& order, quint64 indexMask,
                              std::vector<quint8>& marks) const
{
    // An address whose key an earlier entry has is a repeat. Entries of one run of
    // hash bits nearly always share their key; they differ only when keys collide.
    QByteArray key;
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

AddressKeySet AddressList::AddressKeys() const
{
    AddressKeySet keys;
    QByteArray key;
    for (qsizetype i = 0; i < size(); ++i) {
        KeyInto(i, key);
        if (key.contains('@'))
            keys.Insert(key);
    }
    keys.Seal();
    return keys;
}

AddressKeySet AddressKeysOf(QByteArray fileBytes)
{
    return AddressList::FromBytes(std::move(fileBytes)).AddressKeys();
}
