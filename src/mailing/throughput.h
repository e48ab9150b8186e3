#pragma once
// The throughput choices and the pace each one sets for a run.

#include <QString>
#include <QStringList>

// "ungebremst", "60 Emails/min", … "1 Emails/min": the items of the window's list.
QStringList ThroughputItems();

// The interval between two steps of a run, in ms, for a throughput item's text: 60000
// divided by its leading number; "ungebremst" (no number) runs at 600 a minute, 100 ms.
int IntervalForThroughput(const QString& itemText);
