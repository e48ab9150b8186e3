#include "latencyproxy.h"

LatencyProxy::LatencyProxy(quint16 targetPort, int roundTripMs)
{
    m_port = m_script.Start(QStringLiteral("latency_proxy.py"),
                            {QStringLiteral("--target"), QString::number(targetPort),
                             QStringLiteral("--round-trip-ms"), QString::number(roundTripMs)},
                            &m_error);
}

QString LatencyProxy::serverText() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}
