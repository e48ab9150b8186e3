#pragma once
// The question asked before every run, test or real, when the attachment field
// names no file.

#include <QString>

// True when the run may start; asks when the attachment field names no file.
bool PreflightCheck(const QString& attachmentText);
