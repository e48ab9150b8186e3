#include "mailbox/mailboxlists.h"

#include "lists/addresslist.h"
#include "lists/recordrows.h"
#include "lists/unsubscribe.h"
#include "text/ansi.h"
#include "text/files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

QString CannotRead(const QString& path)
{
    return QStringLiteral("Die Datei \u201E%1\u201C konnte nicht gelesen werden.").arg(path);
}

// One list as a check adds to it: read and sorted once, whatever the number of addresses.
struct ListTarget
{
    QString path;
    QByteArray bytes;
    AddressKeySet held;
    QSet<QByteArray> adding;
    QStringList added;

    bool Read(const QString& listPath)
    {
        path = listPath;
        std::optional<QByteArray> read = CurrentBytes(path);
        if (!read)
            return false;
        bytes = std::move(*read);
        held = AddressKeysOf(bytes);
        return true;
    }
    // False for an address it holds, or has just been given.
    bool Add(const QString& address)
    {
        const QByteArray key = AddressKey(address).toUtf8();
        if (!key.contains('@') || held.Contains(key) || adding.contains(key))
            return false;
        adding.insert(key);
        added << address;
        return true;
    }
};

// The log first, then the lists: a write cut short leaves a row too many, never an
// address that no row explains. Empty when all is on disk, else why not.
QString WriteAll(const QString& logPath, QByteArray logRows, const ListTarget (&targets)[2])
{
    const std::optional<QByteArray> log = CurrentBytes(logPath);
    if (!log)
        return CannotRead(logPath);
    if (log->isEmpty())
        logRows.prepend(kUtf8ByteOrderMark.toByteArray() + RowBytes(LogHeader(), {}));
    else if (!log->endsWith('\n'))
        logRows.prepend("\r\n");
    if (!AppendDurably(logPath, logRows))
        return CannotWrite(logPath);
    for (const ListTarget& target : targets) {
        const QByteArray appended = AddressList::AppendedEntries(target.bytes, target.added);
        if (!appended.isEmpty() && !AppendDurably(target.path, appended))
            return CannotWrite(target.path);
    }
    return {};
}

} // namespace

QString MailboxLogPath(const QString& addressFile)
{
    return SideFilePath(addressFile, kLogSuffix);
}

ListsWritten AddToLists(const QString& addressFile, const QList<TakenAddress>& taken)
{
    ListsWritten written;
    ListTarget targets[2];
    for (const TakenList list : {TakenList::Unsubscribe, TakenList::Undeliverable}) {
        if (!targets[int(list)].Read(ListPath(addressFile, list))) {
            written.failure = CannotRead(targets[int(list)].path);
            return written;
        }
    }
    QByteArray logRows;
    const QString now = QDateTime::currentDateTime().toString(kCellTime);
    for (const TakenAddress& address : taken) {
        ListTarget& target = targets[int(address.list)];
        if (!target.Add(address.address))
            continue;
        logRows += RowBytes({now, address.address, QFileInfo(target.path).fileName(), address.reason}, {});
        written.added << address;
    }
    if (!written.added.isEmpty())
        written.failure = WriteAll(MailboxLogPath(addressFile), logRows, targets);
    written.ok = written.failure.isEmpty();
    if (!written.ok)
        written.added.clear();
    return written;
}
