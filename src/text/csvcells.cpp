#include "text/csvcells.h"

#include <cstring>

namespace {

// Where c is first found in data from from up to to; to when it is not there.
qsizetype FindIn(QByteArrayView data, char c, qsizetype from, qsizetype to)
{
    const void* at = from < to ? std::memchr(data.data() + from, c, size_t(to - from)) : nullptr;
    return at ? qsizetype(static_cast<const char*>(at) - data.data()) : to;
}

// The text between the quotes at open and close, with each doubled quote made one.
void Unquote(QByteArrayView data, qsizetype open, qsizetype close, QByteArray& scratch)
{
    scratch.resize(0);
    for (qsizetype from = open + 1; from < close;) {
        const qsizetype quote = FindIn(data, '"', from, close);
        scratch.append(data.data() + from, quote - from);
        if (quote < close)
            scratch += '"';
        from = quote + 2;
    }
}

} // namespace

CsvCellRead ReadCsvCell(QByteArrayView data, qsizetype pos, char separator, qsizetype& lineEnd,
                        QByteArrayView* cell, QByteArray& scratch)
{
    const char* d = data.data();
    const qsizetype size = data.size();
    auto find = [data](char c, qsizetype from, qsizetype to) { return FindIn(data, c, from, to); };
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
            // The data ends inside the quotes.
            if (cell)
                *cell = data.sliced(pos + 1);
            return {CsvCellEnd::Data, size};
        }
        textStart = pos + 1;
        if (closing < size) {
            quotesUndone = true;
            if (cell)
                Unquote(data, pos, closing, scratch);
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
        return {CsvCellEnd::Separator, stop + 1};
    if (stop < size)
        return {CsvCellEnd::Row, stop + 1};
    return {CsvCellEnd::Data, size};
}

qsizetype CsvLineEnd(QByteArrayView data, qsizetype pos)
{
    const qsizetype size = data.size();
    const void* lf = pos < size ? std::memchr(data.data() + pos, '\n', size_t(size - pos)) : nullptr;
    return lf ? qsizetype(static_cast<const char*>(lf) - data.data()) : size;
}

QList<QByteArray> CsvRowCells(QByteArrayView data, qsizetype pos, char separator, CsvCellRead* last)
{
    QList<QByteArray> cells;
    qsizetype lineEnd = CsvLineEnd(data, pos);
    QByteArray scratch;
    for (;;) {
        QByteArrayView cell;
        const CsvCellRead read = ReadCsvCell(data, pos, separator, lineEnd, &cell, scratch);
        cells.append(cell.toByteArray());
        if (read.end != CsvCellEnd::Separator) {
            if (last)
                *last = read;
            return cells;
        }
        pos = read.next;
    }
}
