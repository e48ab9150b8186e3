#include "text/userstore.h"

#include <QSettings>

namespace {

const QString kStoreApplication = QStringLiteral("Nordhalm Software");

QString g_iniFile;

} // namespace

std::unique_ptr<QSettings> OpenUserStore()
{
    if (!g_iniFile.isEmpty())
        return std::make_unique<QSettings>(g_iniFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kStoreApplication,
                                       kUserStoreSection);
}

QString UserStoreName()
{
    return g_iniFile;
}

UserStoreOverride::UserStoreOverride(const QString& iniFile) : ScopedOverride(g_iniFile, iniFile) {}
