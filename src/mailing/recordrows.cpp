#include "mailing/recordrows.h"

#include "text/ansi.h"

#include <QString>

#include <cstring>

namespace {

// Characters that make a spreadsheet read a cell as a formula when they begin it; the
// apostrophe itself, so that a cell that begins with one comes back as it was.
const QString kFormulaStarts = QStringLiteral("=+-@\t'");
// The separators that spreadsheets save a record with: the program's own, that of
// an English-language spreadsheet, and that of "text, tab-separated".
constexpr char kSeparators[] = {';', ',', '\t'};

QString Cell(QString text)
{
    for (QChar& c : text) {
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
            c = QChar(QChar::ReplacementCharacter);
    }
    if (!text.isEmpty() && kFormulaStarts.contains(text.at(0)))
        text.prepend(u'\'');
    return text;
}

QByteArray CellBytes(const QString& text, char separator)
{
    QByteArray bytes = Cell(text).toUtf8();
    if (bytes.contains(separator) || bytes.contains('"'))
        bytes = '"' + bytes.replace("\"", "\"\"") + '"';
    return bytes;
}

QByteArrayView WithoutFormulaGuard(QByteArrayView cell)
{
    if (cell.size() >= 2 && cell.at(0) == '\'' && kFormulaStarts.contains(QChar::fromLatin1(cell.at(1))))
        return cell.sliced(1);
    return cell;
}

// Where a cell ended: at a separator, at the LF that ends its row, or with the data.
enum class CellEnd { Separator, Row, Data };

struct CellRead
{
    CellEnd end;
    qsizetype next; // after the separator or the LF; the data's size when it ended
};

// Reads one cell of data from pos. Unquoted, it runs to the next separator or LF; a
// CR just before that LF belongs to the line break. Quoted, its quotes are undone into
// scratch, and what follows the closing quote up to the separator is kept too; a quote
// that is never closed, typed by hand, is dropped and the cell read as unquoted. lineEnd
// is the first LF at or after pos (or the data's size), kept up to date, so that a row
// costs one search for its LF and one for each separator. cell may be null for a cell
// that no one reads.
CellRead ReadCell(QByteArrayView data, qsizetype pos, char separator, qsizetype& lineEnd,
                  QByteArrayView* cell, QByteArray& scratch)
{
    const char* d = data.data();
    const qsizetype size = data.size();
    auto find = [&](char c, qsizetype from, qsizetype to) {
        const void* at = from < to ? std::memchr(d + from, c, size_t(to - from)) : nullptr;
        return at ? qsizetype(static_cast<const char*>(at) - d) : to;
    };
    qsizetype textStart = pos;
    bool quotesUndone = false;
    if (pos < size && d[pos] == '"') {
        qsizetype closing = pos + 1;
        while ((closing = find('"', closing, size)) + 1 < size && d[closing + 1] == '"')
            closing += 2;
        // A quote closes a cell only where the cell ends; one anywhere else is another
        // quote typed by hand, and the rows between the two are rows of their own.
        const char after = closing + 1 < size ? d[closing + 1] : '\n';
        if (after != separator && after != '\r' && after != '\n')
            closing = size;
        if (closing >= size && lineEnd >= size) {
            // The data ends inside the quotes: a write cut short.
            if (cell)
                *cell = data.sliced(pos + 1);
            return {CellEnd::Data, size};
        }
        textStart = pos + 1;
        if (closing < size) {
            quotesUndone = true;
            if (cell) {
                scratch.resize(0);
                for (qsizetype from = pos + 1; from < closing;) {
                    const qsizetype quote = find('"', from, closing);
                    scratch.append(d + from, quote - from);
                    if (quote < closing)
                        scratch += '"';
                    from = quote + 2;
                }
            }
            textStart = closing + 1;
            if (lineEnd < textStart)
                lineEnd = find('\n', textStart, size);
        }
    }
    const qsizetype stop = find(separator, textStart, lineEnd);
    qsizetype textEnd = stop;
    if (stop == lineEnd && stop < size && textEnd > textStart && d[textEnd - 1] == '\r')
        --textEnd;
    if (cell) {
        const QByteArrayView text = data.sliced(textStart, textEnd - textStart);
        if (quotesUndone) {
            scratch += text;
            *cell = scratch;
        } else {
            *cell = text;
        }
    }
    if (stop < lineEnd)
        return {CellEnd::Separator, stop + 1};
    if (stop < size)
        return {CellEnd::Row, stop + 1};
    return {CellEnd::Data, size};
}

// Reads every cell of line, which holds no LF.
QList<QByteArray> AllCells(QByteArrayView line, char separator)
{
    QList<QByteArray> cells;
    qsizetype lineEnd = line.size();
    QByteArray scratch;
    for (qsizetype pos = 0;;) {
        QByteArrayView cell;
        const CellRead read = ReadCell(line, pos, separator, lineEnd, &cell, scratch);
        cells.append(cell.toByteArray());
        if (read.end != CellEnd::Separator)
            return cells;
        pos = read.next;
    }
}

QByteArray HeaderLine(char separator)
{
    return JoinedCells(RecordHeader(), RecordForm{.separator = separator});
}

} // namespace

