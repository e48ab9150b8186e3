#pragma once
// Local help pages, the online manual and the maker's home page, all opened
// through the desktop.

#include <QString>

inline const QString kSiteAddress = QStringLiteral("https://www.fenlow.example");
inline const QString kSiteHost = QStringLiteral("www.fenlow.example");

void ShowHelp();
QString FindLocalHelpFile();
void ShellOpen(const QString& target, int show);
void OpenHomePage();
void OpenOnlineManual();
