#pragma once
// What a drop on one of the two file fields hands over.

#include <QString>

class QMimeData;

enum class DropOutcome { Accepted, NotAFileList, NotAFile };
// The first dropped file's full path in path when Accepted.
DropOutcome TakeDroppedFile(const QMimeData* data, QString& path);
