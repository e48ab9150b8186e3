#pragma once
// The throughput choices of the main window.

#include <QStringList>

class QComboBox;

// "ungebremst", "60 Emails/min", … "1 Emails/min".
QStringList ThroughputItems();
void FillThroughputList(QComboBox& list);
