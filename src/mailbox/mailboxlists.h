#pragma once
// What a check of the mailbox takes into the files next to the address list: the
// unsubscribe list "<list>-abmeldungen.txt" and the list of undeliverable addresses
// "<list>-unzustellbar.txt", each in the forms an address file has (a line is added
// in the file's own form), and a log of every address taken, so that a person can
// see why and undo it by deleting the address from its list:
//
//   Zeit;Adresse;Eingetragen in;Grund
//   2026-12-14 09:12:03;anna@example.org;kunden-unzustellbar.txt;Unzustellbar (5.1.1): …
//
// "<list>-postfach.csv", written as the delivery record is: UTF-8 with byte-order
// mark, ";" between cells, CR LF, cells that a spreadsheet would take for a formula
// defused. The lists are sets: an address they hold (by its AddressKey) is not
// added again. Every write is on disk before it returns.

#include <QList>
#include <QString>

// "<address file's name without its last extension>-postfach.csv", next to it.
QString MailboxLogPath(const QString& addressFile);

enum class TakenList { Unsubscribe, Undeliverable };

struct TakenAddress
{
    QString address{};
    TakenList list = TakenList::Undeliverable;
    QString reason{}; // for the log
};

struct ListsWritten
{
    bool ok = false;
    QString failure{};           // German, why not; empty when ok
    QList<TakenAddress> added{}; // those their list did not hold yet, in the order given
};

// Adds each address to its list next to addressFile, unless the list holds it already
// or it comes twice, and a row of the log for each one added. The log is written
// first: a write that is cut short leaves a row too many, never an address that no
// row explains. A file that cannot be read or written leaves it at that, with
// nothing of the failed write left in the file.
ListsWritten AddToLists(const QString& addressFile, const QList<TakenAddress>& taken);
