#pragma once
// A helper script of the tests, run by Debian's /usr/bin/python3, that prints
// "PORT <n>" once it listens on 127.0.0.1. Killed when the object dies.

#include <QProcess>
#include <QString>
#include <QStringList>

class PythonScript
{
public:
    PythonScript() = default;
    ~PythonScript();
    PythonScript(const PythonScript&) = delete;
    PythonScript& operator=(const PythonScript&) = delete;

    // Runs script (a file of tests/support) with args and waits until it tells its
    // port; 0 and an error text when it does not within 15 s.
    quint16 Start(const QString& script, const QStringList& args, QString* error);
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    // For a script that winds down when its standard input ends (as it also does when
    // the test process dies): closes it, waits up to timeoutMs, then kills the script.
    void StopByClosingInput(int timeoutMs);

private:
    QProcess m_process;
};

// The path of a file of tests/support.
QString SupportFile(const QString& name);
