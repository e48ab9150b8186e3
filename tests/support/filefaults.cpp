#include "filefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool CanWrite(const QString& path)
{
    if (QFileInfo(path).isFile())
        return QFile(path).open(QIODevice::WriteOnly | QIODevice::Append);
    QFile probe(QDir(path).filePath(QStringLiteral(".probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

bool CanRead(const QString& path)
{
    return QFile(path).open(QIODevice::ReadOnly);
}

bool Chattr(const QString& flag, const QString& path)
{
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {flag, path});
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit &&
           chattr.exitCode() == 0;
}

constexpr QFileDevice::Permissions kWritePermissions =
    QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;

// The capabilities by which root reads and searches what its permissions forbid.
constexpr quint32 kPassPermissions = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);

// Raises or lowers them in this thread's effective set; false when the system refuses.
bool SetPassPermissions(bool effective)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    if (effective)
        data[0].effective |= data[0].permitted & kPassPermissions;
    else
        data[0].effective &= ~kPassPermissions;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

UnwritablePath::UnwritablePath(const QString& path) : m_path(path), m_permissions(QFile::permissions(path))
{
    QFile::setPermissions(path, m_permissions & ~kWritePermissions);
    if (CanWrite(path))
        m_immutable = Chattr(QStringLiteral("+i"), path);
    m_unwritable = !CanWrite(path);
}

UnwritablePath::~UnwritablePath()
{
    if (m_immutable)
        Chattr(QStringLiteral("-i"), m_path);
    QFile::setPermissions(m_path, m_permissions);
}

UnreadablePath::UnreadablePath(const QString& path) : m_path(path), m_permissions(QFile::permissions(path))
{
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (CanRead(path))
        m_capabilitiesDropped = SetPassPermissions(false);
    m_unreadable = !CanRead(path);
}

UnreadablePath::~UnreadablePath()
{
    if (m_capabilitiesDropped)
        SetPassPermissions(true);
    QFile::setPermissions(m_path, m_permissions);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_limit);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &m_signal);
    const rlimit limit{bytes, m_limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_limit);
    ::sigaction(SIGXFSZ, &m_signal, nullptr);
}
