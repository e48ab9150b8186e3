#include "dovecotserver.h"

#include "testcertificate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A name no other delivery of this process or of Dovecot's takes.
QString UniqueMaildirName()
{
    static std::atomic<quint64> counter{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return QStringLiteral("%1.M%2P%3Q%4.quorvel-test")
        .arg(now / 1000)
        .arg((now % 1000) * 1000)
        .arg(::getpid())
        .arg(++counter);
}

} // namespace

TestDovecot::TestDovecot() : TestDovecot(Options{}) {}

TestDovecot::TestDovecot(const Options& options) : m_options(options)
{
    m_error = unavailableReason();
    const TestCertificate& certificate = SharedTestCertificate();
    if (m_error.isEmpty())
        m_error = certificate.error;
    if (!m_error.isEmpty())
        return;
    QStringList args{
        QStringLiteral("--dir"),      m_dir.path(),        QStringLiteral("--cert"), certificate.certFile,
        QStringLiteral("--key"),      certificate.keyFile, QStringLiteral("--user"), options.user,
        QStringLiteral("--password"), options.password};
    for (const QString& mechanism : options.mechanisms)
        args << QStringLiteral("--mechanism") << mechanism;
    if (!options.oauth2IntrospectionUrl.isEmpty())
        args << QStringLiteral("--oauth2-introspection-url") << options.oauth2IntrospectionUrl;
    for (const QString& mechanism : options.oauth2Mechanisms)
        args << QStringLiteral("--oauth2-mechanism") << mechanism;
    if (m_script.Start(QStringLiteral("dovecot_instance.py"), args, &m_error) == 0)
        return;
    const QJsonObject ports =
        QJsonDocument::fromJson(ReadAll(m_dir.filePath(QStringLiteral("ports.json")))).object();
    m_imapPort = quint16(ports.value(QStringLiteral("imap")).toInt());
    m_lmtpPort = quint16(ports.value(QStringLiteral("lmtp")).toInt());
    m_authPort = quint16(ports.value(QStringLiteral("auth")).toInt());
    m_imapsPort = quint16(ports.value(QStringLiteral("imaps")).toInt());
    if (!m_imapPort || !m_lmtpPort || !m_authPort || !m_imapsPort) {
        m_imapsPort = 0;
        m_error = QStringLiteral("dovecot_instance.py wrote no ports.json");
    }
}

TestDovecot::~TestDovecot()
{
    // The script stops the instance once its input ends; a kill would leave it running.
    m_script.StopByClosingInput(30000);
}

QString TestDovecot::unavailableReason()
{
    for (const char* program : {"/usr/sbin/dovecot", "/usr/lib/dovecot/imap", "/usr/lib/dovecot/lmtp"}) {
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
            return QString::fromLatin1(program) +
                   QStringLiteral(" is missing: scripts/install-deps.sh installs dovecot-core, dovecot-imapd "
                                  "and dovecot-lmtpd");
    }
    return {};
}

QString TestDovecot::imapsServerText() const
{
    return QStringLiteral("imaps://127.0.0.1:%1").arg(m_imapsPort);
}

QString TestDovecot::imapServerText() const
{
    return QStringLiteral("imap://127.0.0.1:%1").arg(m_imapPort);
}

QString TestDovecot::caFile()
{
    return SharedTestCertificate().certFile;
}

QString TestDovecot::maildir() const
{
    return m_dir.filePath(QStringLiteral("home/Maildir"));
}

bool TestDovecot::addMessage(const QByteArray& raw) const
{
    const QDir box(maildir());
    const QString name = UniqueMaildirName();
    const QString temporary = box.filePath(QStringLiteral("tmp/") + name);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size())
        return false;
    file.close();
    // Dovecot reads the mailbox as its own user, which must be able to rename the file.
    struct stat owner
    {
    };
    if (::geteuid() == 0 && ::stat(QFile::encodeName(maildir()).constData(), &owner) == 0 &&
        ::chown(QFile::encodeName(temporary).constData(), owner.st_uid, owner.st_gid) != 0)
        return false;
    return QFile::rename(temporary, box.filePath(QStringLiteral("new/") + name));
}

int TestDovecot::messageCount() const
{
    const QDir box(maildir());
    return int(QDir(box.filePath(QStringLiteral("new"))).entryList(QDir::Files).size() +
               QDir(box.filePath(QStringLiteral("cur"))).entryList(QDir::Files).size());
}

bool TestDovecot::renewUidValidity() const
{
    // Without its UID list and indexes Dovecot numbers the mailbox anew, and its
    // UIDVALIDITY file makes sure the new number differs from the old one. An IMAP
    // process that is still closing would write them back: each one that logged in
    // is waited for until it logged its end.
    const auto sessionsOpen = [this] {
        const QString log = logText();
        return log.count(QStringLiteral("imap-login: Info: Login: ")) >
               log.count(
                   QRegularExpression(QStringLiteral("imap\\([^)]*\\)<[0-9]+><[^>]*>: Info: Disconnected")));
    };
    if (!QTest::qWaitFor([&] { return !sessionsOpen(); }, 10000))
        return false;
    const QDir box(maildir());
    bool removed = true;
    for (const QString& name :
         box.entryList({QStringLiteral("dovecot-uidlist*"), QStringLiteral("dovecot.index*")}, QDir::Files))
        removed = QFile::remove(box.filePath(name)) && removed;
    return removed;
}

QString TestDovecot::logText() const
{
    return QString::fromUtf8(ReadAll(m_dir.filePath(QStringLiteral("dovecot.log"))));
}

bool TestDovecot::waitForMessages(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return messageCount() >= count; }, timeoutMs);
}
