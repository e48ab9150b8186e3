#include "testcertificate.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

struct MadeCertificate
{
    QTemporaryDir dir;
    TestCertificate files;
};

} // namespace

const TestCertificate& SharedTestCertificate()
{
    static const std::unique_ptr<MadeCertificate> made = [] {
        auto result = std::make_unique<MadeCertificate>();
        TestCertificate& files = result->files;
        files.certFile = result->dir.filePath(QStringLiteral("cert.pem"));
        files.keyFile = result->dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       files.keyFile, QStringLiteral("-out"), files.certFile, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            files.error =
                QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return result;
    }();
    return made->files;
}
