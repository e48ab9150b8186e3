#pragma once
// What a test that runs in a network namespace of its own needs
// (in_network_namespace.sh): whether it does, servers on the real ports of its
// loopback addresses, and the one CA file that trusts their certificates.

#include "pythonscript.h"
#include "testcertificate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Why the test cannot run here (QSKIP's message); empty inside the namespace.
QString NetworkNamespaceMissing();

// A file of a private folder holding every certificate given: trusted as one CA file,
// each of them is.
QString CertificateBundle(const QList<const TestCertificate*>& certificates);

// A web server (web_server.py) on a loopback address: https with a certificate, or
// plain http. It serves a folder with one subfolder per host name.
class TestWebServer
{
public:
    struct Options
    {
        QString listenAddress = QStringLiteral("127.0.0.1");
        quint16 port = 0;                             // a free one when 0
        const TestCertificate* certificate = nullptr; // plain http without one
    };

    explicit TestWebServer(const Options& options);
    ~TestWebServer();

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    // Serves content at path ("/mail/config-v1.1.xml") for requests to host.
    bool put(const QString& host, const QString& path, const QByteArray& content) const;
    // Answers path with a redirect to location.
    bool redirect(const QString& host, const QString& path, const QString& location) const;
    // "<host> <path and query>" for every request so far, oldest first.
    QStringList requests() const;

private:
    QTemporaryDir m_dir;
    PythonScript m_script;
    quint16 m_port = 0;
    QString m_error;
};
