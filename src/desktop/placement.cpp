#include "desktop/placement.h"
// Placeholder until this part lands.
void RestoreWindowPlacement(QWidget&) {}
void SaveWindowPlacement(const QWidget&) {}
void CenterOnScreen(QWidget&) {}
QString ReadRegistryValue(const QString&, const QString& d) { return d; }
void WriteRegistryValue(const QString&, const QString&) {}
