#include "smtp/dialoguelog.h"

void DialogueLog::Add(const QString& line)
{
    if (m_first.size() < kFirstLines) {
        m_first << line;
        return;
    }
    if (m_last.size() < kLastLines) {
        m_last << line;
        return;
    }
    m_last[m_lastStart] = line;
    m_lastStart = (m_lastStart + 1) % kLastLines;
    ++m_leftOut;
}

QStringList DialogueLog::Lines() const
{
    QStringList lines = m_first;
    if (m_leftOut > 0)
        lines << QStringLiteral("(… %1 weitere Zeilen ausgelassen …)").arg(m_leftOut);
    for (qsizetype i = 0; i < m_last.size(); ++i)
        lines << m_last.at((m_lastStart + i) % m_last.size());
    return lines;
}
