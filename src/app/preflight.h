#pragma once
// The checks before every run, test or real: that each placeholder of subject and
// text names a column of the address file, and the question asked when the
// attachment field names no file.

#include <QString>

#include <functional>

class QObject;
class SerialWorker;

// True when the run may start; asks when the attachment field names no file.
bool PreflightCheck(const QString& attachmentText);

// Calls done with true when every placeholder of subject and text names a column of
// the address file and every "{" is closed; otherwise a box names the ones that do
// not, and done gets false: the run must not start. Reads the address file only when
// there is a placeholder, then through worker, and calls done on context's thread.
void PlaceholderCheck(const QString& subject, const QString& text, const QString& addressFile,
                      SerialWorker& worker, QObject* context, std::function<void(bool passed)> done);
