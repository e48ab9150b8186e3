#pragma once
// Profile (INI) files, read and written the way the Windows profile functions do,
// so that a settings file moves between the Windows version and this one:
// section and key names without regard to case, blanks and one pair of enclosing
// quotes dropped on reading, a write that replaces one value in place and keeps
// every other line. Windows-1252 on disk; CR LF written, LF alone understood.
//
// The layer remembers the file named last: a call with an empty file name uses it.

#include <QByteArray>
#include <QString>

// Longest value a read returns, as the profile functions with their 32,767-byte buffer.
inline constexpr int kMaxIniValueLength = 32766;

// The value of key in section, or defaultValue when the file, section or key is
// missing. A present empty value gives "".
QString ReadIniValue(const QString& section, const QString& key, const QString& defaultValue,
                     const QString& file);
// Characters without a Windows-1252 byte are written as '?'. Failures are silent.
void WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file);

// The same on the value's raw bytes, for a caller that keeps its own encoding in a
// value. ReadIniBytes returns the whole value (trimmed, quotes dropped, not cut)
// and tells through found whether the key is there.
QByteArray ReadIniBytes(const QString& section, const QString& key, const QString& file, bool* found);
void WriteIniBytes(const QString& section, const QString& key, const QByteArray& value, const QString& file);
