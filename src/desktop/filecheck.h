#pragma once
// The file test and the overflow-checked counter that several parts lean on.

#include <QString>

// True when path names, or as a pattern matches, an ordinary file (not a folder,
// not a hidden file). Never fails: every error reads as false.
bool FileExists(const QString& path);

// Adds one; at the largest 32-bit value it throws std::overflow_error and leaves counter unchanged.
void Increment(qint32& counter);
