#pragma once
// Reading a delivery record back: which addresses it has settled, how far its run got,
// and where a write was cut short, whatever a spreadsheet made of its form.

#include "lists/addresslist.h"
#include "lists/recordrows.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// What a record says about the addresses it holds.
struct RecordSummary
{
    // Whether the bytes are a record at all: not when the file could not be read, or
    // when its first row is no header row in any form (not text, another file); the
    // rest then says nothing. An empty file, or one that ends inside its header row,
    // is a record without rows.
    bool understood = false;
    SettledKeys settled{};
    // The entries the run reached: its rows, but a later attempt at an address
    // already in the record not counted twice.
    qint64 reached = 0;
    QDateTime lastRowTime{};
    // A submission that was begun but never given an outcome.
    std::optional<QString> unfinishedAddress{};
    // The bytes up to the end of the last whole row, or of the begun row.
    qint64 validLength = 0;
    bool headerComplete = false;
    // The form of its header row, which the rows added to it keep.
    RecordForm form{};
};
RecordSummary SummariseRecord(const QByteArray& bytes);
// The record at path, read whole; not understood when it cannot be read.
RecordSummary ReadRecord(const QString& path);
