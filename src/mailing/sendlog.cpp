#include "mailing/sendlog.h"
// Placeholder until this part lands.
bool DeliveryFailed(const QString&) { return true; }
QString CleanSendLog(QString) { return {}; }
void ReportDelivery(const QString&, const QString&) {}
