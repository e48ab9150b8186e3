#include "text/userstore.h"

namespace {

const QString kStoreApplication = QStringLiteral("Nordhalm Software");
const QString kStoreName = QStringLiteral("Quorvel");

QString g_replacement;

} // namespace

std::unique_ptr<QSettings> OpenUserStore()
{
    if (!g_replacement.isEmpty())
        return std::make_unique<QSettings>(g_replacement, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kStoreApplication,
                                       kStoreName);
}

UserStoreOverride::UserStoreOverride(const QString& iniFile) : ScopedOverride(g_replacement, iniFile) {}
