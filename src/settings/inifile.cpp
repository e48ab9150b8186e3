#include "settings/inifile.h"

#include "text/ansi.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>

namespace {

QString UseFile(const QString& file)
{
    static QMutex guard;
    static QString lastFile;
    const QMutexLocker locker(&guard);
    if (!file.isEmpty())
        lastFile = file;
    return lastFile;
}

// What the profile functions skip around names and values (Ctrl-Z included,
// the end-of-file mark of old DOS editors).
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

QByteArray TrimBlanks(const QByteArray& bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && IsBlank(bytes[begin]))
        ++begin;
    while (end > begin && IsBlank(bytes[end - 1]))
        --end;
    return bytes.mid(begin, end - begin);
}

bool SameName(const QByteArray& raw, const QString& name)
{
    return FromAnsi(raw).compare(name, Qt::CaseInsensitive) == 0;
}

// The name of a "[name]" line; false for every other line.
bool SectionLine(const QByteArray& line, QByteArray& name)
{
    const QByteArray trimmed = TrimBlanks(line);
    if (!trimmed.startsWith('['))
        return false;
    qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        close = trimmed.size();
    name = TrimBlanks(trimmed.mid(1, close - 1));
    return true;
}

// Splits a "key=value" line; comments and lines without "=" hold no key.
bool KeyLine(const QByteArray& line, QByteArray& key, QByteArray& value)
{
    const QByteArray trimmed = TrimBlanks(line);
    if (trimmed.startsWith(';'))
        return false;
    const qsizetype equals = trimmed.indexOf('=');
    if (equals < 0)
        return false;
    key = TrimBlanks(trimmed.left(equals));
    value = TrimBlanks(trimmed.mid(equals + 1));
    return true;
}

QList<QByteArray> SplitLines(QByteArray data)
{
    // A byte-order mark left by an editor must not hide the first section.
    if (data.startsWith(kUtf8ByteOrderMark))
        data.remove(0, kUtf8ByteOrderMark.size());
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

struct Location
{
    qsizetype section = -1;     // the "[section]" line
    qsizetype key = -1;         // the key's line inside it
    qsizetype lastContent = -1; // the section's last non-empty line
};

// Only the first section of that name counts, and in it the first line of the key.
Location Locate(const QList<QByteArray>& lines, const QString& section, const QString& key)
{
    Location at;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name;
        if (SectionLine(lines[i], name)) {
            if (at.section >= 0)
                break;
            if (SameName(name, section))
                at.section = at.lastContent = i;
            continue;
        }
        if (at.section < 0)
            continue;
        if (!TrimBlanks(lines[i]).isEmpty())
            at.lastContent = i;
        QByteArray lineKey;
        QByteArray value;
        if (KeyLine(lines[i], lineKey, value) && SameName(lineKey, key)) {
            at.key = i;
            break;
        }
    }
    return at;
}

// The program's own writes never make a file this big; a bigger one (edited by hand,
// damaged, a sparse file of many gigabytes) must not be read into memory.
bool TooBig(qint64 size, const QString& path)
{
    if (size <= kMaxIniFileSize)
        return false;
    qWarning("Einstellungsdatei %s nicht gelesen: sie ist größer als %lld Bytes.", qUtf8Printable(path),
             static_cast<long long>(kMaxIniFileSize));
    return true;
}

bool ReadFile(const QString& path, QByteArray& data)
{
    // Only an ordinary file: a pipe or device of that name would block the start.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || TooBig(file.size(), path))
        return false;
    data = file.readAll();
    return file.error() == QFileDevice::NoError && !TooBig(data.size(), path);
}

// Lays key=value into lines: in place of the key's line, else at the end of its
// section, else in a new section at the end.
void Place(QList<QByteArray>& lines, const QString& section, const QString& key, const QByteArray& value)
{
    const Location at = Locate(lines, section, key);
    if (at.key >= 0) {
        QByteArray oldKey;
        QByteArray oldValue;
        KeyLine(lines[at.key], oldKey, oldValue);
        lines[at.key] = oldKey + '=' + value;
    } else if (at.section >= 0) {
        lines.insert(at.lastContent + 1, ToAnsi(key) + '=' + value);
    } else {
        if (!lines.isEmpty() && !TrimBlanks(lines.last()).isEmpty())
            lines.append(QByteArray());
        lines.append('[' + ToAnsi(section) + ']');
        lines.append(ToAnsi(key) + '=' + value);
    }
}

