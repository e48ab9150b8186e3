#pragma once
// Local help pages, the online manual and the maker's home page, all opened
// through the desktop.

#include <QString>

inline const QString kSiteAddress = QStringLiteral("https://www.fenlow.example");
inline const QString kSiteHost = QStringLiteral("www.fenlow.example");

void ShowHelp();
// The same, looking for the help page in programFolder instead of the program's own.
void ShowHelp(const QString& programFolder);
// The first help page in programFolder or its "hilfe" subfolder; empty when none.
QString FindLocalHelpFile(const QString& programFolder);
void ShellOpen(const QString& target, int show);
void OpenHomePage();
void OpenOnlineManual();

// The online manual's address and the question that offers it.
QString OnlineManualAddress();
QString OnlineManualPrompt();
