#pragma once
// The dialogue of one message as its log keeps it: the whole of a short one; of a
// long one the first and the last lines, with a note of how many lines between
// them were left out. A server that talks without end cannot make the log of a
// message, or the report that shows it, grow without end.

#include <QList>
#include <QString>
#include <QStringList>

class DialogueLog
{
public:
    static constexpr qsizetype kFirstLines = 100;
    static constexpr qsizetype kLastLines = 50;

    void Add(const QString& line);
    // The lines kept, with the note where lines were left out.
    QStringList Lines() const;

private:
    QStringList m_first;
    QList<QString> m_last; // a ring of kLastLines once it is full
    qsizetype m_lastStart = 0;
    qint64 m_leftOut = 0;
};
