#include "mailing/runcontrol.h"
// Placeholder until this part lands.
MailingRun::MailingRun(RunWindow& window, QObject* parent) : QObject(parent), m_window(window) {}
void MailingRun::StartRun() {}
void MailingRun::SendStep() {}
void MailingRun::FinishRun() {}
bool MailingRun::IsRunning() const { return m_running; }
void MailingRun::Abandon() { m_abandoned = true; }
int IntervalForThroughput(const QString&) { return 100; }
QStringList SplitAddressList(QString) { return {}; }
