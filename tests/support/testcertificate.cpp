#include "testcertificate.h"

#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

struct MadeCertificate
{
    QTemporaryDir dir;
    TestCertificate files;
};

std::unique_ptr<MadeCertificate> Make(const QString& commonName, const QString& alternativeNames)
{
    auto result = std::make_unique<MadeCertificate>();
    TestCertificate& files = result->files;
    files.certFile = result->dir.filePath(QStringLiteral("cert.pem"));
    files.keyFile = result->dir.filePath(QStringLiteral("key.pem"));
    QStringList arguments{QStringLiteral("req"), QStringLiteral("-x509"),
                          // An EC key is made in milliseconds, an RSA key of 2048 bits in up
                          // to a second, which each test process would wait for.
                          QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                          QStringLiteral("-keyout"), files.keyFile, QStringLiteral("-out"), files.certFile,
                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=") + commonName};
    if (!alternativeNames.isEmpty())
        arguments << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + alternativeNames;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        files.error =
            QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
    return result;
}

} // namespace

const TestCertificate& SharedTestCertificate()
{
    static const std::unique_ptr<MadeCertificate> made =
        Make(QStringLiteral("localhost"), QStringLiteral("DNS:localhost,IP:127.0.0.1,IP:::1"));
    return made->files;
}

const TestCertificate& OtherHostTestCertificate()
{
    static const std::unique_ptr<MadeCertificate> made =
        Make(QStringLiteral("andere.example"), QStringLiteral("DNS:andere.example"));
    return made->files;
}

const TestCertificate& TestCertificateNaming(const QString& commonName, const QString& alternativeNames)
{
    static std::map<std::pair<QString, QString>, std::unique_ptr<MadeCertificate>> made;
    std::unique_ptr<MadeCertificate>& certificate = made[{commonName, alternativeNames}];
    if (!certificate)
        certificate = Make(commonName, alternativeNames);
    return certificate->files;
}
