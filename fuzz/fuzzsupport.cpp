#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

QByteArrayView FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArrayView(data, qsizetype(size));
}

QString FuzzText(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf8(bytes);
    const QByteArrayView units = bytes.sliced(2);
    QString text(units.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto low = static_cast<unsigned char>(units[2 * i]);
        const auto high = static_cast<unsigned char>(units[2 * i + 1]);
        text[i] = QChar(char16_t(low | high << 8));
    }
    return text;
}

QList<QByteArrayView> FuzzFields(QByteArrayView bytes, qsizetype maxFields)
{
    if (bytes.isEmpty())
        return {};
    const char separator = bytes.front();
    QByteArrayView rest = bytes.sliced(1);
    QList<QByteArrayView> fields;
    while (fields.size() + 1 < maxFields) {
        const qsizetype at = rest.indexOf(separator);
        if (at < 0)
            break;
        fields.append(rest.first(at));
        rest = rest.sliced(at + 1);
    }
    fields.append(rest);
    return fields;
}

QString FuzzFile(QByteArrayView bytes)
{
    // In memory where the system offers it: a settings write ends with fsync, which
    // on a disk would hold each run up for milliseconds.
    static const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir folder(base + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("input"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), bytes.size()) != bytes.size())
        FuzzFailure(__FILE__, __LINE__, "scratch file written", path);
    return path;
}

QString Shown(const QString& text)
{
    QString shown = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            shown += c;
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown + u'"';
}

QString ShownBytes(QByteArrayView bytes)
{
    return Shown(QString::fromLatin1(bytes));
}

void FuzzFailure(const char* file, int line, const char* condition, const QString& detail)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, condition, qUtf8Printable(detail));
    std::fflush(stderr);
    std::abort();
}
