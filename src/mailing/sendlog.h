#pragma once
// Judging a delivery from the mail component's log, and the send report.

#include <QString>

bool DeliveryFailed(const QString& log);
QString CleanSendLog(QString log);
// The modal report box for one address; returns when the user has closed it.
void ReportDelivery(const QString& log, const QString& address);
