#include "scriptedserver.h"

#include "testcertificate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QJsonObject ReadResult(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("result.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList Strings(const QJsonValue& array)
{
    QStringList result;
    for (const QJsonValue& value : array.toArray())
        result << value.toString();
    return result;
}

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(const QStringList& steps)
    : ScriptedSmtpServer(steps, SharedTestCertificate())
{
}

ScriptedSmtpServer::ScriptedSmtpServer(const QStringList& steps, const TestCertificate& certificate)
{
    if (!certificate.error.isEmpty()) {
        m_error = certificate.error;
        return;
    }
    const QString scriptPath = m_dir.filePath(QStringLiteral("script.json"));
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly) ||
        script.write(QJsonDocument(QJsonArray::fromStringList(steps)).toJson()) < 0) {
        m_error = QStringLiteral("cannot write ") + scriptPath;
        return;
    }
    script.close();
    m_implicitTls = !steps.isEmpty() && steps.first().trimmed() == u"starttls";
    m_port = m_script.Start(QStringLiteral("dialogue_server.py"),
                            {QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--script"), scriptPath,
                             QStringLiteral("--cert"), certificate.certFile, QStringLiteral("--key"),
                             certificate.keyFile},
                            &m_error);
}

ScriptedSmtpServer::~ScriptedSmtpServer() = default;

QString ScriptedSmtpServer::serverText() const
{
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(m_port);
    return m_implicitTls ? QStringLiteral("smtps://") + hostPort : hostPort;
}

QString ScriptedSmtpServer::caFile()
{
    return SharedTestCertificate().certFile;
}

bool ScriptedSmtpServer::waitUntilDone(int timeoutMs) const
{
    const auto done = [&] { return ReadResult(m_dir).value(QStringLiteral("done")).toBool(); };
    // A script that died has its say in result.json no more.
    return isRunning() && QTest::qWaitFor([&] { return done() || !m_script.IsRunning(); }, timeoutMs) &&
           done();
}

QStringList ScriptedSmtpServer::received() const
{
    return Strings(ReadResult(m_dir).value(QStringLiteral("received")));
}

QList<QByteArray> ScriptedSmtpServer::messageData() const
{
    QList<QByteArray> result;
    const int count = ReadResult(m_dir).value(QStringLiteral("data")).toInt();
    for (int i = 1; i <= count; ++i) {
        QFile file(m_dir.filePath(QStringLiteral("data-%1.bin").arg(i)));
        result << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return result;
}

QStringList ScriptedSmtpServer::scriptErrors() const
{
    return Strings(ReadResult(m_dir).value(QStringLiteral("errors")));
}

bool ScriptedSmtpServer::clientClosed() const
{
    return ReadResult(m_dir).value(QStringLiteral("client_closed")).toBool();
}

qint64 ScriptedSmtpServer::flooded() const
{
    return qint64(ReadResult(m_dir).value(QStringLiteral("flooded")).toDouble());
}

QString ScriptedSmtpServer::summary() const
{
    const QJsonObject result = ReadResult(m_dir);
    return QStringLiteral("received:\n  ") +
           Strings(result.value(QStringLiteral("received"))).join(QStringLiteral("\n  ")) +
           QStringLiteral("\nscript errors:\n  ") +
           Strings(result.value(QStringLiteral("errors"))).join(QStringLiteral("\n  ")) +
           (result.value(QStringLiteral("done")).toBool() ? QString() : QStringLiteral("\n(not done)"));
}
