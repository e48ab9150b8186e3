#include "recordfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

PythonRecord ReadRecordWithPython(const QString& csvPath)
{
    PythonRecord record;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUORVEL_TEST_SUPPORT_DIR "/read_record.py"), csvPath});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return record;
    const QJsonObject json = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    record.read = true;
    record.byteOrderMark = json.value(QStringLiteral("bom")).toBool();
    record.crLfLines = json.value(QStringLiteral("crlf")).toBool();
    for (const QJsonValue& row : json.value(QStringLiteral("rows")).toArray()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells << cell.toString();
        record.rows << cells;
    }
    return record;
}

QList<QStringList> PythonRecord::Entries() const
{
    QList<QStringList> entries;
    for (const QStringList& row : rows.mid(1))
        entries << row.mid(1);
    return entries;
}

QStringList RecordFiles(const QString& folder)
{
    // Not "*.csv": an address file may be one too.
    return QDir(folder).entryList({QStringLiteral("*-versand-*.csv")}, QDir::Files, QDir::Name);
}
