#pragma once
// Profile (INI) files, read and written the way the Windows profile functions do,
// so that a settings file moves between the Windows version and this one:
// section and key names without regard to case, blanks and one pair of enclosing
// quotes dropped on reading, a write that replaces one value in place and keeps
// every other line. CR LF written, LF alone understood.
//
// The layer remembers the file named last: a call with an empty file name uses it.

#include <QString>

// Longest value a read returns, as the profile functions with their 32,767-byte buffer.
inline constexpr int kMaxIniValueLength = 32766;

// The value of key in section, or defaultValue when the file, section or key is
// missing. A present empty value gives "".
QString ReadIniValue(const QString& section, const QString& key, const QString& defaultValue,
                     const QString& file);
// Values of Windows-1252 characters are stored as those bytes, as the Windows version
// stores them; any other value in UTF-8 behind the byte-order mark (ToAnsiOrUtf8), so
// that every character comes back. A value with blanks at its ends or a quote at its
// start is written inside a pair of double quotes, which reading drops again. Line
// breaks become blanks. Failures are silent.
void WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file);
