#pragma once
// Files and folders that fail as a user's may, also for root, who passes every
// permission: a folder that nothing can be written in, a file that cannot be read,
// and writes that stop half-way as on a full disk. Each holds while it lives.

#include <QFileDevice>
#include <QString>

#include <sys/resource.h>

#include <csignal>

// The folder or file at path cannot be written (nothing created in a folder): by its
// permissions, or for root by the immutable attribute. isUnwritable() is false when
// neither works on this machine.
class UnwritablePath
{
public:
    explicit UnwritablePath(const QString& path);
    ~UnwritablePath();
    UnwritablePath(const UnwritablePath&) = delete;
    UnwritablePath& operator=(const UnwritablePath&) = delete;
    bool isUnwritable() const { return m_unwritable; }

private:
    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_immutable = false;
    bool m_unwritable = false;
};

// The file at path cannot be opened for reading: by its permissions, and for root by
// giving up, on this thread, the capabilities that pass them. Threads started
// meanwhile from this one inherit that; they must be done before it ends.
// isUnreadable() is false when neither works on this machine.
class UnreadablePath
{
public:
    explicit UnreadablePath(const QString& path);
    ~UnreadablePath();
    UnreadablePath(const UnreadablePath&) = delete;
    UnreadablePath& operator=(const UnreadablePath&) = delete;
    bool isUnreadable() const { return m_unreadable; }

private:
    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_capabilitiesDropped = false;
    bool m_unreadable = false;
};

// Writes of this process stop at bytes: a write that would make a file longer fails
// half-way with EFBIG, as on a full disk, rather than ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_limit{};
    struct sigaction m_signal
    {
    };
};
