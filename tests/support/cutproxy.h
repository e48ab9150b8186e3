#pragma once
// A proxy in front of a server on 127.0.0.1 that ends a connection once the server
// has sent a number of bytes through it (cut_proxy.py, run by /usr/bin/python3): a
// connection lost in the middle of a transfer, at a point a test chooses. The first
// connectionsToCut connections are cut (all when negative), later ones go through,
// so that a client can come back to the same address. Stopped when the object dies.

#include "pythonscript.h"

#include <QString>

class CutProxy
{
public:
    CutProxy(quint16 targetPort, qint64 cutAfterBytes, int connectionsToCut = -1);

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }

private:
    PythonScript m_script;
    quint16 m_port = 0;
    QString m_error;
};
