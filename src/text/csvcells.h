#pragma once
// Cells of comma-separated text as spreadsheets write it: ";", "," or tab between
// cells, LF or CR LF after a row, quotes as RFC 4180 has them, so that a quoted cell
// may hold separators and line breaks. The delivery record and the address file both
// read their rows with it.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The separators spreadsheets save with: the one of German ones, that of English-
// language ones, and that of "text, tab-separated"; in the order they are tried.
inline constexpr char kCsvSeparators[] = {';', ',', '\t'};

// Where a cell ended: at a separator, at the LF that ends its row, or with the data.
enum class CsvCellEnd { Separator, Row, Data };

struct CsvCellRead
{
    CsvCellEnd end;
    qsizetype next; // after the separator or the LF; the data's size when it ended
};

// Reads one cell of data from pos. Unquoted, it runs to the next separator or LF; a
// CR just before that LF belongs to the line break. Quoted, its quotes are undone into
// scratch, and what follows the closing quote up to the separator is kept too. A quote
// closes a cell only where the cell ends; a quote that is never closed so, typed by
// hand, is dropped and the cell read as unquoted, so that it cannot swallow the rows
// after it. Only where the data ends in the same line does the cell run to the data's
// end. lineEnd is the first LF at or after pos (or the data's size), kept up to date, so
// that a row costs one search for its LF and one for each separator. cell may be null
// for a cell that no one reads.
CsvCellRead ReadCsvCell(QByteArrayView data, qsizetype pos, char separator, qsizetype& lineEnd,
                        QByteArrayView* cell, QByteArray& scratch);

// The first LF at or after pos, or the data's size: the lineEnd to start a row with.
qsizetype CsvLineEnd(QByteArrayView data, qsizetype pos);

// Every cell of the row at pos, quotes undone; *last (when given) tells how its last
// cell ended: with a line break, and where the next row begins, or with the data.
QList<QByteArray> CsvRowCells(QByteArrayView data, qsizetype pos, char separator,
                              CsvCellRead* last = nullptr);
