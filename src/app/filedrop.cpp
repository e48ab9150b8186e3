#include "app/filedrop.h"

#include "desktop/platform.h"

#include <QDir>
#include <QDropEvent>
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

std::optional<QString> FileDroppedBy(QEvent* event)
{
    auto* drop = static_cast<QDropEvent*>(event);
    // Any data is taken, so that what is not a file can be told so on the drop.
    drop->acceptProposedAction();
    if (event->type() != QEvent::Drop)
        return std::nullopt;
    QString path;
    switch (TakeDroppedFile(drop->mimeData(), path)) {
    case DropOutcome::NotAFileList:
        MsgBox(QStringLiteral("Dies scheint kein Dateiordner zu sein."), MsgBoxStyle::Information);
        break;
    case DropOutcome::NotAFile:
        MsgBox(QStringLiteral("Dies scheint keine Datei zu sein."), MsgBoxStyle::Information);
        break;
    case DropOutcome::Accepted:
        return path;
    }
    return std::nullopt;
}
