// The address file as a run reads it, in each of its forms. Any file is harmless:
// every entry's address is the address of its line or of its row's e-mail cell, its
// key that address's key, and it is an address, no address, or a repeat of an earlier
// one exactly as its key says. A file of lines yields one entry per line that holds
// something, in order, each read in UTF-8 when that is valid, else in Windows-1252,
// with no line break or Ctrl+Z left in it. And any cells at all, written as a
// spreadsheet writes a CSV, are read back as they were.

#include "fuzzsupport.h"
#include "lists/addresslist.h"
#include "text/ansi.h"
#include "text/csvcells.h"
#include "text/files.h"
#include "text/placeholders.h"

#include <QSet>
#include <QStringDecoder>

#include <optional>

namespace {

// The product's way from file to entries, with the kind of each as a run sees it; the
// addresses in order.
QStringList AddressEntries(QByteArrayView fileBytes)
{
    AddressList list = AddressList::FromBytes(fileBytes.toByteArray());
    FUZZ_CHECK(list.Classify(), QStringLiteral("classifying stopped"));
    FUZZ_CHECK(AddressList::ColumnsOf(fileBytes) == list.Columns(), ShownBytes(fileBytes.first(40)));
    QStringList keysOfColumns;
    for (const QString& column : list.Columns())
        keysOfColumns << FieldKey(column);
    QStringList entries;
    QSet<QByteArray> addresses;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ListEntry entry = list.Entry(i);
        const QByteArray key = list.Key(i);
        FUZZ_CHECK(entry.address == list.Address(i), Shown(entry.address));
        FUZZ_CHECK(key == AddressKey(entry.address).toUtf8(), Shown(entry.address));
        FUZZ_CHECK(entry.fieldKeys == keysOfColumns && entry.fieldTexts.size() == keysOfColumns.size(),
                   Shown(entry.address));
        EntryKind expected = EntryKind::NoAddress;
        if (key.contains('@'))
            expected = addresses.contains(key) ? EntryKind::Repeat : EntryKind::Address;
        if (expected == EntryKind::Address)
            addresses.insert(key);
        FUZZ_CHECK(list.Kind(i) == expected, Shown(entry.address));
        entries.append(entry.address);
    }
    return entries;
}

std::optional<QString> ValidUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// The lines of the file that hold more than line breaks and Ctrl+Z, as bytes.
QList<QByteArray> NonEmptyLines(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    QByteArray line;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!line.isEmpty())
                lines.append(line);
            line.clear();
        } else if (c != '\x1a') {
            line += c;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// What the address of a line may read as: that of the line in UTF-8 when that is
// valid, else in Windows-1252, with or without the byte-order marks it may start with
// (a file's own, or one left inside a file put together from several).
QStringList Readings(QByteArrayView line)
{
    const QByteArrayView bom("\xEF\xBB\xBF");
    QList<QByteArrayView> forms{line};
    while (forms.last().startsWith(bom))
        forms.append(forms.last().sliced(bom.size()));
    QStringList readings;
    for (const QByteArrayView form : forms) {
        const std::optional<QString> utf8 = ValidUtf8(form);
        readings.append(SplitMailbox(utf8 ? *utf8 : FromAnsi(form.toByteArray())).address);
    }
    return readings;
}

// A file of lines: its entries follow its lines in order; a line of nothing but
// byte-order marks, or with an empty address, may leave no entry.
void CheckLines(QByteArrayView bytes, QStringList entries)
{
    for (const QString& entry : entries) {
        FUZZ_CHECK(!entry.contains(u'\r') && !entry.contains(u'\n') && !entry.contains(QChar(0x1a)),
                   Shown(entry));
    }
    entries.removeAll(QString());
    const QList<QByteArray> lines = NonEmptyLines(bytes);
    qsizetype next = 0;
    for (const QByteArray& line : lines) {
        const QStringList readings = Readings(line);
        if (next < entries.size() && readings.contains(entries[next]))
            ++next;
        else
            FUZZ_CHECK(readings.contains(QString()),
                       ShownBytes(line) + QStringLiteral(" -> ") + Shown(entries.value(next)));
    }
    FUZZ_CHECK(next == entries.size(),
               QStringLiteral("%1 entries, %2 matched").arg(entries.size()).arg(next));
}

// The input's fields as the cells of a CSV with three columns, the e-mail column
// first, each quoted where a spreadsheet quotes it: every cell comes back as it was
// (a cell's Ctrl+Z aside, which a file never keeps), in its row.
void CheckCellsComeBack(QByteArrayView bytes)
{
    constexpr qsizetype kColumns = 3;
    const QList<QByteArrayView> fields = FuzzFields(bytes, 3 * 64);
    if (fields.isEmpty())
        return;
    const char separator = kCsvSeparators[uchar(bytes.front()) % 3];
    QByteArray file = QByteArray("E-Mail") + separator + "Text" + separator + "Mehr\r\n";
    QList<QStringList> rows;
    for (qsizetype first = 0; first < fields.size(); first += kColumns) {
        QStringList row;
        for (qsizetype column = 0; column < kColumns; ++column) {
            QByteArray cell = fields.value(first + column).toByteArray();
            cell.removeIf([](char c) { return c == '\x1a'; });
            row << DecodeTextLine(cell);
            const bool quoted =
                cell.contains(separator) || cell.contains('"') || cell.contains('\r') || cell.contains('\n');
            if (quoted)
                cell = '"' + cell.replace("\"", "\"\"") + '"';
            file += (column > 0 ? QByteArray(1, separator) : QByteArray()) + cell;
        }
        file += "\r\n";
        rows << row;
    }
    const AddressList list = AddressList::FromBytes(file);
    FUZZ_CHECK(list.size() == rows.size(),
               QStringLiteral("%1 rows, %2 read").arg(rows.size()).arg(list.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ListEntry entry = list.Entry(i);
        QStringList trimmed;
        for (const QString& cell : rows[i])
            trimmed << cell.trimmed();
        FUZZ_CHECK(entry.fieldTexts == trimmed, Shown(rows[i].join(u'|')));
        FUZZ_CHECK(entry.address == SplitMailbox(rows[i].first()).address, Shown(rows[i].first()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = FuzzBytes(data, size);
    const QStringList entries = AddressEntries(bytes);
    // A CSV names an e-mail column among its columns; lines offer "Name" at most.
    const QStringList columns = AddressList::ColumnsOf(bytes);
    if (columns.isEmpty() || columns == QStringList{QStringLiteral("Name")})
        CheckLines(bytes, entries);
    CheckCellsComeBack(bytes);
    return 0;
}
