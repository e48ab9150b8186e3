#include "lists/listform.h"

#include "text/ansi.h"
#include "text/csvcells.h"
#include "text/files.h"
#include "text/placeholders.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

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

// A CSV is known by its first row: read with one of the separators, it names an
// e-mail column. Only short cells are decoded to see, so that the first line of a long
// file of other lines costs little.
std::optional<ListLayout> CsvLayoutOf(QByteArrayView content)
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
        ListLayout csv;
        csv.form = ListForm::Csv;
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

} // namespace

// Where the entries' bytes begin and end: after a byte-order mark, and before one
// closing line break, which is no entry of its own.
std::pair<qint64, qint64> ListContentSpan(QByteArrayView bytes)
{
    const qint64 begin = bytes.startsWith(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    qint64 end = bytes.size();
    if (end - begin >= 2 && bytes.at(end - 2) == '\r' && bytes.at(end - 1) == '\n')
        end -= 2;
    else if (end - begin >= 1 && bytes.at(end - 1) == '\n')
        --end;
    return {begin, end};
}

ListLayout LayoutOfList(QByteArrayView content)
{
    if (std::optional<ListLayout> csv = CsvLayoutOf(content))
        return std::move(*csv);
    ListLayout lines;
    if (HasMailboxLine(content)) {
        lines.form = ListForm::NameAddress;
        lines.columns = QStringList{QStringLiteral("Name")};
        lines.columnKeys = QStringList{FieldKey(lines.columns.first())};
    }
    return lines;
}
