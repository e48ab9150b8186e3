#pragma once
// The forms an address file comes in, told apart by its content alone:
//
//   anna@example.org                     Lines: one address per line
//   Anna Muster <anna@example.org>       NameAddress: lines, some of them with a name
//   Anrede;Vorname;Nachname;E-Mail       Csv: a header row that names an e-mail column,
//   Frau;Anna;Muster;anna@example.org    ";", "," or tab, quotes as RFC 4180 has them

#include <QByteArrayView>
#include <QStringList>

#include <utility>

enum class ListForm { Lines, NameAddress, Csv };

// Ctrl+Z, which old editors left at the end of a file: no part of any entry.
inline constexpr char kCtrlZ = 26;

// Where a list's entries are, and what a placeholder can name in them.
struct ListLayout
{
    ListForm form = ListForm::Lines;
    char separator = 0; // of a CSV's cells
    qsizetype addressColumn = -1;
    qsizetype nameColumn = -1;
    qsizetype firstNameColumn = -1;
    qsizetype lastNameColumn = -1;
    // A CSV's header cells as written, "Name" for NameAddress lines; each as FieldKey has it.
    QStringList columns{};
    QStringList columnKeys{};
    // Where the first entry begins, counted from the start of the content; -1 when a
    // CSV's header row runs to the end and leaves no row at all.
    qint64 bodyStart = 0;
};

// Where the entries' bytes begin and end: after a byte-order mark, and before one
// closing line break, which is no entry of its own.
std::pair<qint64, qint64> ListContentSpan(QByteArrayView bytes);
// The layout of a list's content, as ListContentSpan cuts it out.
ListLayout LayoutOfList(QByteArrayView content);
