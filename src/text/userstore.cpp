#include "text/userstore.h"

namespace {

const QString kStoreApplication = QStringLiteral("Nordhalm Software");
const QString kStoreSection = QStringLiteral("Quorvel");

} // namespace

std::unique_ptr<QSettings> OpenUserStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kStoreApplication,
                                       kStoreSection);
}
