#pragma once
// Reading delivery records the way the tests judge them: through Python's csv
// module, not through the program's own reader; and a folder that no record can
// be written in.

#include <QFileDevice>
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

// While it lives, the folder or file at path cannot be written (nothing created in a
// folder): by its permissions, or for root, who passes them, by the immutable
// attribute. isUnwritable() is false when neither works on this machine.
class UnwritablePath
{
public:
    explicit UnwritablePath(const QString& path);
    ~UnwritablePath();
    UnwritablePath(const UnwritablePath&) = delete;
    UnwritablePath& operator=(const UnwritablePath&) = delete;
    bool isUnwritable() const { return m_unwritable; }

private:
    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_immutable = false;
    bool m_unwritable = false;
};
