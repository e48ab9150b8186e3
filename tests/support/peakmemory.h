#pragma once
// The process's resident memory as Linux counts it, for benchmarks that print how
// much a section took.

#include <QFile>
#include <QRegularExpression>
#include <QString>

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 where there is none.
inline long ProcStatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

// Lets the peak resident size start again from the present one, so that a figure
// measures one section and not whatever came before it.
inline bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
