#include "mailing/addresslist.h"

#include "mailing/radixsort.h"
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

// The names a header row may give its e-mail column, as FieldKey has them.
bool IsAddressColumn(const QString& key)
{
    static const QStringList names{QStringLiteral("e-mail"), QStringLiteral("email"), QStringLiteral("mail"),
                                   QStringLiteral("e-mail-adresse"), QStringLiteral("adresse")};
    return names.contains(key);
}

// No column name is longer than this; a longer cell of a first line is no header cell
// worth decoding.
constexpr qsizetype kLongestColumnName = 200;

// Whether some line, as its bytes show it, has the form "Name <address>": a ">" with
// nothing but blanks (and Ctrl+Z) after it up to the line's end, and a "<" before it.
// A plain list holds no ">", which one search tells.
bool HasMailboxLine(QByteArrayView content)
{
    const char* d = content.data();
    const qsizetype size = content.size();
    for (qsizetype at = 0; at < size; ++at) {
        const void* found = std::memchr(d + at, '>', size_t(size - at));
        if (!found)
            return false;
        at = qsizetype(static_cast<const char*>(found) - d);
        qsizetype after = at + 1;
        while (after < size && d[after] != '\r' && d[after] != '\n' &&
               (IsAsciiBlank(d[after]) || d[after] == kCtrlZ))
            ++after;
        if (after < size && d[after] != '\r' && d[after] != '\n')
            continue;
        for (qsizetype before = at - 1; before >= 0 && d[before] != '\r' && d[before] != '\n'; --before) {
            if (d[before] == '<')
                return true;
        }
    }
    return false;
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

QString JoinedName(const QString& first, const QString& last)
{
    if (first.isEmpty() || last.isEmpty())
        return first + last;
    return first + u' ' + last;
}

// Where the entries' bytes begin and end: after a byte-order mark, and before one
// closing line break, which is no entry of its own.
std::pair<qint64, qint64> ContentSpan(QByteArrayView bytes)
{
    const qint64 begin = bytes.startsWith(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    qint64 end = bytes.size();
    if (end - begin >= 2 && bytes.at(end - 2) == '\r' && bytes.at(end - 1) == '\n')
        end -= 2;
    else if (end - begin >= 1 && bytes.at(end - 1) == '\n')
        --end;
    return {begin, end};
}

} // namespace

Mailbox SplitMailbox(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype open =
        trimmed.size() >= 2 && trimmed.endsWith(u'>') ? trimmed.lastIndexOf(u'<', trimmed.size() - 2) : -1;
    if (open < 0)
        return {QString(), text};
    return {UnquotedName(trimmed.first(open).trimmed()), trimmed.sliced(open + 1, trimmed.size() - open - 2)};
}

std::optional<QString> ListEntry::Field(const QString& placeholder) const
{
    const qsizetype at = FieldIndex(fieldKeys, placeholder);
    if (at < 0)
        return std::nullopt;
    return fieldTexts.value(at);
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

bool AddressKeySet::Contains(QByteArrayView key) const
{
    const quint64 hash = KeyHash(key);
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

AddressList AddressList::FromBytes(QByteArray bytes)
{
    AddressList list;
    const auto [begin, end] = ContentSpan(bytes);
    const char* data = bytes.constData();
    // Nothing but Ctrl+Z left means no entry at all, not one empty entry.
    if (std::all_of(data + begin, data + end, [](char c) { return c == kCtrlZ; }))
        return list;

    list.m_layout = LayoutOf(QByteArrayView(data + begin, end - begin));
    if (!list.m_layout.separator)
        list.CutLines(data, begin, end);
    else if (list.m_layout.bodyStart >= 0)
        list.CutRows(data, begin + list.m_layout.bodyStart, end);
    list.m_end = end;
    list.m_bytes = std::move(bytes);
    return list;
}

QStringList AddressList::ColumnsOf(QByteArrayView bytes)
{
    const auto [begin, end] = ContentSpan(bytes);
    return LayoutOf(bytes.sliced(begin, end - begin)).columns;
}

QByteArray AddressList::AppendedEntry(QByteArrayView fileBytes, const QString& address)
{
    const auto [begin, end] = ContentSpan(fileBytes);
    const Layout layout = LayoutOf(fileBytes.sliced(begin, end - begin));
    const QByteArray lineBreak = fileBytes.contains('\n') && !fileBytes.contains("\r\n") ? "\n" : "\r\n";
    QByteArray entry = address.toUtf8();
    if (layout.separator) {
        if (entry.contains(layout.separator) || entry.contains('"'))
            entry = '"' + entry.replace('"', "\"\"") + '"';
        QByteArrayList cells(std::max<qsizetype>(layout.columns.size(), layout.addressColumn + 1));
        cells[layout.addressColumn] = entry;
        entry = cells.join(layout.separator);
    }
    // A file whose last line has no break gets one first: the new entry is a line of its own.
    const bool open = end > begin && !fileBytes.endsWith('\n');
    return (open ? lineBreak : QByteArray()) + entry + lineBreak;
}

AddressList::Layout AddressList::LayoutOf(QByteArrayView content)
{
    if (std::optional<Layout> csv = CsvLayoutOf(content))
        return std::move(*csv);
    Layout lines;
    if (HasMailboxLine(content)) {
        lines.columns = QStringList{QStringLiteral("Name")};
        lines.columnKeys = QStringList{FieldKey(lines.columns.first())};
    }
    return lines;
}

// A CSV is known by its first row: read with one of the separators, it names an
// e-mail column. Only short cells are decoded to see, so that the first line of a long
// file of other lines costs little.
std::optional<AddressList::Layout> AddressList::CsvLayoutOf(QByteArrayView content)
{
    QByteArray scratch;
    for (const char separator : kCsvSeparators) {
        qsizetype lineEnd = CsvLineEnd(content, 0);
        bool named = false;
        for (qsizetype pos = 0; !named;) {
            QByteArrayView cell;
            const CsvCellRead read = ReadCsvCell(content, pos, separator, lineEnd, &cell, scratch);
            named = cell.size() <= kLongestColumnName && IsAddressColumn(FieldKey(DecodeTextLine(cell)));
            if (read.end != CsvCellEnd::Separator)
                break;
            pos = read.next;
        }
        if (!named)
            continue;
        Layout csv;
        csv.separator = separator;
        CsvCellRead headerEnd{};
        for (const QByteArray& cell : CsvRowCells(content, 0, separator, &headerEnd)) {
            csv.columns << DecodeTextLine(cell);
            csv.columnKeys << FieldKey(csv.columns.last());
        }
        const auto first = [&](bool (*is)(const QString&)) {
            const auto at = std::find_if(csv.columnKeys.cbegin(), csv.columnKeys.cend(), is);
            return at == csv.columnKeys.cend() ? qsizetype(-1) : qsizetype(at - csv.columnKeys.cbegin());
        };
        csv.addressColumn = first(IsAddressColumn);
        csv.nameColumn = first([](const QString& key) { return key == QLatin1String("name"); });
        csv.firstNameColumn = first([](const QString& key) { return key == QLatin1String("vorname"); });
        csv.lastNameColumn = first([](const QString& key) { return key == QLatin1String("nachname"); });
        // A header row that runs to the end leaves no row; after its line break comes
        // one, empty as it may be, as a line follows every line break.
        csv.bodyStart = headerEnd.end == CsvCellEnd::Row ? headerEnd.next : -1;
        return csv;
    }
    return std::nullopt;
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
    if (!m_layout.separator)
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
    if (!m_layout.separator) {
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
        order.push_back((KeyHash(key) & ~indexMask) | quint64(i));
    }
    SortByKey(order, [](quint64 value) { return value; });
    if (stop.stop_requested())
        return false;
    MarkRepeats(order, indexMask, marks);
    if (m_unsubscribed.size() > 0) {
        constexpr quint8 kInUnsubscribed = 0x20;
        MarkMembers(m_unsubscribed, order, indexMask, marks, kInUnsubscribed);
        for (quint8& mark : marks) {
            if ((mark & kInUnsubscribed) && (mark & kKindMask) != quint8(EntryKind::NoAddress))
                mark = quint8(EntryKind::Unsubscribed);
            mark &= kKindMask;
        }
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

AddressKeySet AddressKeysOf(QByteArray fileBytes)
{
    AddressList list = AddressList::FromBytes(std::move(fileBytes));
    AddressKeySet keys;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QByteArray key = list.Key(i);
        if (key.contains('@'))
            keys.Insert(key);
    }
    keys.Seal();
    return keys;
}
