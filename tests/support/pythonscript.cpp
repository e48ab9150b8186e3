#include "pythonscript.h"

#include <QDeadlineTimer>

QString SupportFile(const QString& name)
{
    return QStringLiteral(QUORVEL_TEST_SUPPORT_DIR) + u'/' + name;
}

PythonScript::~PythonScript()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void PythonScript::StopByClosingInput(int timeoutMs)
{
    m_process.closeWriteChannel();
    m_process.waitForFinished(timeoutMs);
}

quint16 PythonScript::Start(const QString& script, const QStringList& args, QString* error)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{SupportFile(script)} + args);
    const QDeadlineTimer deadline(15000);
    QByteArray output;
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        const qsizetype at = output.indexOf("PORT ");
        const qsizetype end = output.indexOf('\n', at);
        if (at >= 0 && end > at)
            return quint16(output.mid(at + 5, end - at - 5).trimmed().toUInt());
    }
    if (error)
        *error = script + QStringLiteral(" did not start: ") +
                 QString::fromLocal8Bit(m_process.readAllStandardError());
    return 0;
}
