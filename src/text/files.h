#pragma once
// The program folder, the file test, reading a file whole, and the version text.

#include "text/programversion.h"

#include <QByteArray>
#include <QString>

class QFile;

#include <optional>

// Folder of the running executable, ending in exactly one separator.
QString AppDir();
// path with the platform's folder separator appended unless it already ends in one,
// so that a file name can be added to a folder however the folder was given.
QString WithTrailingSeparator(const QString& path);

// The first ordinary file that path names or matches ("*" and "?" as wildcards).
// Folders, hidden files (names starting with "."), devices and pipes never match.
// Empty when there is none.
QString FirstPlainFileMatch(const QString& path);
// True when path names, or as a pattern matches, such a file. Never fails: every
// error reads as false.
bool FileExists(const QString& path);

// Asks the system to back a large buffer that is filled once and then read with
// huge pages: a 200 MB address list then costs a few hundred page faults rather
// than fifty thousand, which on a virtual machine is most of the time it takes to
// read it. Does nothing where there are none.
void PreferHugePages(void* data, qsizetype size);

// Every byte of the file, one after the other. A path that names no ordinary file
// gives none; so does a file that cannot be opened, and one that fails while being
// read gives what was read. Nobody is told: the run then finds no address in it.
QByteArray ReadWholeFile(const QString& path);
// Every byte of the file, or nothing at all when it names no ordinary file, cannot be
// opened or fails while being read: for a caller that must tell an empty file from
// one that it could not read.
std::optional<QByteArray> ReadCompleteFile(const QString& path);

// Whether what was written to the open file is on disk (its data, not necessarily
// its times): what a write that must survive a power cut waits for.
bool SyncFileData(const QFile& file);
// A file just made or renamed in a folder is on disk only with the folder's entry.
void SyncFolder(const QString& folder);

// One line of a text file whose lines may have been written by different programs:
// UTF-8 when the bytes are valid UTF-8, else Windows-1252. Deciding line by line
// keeps one stray Windows-1252 byte from turning every other line into mojibake.
QString DecodeTextLine(QByteArrayView bytes);
// How many times c occurs in bytes: the lines of a long file, counted several times
// faster than byte by byte when they are few and long.
qsizetype CountOf(QByteArrayView bytes, char c);
// What QChar::isSpace calls blank among the ASCII characters.
inline bool IsAsciiBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
// True when every byte is below 0x80: such bytes read the same in either encoding.
bool IsAscii(QByteArrayView bytes);
// True when every character is below U+0080.
bool IsAscii(QStringView text);

struct VersionNumbers
{
    int major = 0;
    int minor = 0;
    int revision = 0;
};
inline constexpr VersionNumbers kProgramVersion{kProgramVersionMajor, kProgramVersionMinor,
                                                kProgramVersionRevision};

// Flag 256: short form with revision letter ("1.3a"), else "1.3.105".
// Low byte 0: " (V…)", 1: bare, 2: " [V…]", other: "".
QString VersionText(int flags, const VersionNumbers& version = kProgramVersion);
