#include "netnamespace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool WriteFile(const QString& path, const QByteArray& content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

QString NetworkNamespaceMissing()
{
    if (qEnvironmentVariableIntValue("QUORVEL_NETNS") == 1)
        return {};
    const QString why = qEnvironmentVariable("QUORVEL_NETNS_UNAVAILABLE");
    return QStringLiteral(
               "runs only in a network namespace of its own (tests/support/in_network_namespace.sh): ") +
           (why.isEmpty() ? QStringLiteral("started without the wrapper") : why);
}

QString CertificateBundle(const QList<const TestCertificate*>& certificates)
{
    static QTemporaryDir dir;
    static int made = 0;
    const QString path = dir.filePath(QStringLiteral("bundle-%1.pem").arg(++made));
    QByteArray pem;
    for (const TestCertificate* certificate : certificates) {
        QFile file(certificate->certFile);
        if (file.open(QIODevice::ReadOnly))
            pem += file.readAll() + '\n';
    }
    return WriteFile(path, pem) ? path : QString();
}

TestWebServer::TestWebServer(const Options& options)
{
    QStringList args{QStringLiteral("--dir"),  m_dir.path(),
                     QStringLiteral("--host"), options.listenAddress,
                     QStringLiteral("--port"), QString::number(options.port)};
    if (!options.certificate)
        args << QStringLiteral("--plain");
    else if (!options.certificate->error.isEmpty())
        m_error = options.certificate->error;
    else
        args << QStringLiteral("--cert") << options.certificate->certFile << QStringLiteral("--key")
             << options.certificate->keyFile;
    if (m_error.isEmpty())
        m_port = m_script.Start(QStringLiteral("web_server.py"), args, &m_error);
}

TestWebServer::~TestWebServer()
{
    m_script.StopByClosingInput(2000);
}

bool TestWebServer::put(const QString& host, const QString& path, const QByteArray& content) const
{
    return WriteFile(m_dir.filePath(host + path), content);
}

bool TestWebServer::redirect(const QString& host, const QString& path, const QString& location) const
{
    return WriteFile(m_dir.filePath(host + path + QStringLiteral(".redirect")), location.toUtf8());
}

QStringList TestWebServer::requests() const
{
    QFile file(m_dir.filePath(QStringLiteral("requests")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
