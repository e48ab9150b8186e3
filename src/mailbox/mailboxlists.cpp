#include "mailbox/mailboxlists.h"

#include "mailing/addresslist.h"
#include "mailing/recordrows.h"
#include "mailing/unsubscribe.h"
#include "text/ansi.h"
#include "text/files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

const QString kLogSuffix = QStringLiteral("-postfach.csv");
// As the delivery record writes its times: spreadsheets read them as date and time.
const QString kCellTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

const QStringList& LogHeader()
{
    static const QStringList header{QStringLiteral("Zeit"), QStringLiteral("Adresse"),
                                    QStringLiteral("Eingetragen in"), QStringLiteral("Grund")};
    return header;
}

QString ListPath(const QString& addressFile, TakenList list)
{
    return list == TakenList::Unsubscribe ? UnsubscribeListPath(addressFile)
                                          : UndeliverableListPath(addressFile);
}

// The file's bytes; empty for a file that is not there, nothing for one that cannot be read.
std::optional<QByteArray> CurrentBytes(const QString& path)
{
    if (!QFileInfo::exists(path))
        return QByteArray();
    return ReadCompleteFile(path);
}

// Appends bytes and waits until they are on disk. A write that fails is taken back,
// so that no half line stays behind.
bool AppendDurably(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const bool existed = info.exists();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const qint64 before = file.size();
    if (file.write(bytes) == bytes.size() && SyncFileData(file)) {
        if (!existed)
            SyncFolder(info.absolutePath());
        return true;
    }
    file.resize(before);
    SyncFileData(file);
    return false;
}

QString CannotWrite(const QString& path)
{
    return QStringLiteral("Die Datei \u201E%1\u201C konnte nicht geschrieben werden.").arg(path);
}

} // namespace

QString MailboxLogPath(const QString& addressFile)
{
    return SideFilePath(addressFile, kLogSuffix);
}

ListsWritten AddToLists(const QString& addressFile, const QList<TakenAddress>& taken)
{
    ListsWritten written;
    struct Target
    {
        QString path;
        QByteArray bytes;
        AddressKeySet held;
        QByteArray appended;
    };
    Target targets[2];
    for (const TakenList list : {TakenList::Unsubscribe, TakenList::Undeliverable}) {
        Target& target = targets[int(list)];
        target.path = ListPath(addressFile, list);
        std::optional<QByteArray> bytes = CurrentBytes(target.path);
        if (!bytes) {
            written.failure =
                QStringLiteral("Die Datei \u201E%1\u201C konnte nicht gelesen werden.").arg(target.path);
            return written;
        }
        target.bytes = std::move(*bytes);
        target.held = AddressKeysOf(target.bytes);
    }

    QByteArray logRows;
    const QString now = QDateTime::currentDateTime().toString(kCellTime);
    for (const TakenAddress& address : taken) {
        Target& target = targets[int(address.list)];
        const QByteArray key = AddressKey(address.address).toUtf8();
        if (!key.contains('@') || target.held.Contains(key))
            continue;
        target.held.Insert(key);
        target.held.Seal();
        target.appended += AddressList::AppendedEntry(target.bytes + target.appended, address.address);
        logRows += RowBytes({now, address.address, QFileInfo(target.path).fileName(), address.reason}, {});
        written.added << address;
    }
    if (written.added.isEmpty()) {
        written.ok = true;
        return written;
    }

    const QString logPath = MailboxLogPath(addressFile);
    const std::optional<QByteArray> log = CurrentBytes(logPath);
    if (!log) {
        written.failure =
            QStringLiteral("Die Datei \u201E%1\u201C konnte nicht gelesen werden.").arg(logPath);
        written.added.clear();
        return written;
    }
    if (log->isEmpty())
        logRows.prepend(kUtf8ByteOrderMark.toByteArray() + RowBytes(LogHeader(), {}));
    else if (!log->endsWith('\n'))
        logRows.prepend("\r\n");
    if (!AppendDurably(logPath, logRows)) {
        written.failure = CannotWrite(logPath);
        written.added.clear();
        return written;
    }
    for (const Target& target : targets) {
        if (!target.appended.isEmpty() && !AppendDurably(target.path, target.appended)) {
            written.failure = CannotWrite(target.path);
            written.added.clear();
            return written;
        }
    }
    written.ok = true;
    return written;
}
