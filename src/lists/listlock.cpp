#include "lists/listlock.h"

#include "lists/fallbackfolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace {

// Next to the address file the lock is named after it; in the fallback folder,
// which serves every list, after its whole path as well.
QStringList Candidates(const QString& addressFile)
{
    const QFileInfo address(addressFile);
    const QByteArray pathHash =
        QCryptographicHash::hash(address.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    return {
        address.absoluteFilePath() + QStringLiteral(".lock"),
        QDir(RecordFallbackFolder())
            .filePath(address.fileName() + u'-' + QString::fromLatin1(pathHash) + QStringLiteral(".lock"))};
}

} // namespace

ListLock::Result ListLock::Take(const QString& addressFile)
{
    Release();
    for (const QString& path : Candidates(addressFile)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_path = path;
        auto lock = std::make_unique<QLockFile>(path);
        // A mailing may run for days: only a lock whose process is gone is stale.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            return Result::Taken;
        }
        if (lock->error() == QLockFile::LockFailedError)
            return Result::Held;
    }
    return Result::Unusable;
}

void ListLock::Release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}
