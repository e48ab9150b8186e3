#include "lists/fallbackfolder.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString g_fallbackFolder;

} // namespace

QString RecordFallbackFolder()
{
    if (!g_fallbackFolder.isEmpty())
        return g_fallbackFolder;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("Quorvel-Versand"));
}

RecordFallbackFolderOverride::RecordFallbackFolderOverride(const QString& folder)
    : ScopedOverride(g_fallbackFolder, folder)
{
}
