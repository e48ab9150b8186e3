#pragma once
// What a drop on one of the two file fields hands over.

#include <QString>

#include <optional>

class QEvent;
class QMimeData;

enum class DropOutcome { Accepted, NotAFileList, NotAFile };
// The first dropped file's full path in path when Accepted.
DropOutcome TakeDroppedFile(const QMimeData* data, QString& path);

// A drag over a file field, or the drop on it, taken whatever it carries: the dropped
// file's full path on the drop of a file; on the drop of anything else a box says what
// it seems to be.
std::optional<QString> FileDroppedBy(QEvent* event);
