#include "text/files.h"

#include "text/ansi.h"
#include "text/textfunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

bool IsPlainFile(const QFileInfo& info)
{
    return info.isFile() && !info.fileName().startsWith(QLatin1Char('.'));
}

bool HasWildcards(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// Reads the file whole into bytes; false, with what was read in bytes, when it names
// no ordinary file, cannot be opened or fails while being read.
bool ReadInto(const QString& path, QByteArray& bytes)
{
    if (!FileExists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size <= 0) {
        // a file that does not tell its size
        bytes = file.readAll();
        return file.error() == QFileDevice::NoError;
    }
    bytes = QByteArray(size, Qt::Uninitialized);
    PreferHugePages(bytes.data(), size);
    qint64 read = 0;
    while (read < size) {
        const qint64 got = file.read(bytes.data() + read, size - read);
        if (got <= 0)
            break;
        read += got;
    }
    bytes.truncate(read);
    return read == size;
}

} // namespace

QString AppDir()
{
    return WithTrailingSeparator(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

QString WithTrailingSeparator(const QString& path)
{
    const QChar separator = QDir::separator();
    return path + IfText(QString(separator), !path.endsWith(separator), QString());
}

QString FirstPlainFileMatch(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (!HasWildcards(info.fileName()))
        return IsPlainFile(info) ? info.absoluteFilePath() : QString();
    // Only the last path component may hold wildcards, as with a directory match.
    if (HasWildcards(info.path()))
        return QString();
    QDirIterator it(info.path(), QStringList{info.fileName()}, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo match(it.next());
        if (IsPlainFile(match))
            return match.absoluteFilePath();
    }
    return QString();
}

bool FileExists(const QString& path)
{
    return !FirstPlainFileMatch(path).isEmpty();
}

void PreferHugePages(void* data, qsizetype size)
{
#ifdef Q_OS_LINUX
    constexpr quintptr kHugePage = 2 * 1024 * 1024;
    const quintptr first = (quintptr(data) + kHugePage - 1) & ~(kHugePage - 1);
    const quintptr last = (quintptr(data) + quintptr(size)) & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

QByteArray ReadWholeFile(const QString& path)
{
    QByteArray bytes;
    ReadInto(path, bytes);
    return bytes;
}

std::optional<QByteArray> ReadCompleteFile(const QString& path)
{
    QByteArray bytes;
    if (!ReadInto(path, bytes))
        return std::nullopt;
    return bytes;
}

QString DecodeTextLine(QByteArrayView bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return FromAnsi(bytes.toByteArray());
}

qsizetype CountOf(QByteArrayView bytes, char c)
{
    qsizetype count = 0;
    const char* end = bytes.data() + bytes.size();
    for (const char* at = bytes.data(); at < end; ++count) {
        at = static_cast<const char*>(std::memchr(at, c, size_t(end - at)));
        if (!at)
            break;
        ++at;
    }
    return count;
}

bool IsAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString VersionText(int flags, const VersionNumbers& version)
{
    QString text;
    if (flags & 256) {
        text = QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
        if (version.revision >= 100)
            text += QChar(char16_t(RoundHalfEven(version.revision / 100.0 + 96)));
    } else {
        text = QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.revision);
    }
    switch (flags & 0xFF) {
    case 0:
        return QStringLiteral(" (V") + text + QLatin1Char(')');
    case 1:
        return text;
    case 2:
        return QStringLiteral(" [V") + text + QLatin1Char(']');
    default:
        return QString();
    }
}

bool SyncFileData(const QFile& file)
{
    return ::fdatasync(file.handle()) == 0;
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
