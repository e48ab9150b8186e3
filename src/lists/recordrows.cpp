#include "lists/recordrows.h"

#include "text/ansi.h"
#include "text/csvcells.h"

#include <QString>

namespace {

// Characters that make a spreadsheet read a cell as a formula when they begin it; the
// apostrophe itself, so that a cell that begins with one comes back as it was.
const QString kFormulaStarts = QStringLiteral("=+-@\t'");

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
    for (const char separator : kCsvSeparators) {
        const QList<QByteArray> cells = CsvRowCells(line, 0, separator);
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
    for (const char separator : kCsvSeparators) {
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
    qsizetype lineEnd = CsvLineEnd(data, pos);
    for (int i = 0;; ++i) {
        const CsvCellRead read = ReadCsvCell(data, pos, separator, lineEnd, i < 3 ? cells[i] : nullptr,
                                             row.scratch[i < 3 ? i : 0]);
        if (i == 1 && read.end == CsvCellEnd::Separator)
            row.afterAddress = read.next;
        if (read.end != CsvCellEnd::Separator) {
            for (QByteArrayView* cell : cells)
                *cell = WithoutFormulaGuard(*cell);
            return read.end == CsvCellEnd::Row ? read.next : -1;
        }
        pos = read.next;
    }
}