void WriteLocked(const QString& path, const QString& section,
                 const QList<std::pair<QString, QByteArray>>& values)
{
    const bool existed = QFileInfo::exists(path);
    QByteArray data;
    // Rather write nothing than replace a file that could not be read.
    if (existed && !ReadFile(path, data))
        return;

    QList<QByteArray> lines = SplitLines(data);
    for (const auto& [key, value] : values)
        Place(lines, section, key, value);

    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    // Never write what the next read would refuse: the old file keeps every other key.
    if (out.size() > kMaxIniFileSize) {
        qWarning("Einstellung %s nicht gespeichert: die Einstellungsdatei würde größer als %lld Bytes.",
                 qUtf8Printable(values.value(0).first), static_cast<long long>(kMaxIniFileSize));
        return;
    }

    // A new file in a temporary name, renamed over the old one when complete:
    // a crash or a full disk leaves the old file whole. QSaveFile keeps an
    // existing file's permissions.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The file holds a password that anyone can restore: only its owner may read a new one.
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A write that fails only when the buffer is flushed (a full disk) is not seen by
    // commit, which would rename the cut-off file over the old one.
    if (file.write(out) != out.size() || !file.flush())
        return file.cancelWriting();
    file.commit();
}

// Reading drops the blanks around a value and one pair of enclosing quotes (as the
// Windows version does); a value that would lose either is written inside a pair of
// double quotes, which both versions drop again.
QByteArray Quoted(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return bytes;
    if (IsBlank(bytes.front()) || IsBlank(bytes.back()) || bytes.front() == '"' || bytes.front() == '\'')
        return '"' + bytes + '"';
    return bytes;
}

QByteArray ReadIniBytes(const QString& section, const QString& key, const QString& file, bool& found)
{
    found = false;
    const QString path = UseFile(file);
    QByteArray data;
    if (path.isEmpty() || !ReadFile(path, data))
        return QByteArray();
    const QList<QByteArray> lines = SplitLines(data);
    const Location at = Locate(lines, section, key);
    if (at.key < 0)
        return QByteArray();
    QByteArray lineKey;
    QByteArray value;
    KeyLine(lines[at.key], lineKey, value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    found = true;
    return value;
}

void WriteIniBytes(const QString& section, const QList<std::pair<QString, QByteArray>>& values,
                   const QString& file)
{
    const QString path = UseFile(file);
    if (path.isEmpty())
        return;
    // Two instances writing at once must not drop each other's keys: each
    // read-modify-write holds the lock. Without the lock (a folder that takes no
    // lock file, an instance that hangs) the write still goes ahead; the rename
    // keeps the file whole either way.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.tryLock(2000);
    WriteLocked(path, section, values);
}

} // namespace

QString ReadIniValue(const QString& section, const QString& key, const QString& defaultValue,
                     const QString& file)
{
    bool found = false;
    const QByteArray raw = ReadIniBytes(section, key, file, found);
    return found ? FromAnsiOrUtf8(raw) : defaultValue;
}

QStringList ReadIniSectionNames(const QString& file)
{
    const QString path = UseFile(file);
    QByteArray data;
    if (path.isEmpty() || !ReadFile(path, data))
        return {};
    QStringList names;
    for (const QByteArray& line : SplitLines(data)) {
        QByteArray raw;
        // Names as SameName reads them, so that each finds its section again.
        if (SectionLine(line, raw) && !names.contains(FromAnsi(raw), Qt::CaseInsensitive))
            names << FromAnsi(raw);
    }
    return names;
}

void WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file)
{
    WriteIniValues(section, {{key, value}}, file);
}

void WriteIniValues(const QString& section, const QList<std::pair<QString, QString>>& values,
                    const QString& file)
{
    QList<std::pair<QString, QByteArray>> stored;
    for (const auto& [key, value] : values) {
        // A line break inside a value would start lines of its own (another key, another
        // section) on the next read; it is written as a blank instead.
        QString oneLine = value;
        oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        stored.append({key, Quoted(ToAnsiOrUtf8(oneLine))});
    }
    WriteIniBytes(section, stored, file);
}
