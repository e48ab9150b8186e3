#include "app/filedrop.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

DropOutcome TakeDroppedFile(const QMimeData* data, QString& path)
{
    if (!data || !data->hasUrls())
        return DropOutcome::NotAFileList;
    QString first;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            first = QDir::toNativeSeparators(url.toLocalFile());
            break;
        }
    }
    if (first.isEmpty())
        return DropOutcome::NotAFileList;
    if (QFileInfo(first).isDir())
        return DropOutcome::NotAFile;
    path = first;
    return DropOutcome::Accepted;
}
