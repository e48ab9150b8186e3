#pragma once
// One mailing per address file at a time, across windows and processes: a lock
// file next to the address file, or in the records' fallback folder when the
// address file's folder cannot be written. A lock left by a process that died is
// taken over; a live mailing keeps its lock however long it runs.

#include <QLockFile>
#include <QString>

#include <memory>

class ListLock
{
public:
    enum class Result {
        Taken,
        Held,     // another mailing to this list is running
        Unusable, // no folder takes a lock file
    };

    // Tries to take the lock for addressFile (an absolute path).
    Result Take(const QString& addressFile);
    void Release();
    bool Held() const { return m_lock != nullptr; }
    // Where the lock was tried last; for a message when it could not be taken.
    QString Path() const { return m_path; }

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};