const QStringList& RecordHeader()
{
    static const QStringList header{QStringLiteral("Zeit"), QStringLiteral("Adresse"),
                                    QStringLiteral("Ergebnis"), QStringLiteral("Antwort des Servers")};
    return header;
}

QByteArray JoinedCells(const QStringList& cells, const RecordForm& form)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            bytes += form.separator;
        bytes += CellBytes(cells.at(i), form.separator);
    }
    return bytes;
}

QByteArray RowBytes(const QStringList& cells, const RecordForm& form)
{
    return JoinedCells(cells, form) + (form.crLf ? "\r\n" : "\n");
}

std::optional<RecordForm> FormOfHeader(QByteArrayView line)
{
    const bool crLf = line.endsWith('\r');
    if (crLf)
        line.chop(1);
    for (const char separator : kSeparators) {
        const QList<QByteArray> cells = AllCells(line, separator);
        const QStringList& header = RecordHeader();
        if (cells.size() < header.size())
            continue;
        bool matches = true;
        for (qsizetype i = 0; i < cells.size() && matches; ++i)
            matches = i < header.size() ? cells[i] == header[i].toUtf8() : cells[i].isEmpty();
        if (matches)
            return RecordForm{.separator = separator, .crLf = crLf};
    }
    return std::nullopt;
}

bool IsHeaderStart(QByteArrayView bytes)
{
    if (kUtf8ByteOrderMark.startsWith(bytes))
        return true;
    if (bytes.startsWith(kUtf8ByteOrderMark))
        bytes = bytes.sliced(kUtf8ByteOrderMark.size());
    for (const char separator : kSeparators) {
        if (QByteArrayView(HeaderLine(separator) + '\r').startsWith(bytes))
            return true;
    }
    return false;
}

qsizetype ReadRecordRow(QByteArrayView data, qsizetype pos, char separator, RecordRow& row)
{
    QByteArrayView* cells[] = {&row.time, &row.address, &row.outcome};
    for (QByteArrayView* cell : cells)
        *cell = QByteArrayView();
    row.afterAddress = -1;
    const qsizetype size = data.size();
    const void* lf = pos < size ? std::memchr(data.data() + pos, '\n', size_t(size - pos)) : nullptr;
    qsizetype lineEnd = lf ? qsizetype(static_cast<const char*>(lf) - data.data()) : size;
    for (int i = 0;; ++i) {
        const CellRead read =
            ReadCell(data, pos, separator, lineEnd, i < 3 ? cells[i] : nullptr, row.scratch[i < 3 ? i : 0]);
        if (i == 1 && read.end == CellEnd::Separator)
            row.afterAddress = read.next;
        if (read.end != CellEnd::Separator) {
            for (QByteArrayView* cell : cells)
                *cell = WithoutFormulaGuard(*cell);
            return read.end == CellEnd::Row ? read.next : -1;
        }
        pos = read.next;
    }
}
