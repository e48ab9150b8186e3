#include "latencyproxy.h"

#include <QDeadlineTimer>

LatencyProxy::LatencyProxy(quint16 targetPort, int roundTripMs)
{
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(QUORVEL_TEST_SUPPORT_DIR "/latency_proxy.py"), QStringLiteral("--target"),
                     QString::number(targetPort), QStringLiteral("--round-trip-ms"),
                     QString::number(roundTripMs)});
    const QDeadlineTimer deadline(15000);
    QByteArray output;
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        const qsizetype at = output.indexOf("PORT ");
        const qsizetype end = output.indexOf('\n', at);
        if (at >= 0 && end > at) {
            m_port = quint16(output.mid(at + 5, end - at - 5).trimmed().toUInt());
            return;
        }
    }
    m_error = QStringLiteral("latency_proxy.py did not start: ") +
              QString::fromLocal8Bit(m_process.readAllStandardError());
}

LatencyProxy::~LatencyProxy()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LatencyProxy::serverText() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}
