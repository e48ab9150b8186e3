#pragma once
// Profile (INI) files, read and written the way the Windows profile functions do,
// so that a settings file moves between the Windows version and this one:
// section and key names without regard to case, blanks and one pair of enclosing
// quotes dropped on reading, a write that replaces one value in place and keeps
// every other line. CR LF written, LF alone understood.
//
// The layer remembers the file named last: a call with an empty file name uses it.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Largest settings file that is read or written. The program's own values stay far
// below it; a bigger file (edited by hand, damaged) is not read into memory.
inline constexpr qsizetype kMaxIniFileSize = 16 * 1024 * 1024;

// The value of key in section, or defaultValue when the file, section or key is
// missing (or the file is bigger than kMaxIniFileSize). A present empty value gives "".
// A value comes back whole, however long.
QString ReadIniValue(const QString& section, const QString& key, const QString& defaultValue,
                     const QString& file);
// The names of the file's sections in the order they first appear, each once (the
// first spelling of names that differ only in case). Empty when the file is missing
// or bigger than kMaxIniFileSize.
QStringList ReadIniSectionNames(const QString& file);
// Values of Windows-1252 characters are stored as those bytes, as the Windows version
// stores them; any other value in UTF-8 behind the byte-order mark (ToAnsiOrUtf8), so
// that every character comes back. A value with blanks at its ends or a quote at its
// start is written inside a pair of double quotes, which reading drops again. Line
// breaks become blanks. A failed write, or one that would make the file bigger than
// kMaxIniFileSize, leaves the file as it was.
void WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file);
// Several keys of one section in one write, each as WriteIniValue writes it.
void WriteIniValues(const QString& section, const QList<std::pair<QString, QString>>& values,
                    const QString& file);
