#include "settings/throughput.h"
// Placeholder until this part lands.
#include <QComboBox>
QStringList ThroughputItems() { return {QStringLiteral("ungebremst")}; }
void FillThroughputList(QComboBox& list) { list.addItems(ThroughputItems()); }
