#include "cutproxy.h"

CutProxy::CutProxy(quint16 targetPort, qint64 cutAfterBytes, int connectionsToCut)
{
    m_port = m_script.Start(QStringLiteral("cut_proxy.py"),
                            {QStringLiteral("--target"), QString::number(targetPort),
                             QStringLiteral("--cut-after"), QString::number(cutAfterBytes),
                             QStringLiteral("--cut-connections"), QString::number(connectionsToCut)},
                            &m_error);
}
