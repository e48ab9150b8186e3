#include "desktop/weblinks.h"

#include "desktop/platform.h"
#include "text/files.h"
#include "text/textfunctions.h"

#include <QDir>

namespace {

constexpr int kShowNormal = 1;
constexpr int kShowMaximized = 3;

} // namespace

QString FindLocalHelpFile(const QString& programFolder)
{
    const QString base = WithTrailingSeparator(programFolder);
    const QString folders[] = {base, base + QStringLiteral("hilfe") + QDir::separator()};
    for (const QString& folder : folders) {
        for (const char* name : {"index", "hilfe"}) {
            for (const char* extension : {".htm", ".html"}) {
                const QString path = folder + QLatin1String(name) + QLatin1String(extension);
                if (FileExists(path))
                    return path;
            }
        }
    }
    return QString();
}

QString OnlineManualAddress()
{
    // The product word goes in as it is, unencoded; the whole address is lower-cased.
    return (kSiteAddress + QStringLiteral("/?go=") + Piece(kProductName, 1, QStringLiteral(" "))).toLower();
}

QString OnlineManualPrompt()
{
    return FormatText(QStringLiteral("Die aktuelle Anleitung zu ''%1'' ist online bei ") + kSiteHost +
                          QStringLiteral(" verfügbar.\\n\\nKlicken Sie bitte ''OK'', um diese Seite jetzt "
                                         "anzeigen zu lassen ..."),
                      {kProductName});
}

void ShowHelp()
{
    ShowHelp(AppDir());
}

void ShowHelp(const QString& programFolder)
{
    const QString path = FindLocalHelpFile(programFolder);
    if (!path.isEmpty()) {
        ShellOpen(path, 0);
        return;
    }
    if (MsgBox(OnlineManualPrompt(), MsgBoxStyle::OkCancel | MsgBoxStyle::Information) == MsgBoxResult::Ok)
        OpenOnlineManual();
}

void ShellOpen(const QString& target, int show)
{
    DesktopOpen(target, show == 0 ? kShowNormal : show);
}

void OpenHomePage()
{
    ShellOpen(kSiteAddress, kShowMaximized);
}

void OpenOnlineManual()
{
    ShellOpen(OnlineManualAddress(), kShowMaximized);
}
