#include "desktop/weblinks.h"
// Placeholder until this part lands.
void ShowHelp() {}
QString FindLocalHelpFile() { return {}; }
void ShellOpen(const QString&, int) {}
void OpenHomePage() {}
void OpenOnlineManual() {}
