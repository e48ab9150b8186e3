#pragma once
// The rows of the CSV files kept beside an address file (the delivery record, the
// mailbox check's log) as cells: written in the program's own form (";"
// between cells, CR LF) or in the form of a record that a spreadsheet saved, and read
// back in whichever of those forms, with quotes as RFC 4180 has them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// How a record separates its cells and rows. A record that a spreadsheet saved keeps
// its form: the rows added to it are written in it too.
struct RecordForm
{
    char separator = ';';
    bool crLf = true; // CR LF after each row, else LF alone
};

// The time cell of a row: a space, not "T", between date and time, so that German
// spreadsheets read it as a date and time rather than as text.
inline const QString kRecordCellTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The header row's cells.
const QStringList& RecordHeader();

// One row: a cell that a spreadsheet would take for a formula gets a leading
// apostrophe, line breaks and other control characters (but tabs) become U+FFFD, a
// cell with the separator or '"' is quoted; the line break at the end.
QByteArray RowBytes(const QStringList& cells, const RecordForm& form);
// The cells joined by the separator, without a line break: the start of a row.
QByteArray JoinedCells(const QStringList& cells, const RecordForm& form);

// The form of a record whose header row (without its LF) is line: the separator by
// which it reads as the header's cells, perhaps followed by empty ones. None when it
// is no header row in any of ";", "," and tab.
std::optional<RecordForm> FormOfHeader(QByteArrayView line);
// Whether bytes, which hold no LF, are the start of a record's first row as the
// program or a spreadsheet writes it: what a write cut short leaves of a new record.
bool IsHeaderStart(QByteArrayView bytes);

// The first three cells of a row (time, address, outcome), each empty when the row has
// fewer, with the apostrophe put before a formula taken off. They are views into the
// record, or into the row's own memory when quotes had to be undone, which the next
// row read with it uses again.
struct RecordRow
{
    QByteArrayView time{};
    QByteArrayView address{};
    QByteArrayView outcome{};
    // Where the cell after the address begins; -1 when no separator follows it.
    qsizetype afterAddress = -1;
    QByteArray scratch[3]{};
};
// Reads the row at pos of data. Returns where the next row begins, after the LF that
// ends this one, or -1 when the data ends inside it. A quoted cell may hold
// separators and line breaks. A quote that is never closed (typed into a cell by
// hand) is dropped and its cell read as unquoted, so that it cannot swallow the rows
// after it; only where the data ends in the same line is it a write cut short.
qsizetype ReadRecordRow(QByteArrayView data, qsizetype pos, char separator, RecordRow& row);
