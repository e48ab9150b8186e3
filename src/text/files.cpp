#include "text/files.h"

#include "text/ansi.h"
#include "text/textfunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

bool IsPlainFile(const QFileInfo& info)
{
    return info.isFile() && !info.fileName().startsWith(QLatin1Char('.'));
}

bool HasWildcards(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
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

QByteArray ReadWholeFile(const QString& path)
{
    if (!FileExists(path))
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString DecodeTextLine(QByteArrayView bytes)
{
    bool ascii = true;
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return FromAnsi(bytes.toByteArray());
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
