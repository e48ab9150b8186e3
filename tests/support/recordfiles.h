#pragma once
// Reading delivery records the way the tests judge them: through Python's csv
// module, not through the program's own reader.

#include "filefaults.h"

#include <QList>
#include <QString>
#include <QStringList>

struct PythonRecord
{
    bool read = false; // false when Python could not read it
    bool byteOrderMark = false;
    bool crLfLines = false;
    QList<QStringList> rows; // the header first
    // The rows after the header without their time, which no test can foresee:
    // address, outcome, the server's reply.
    QList<QStringList> Entries() const;
};
PythonRecord ReadRecordWithPython(const QString& csvPath);

// The records (CSV files) in folder, by name.
QStringList RecordFiles(const QString& folder);
