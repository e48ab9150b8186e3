#pragma once
// A proxy in front of a server on 127.0.0.1 that delays every chunk by half a
// round trip in each direction (latency_proxy.py, run by /usr/bin/python3), so that
// the server answers as a provider's across the internet does. Stopped when the
// object dies.

#include "pythonscript.h"

#include <QString>

class LatencyProxy
{
public:
    LatencyProxy(quint16 targetPort, int roundTripMs);

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    // What the server field would hold to reach the server through the proxy.
    QString serverText() const;

private:
    PythonScript m_script;
    quint16 m_port = 0;
    QString m_error;
};
