#pragma once
// The per-user store, apart from the settings file: application "Nordhalm Software",
// section by section. On Windows it is the current user's registry, elsewhere an
// INI file in the user's config folder ("Nordhalm Software/Quorvel.conf").

#include "text/scopedoverride.h"

#include <QSettings>
#include <QString>

#include <memory>

std::unique_ptr<QSettings> OpenUserStore();

// An INI file that stands in for the user's store while it lives; an empty path
// stands for the user's store.
class UserStoreOverride : public ScopedOverride<QString>
{
public:
    explicit UserStoreOverride(const QString& iniFile);
};
