#pragma once
// The per-user settings store, apart from the settings file next to the program: on
// Windows the user's registry, on Linux an INI file in the user's config folder
// ("Nordhalm Software/Quorvel.conf"). The window's placement lives there, and what
// the program remembers about the sender's mailbox.

#include "text/scopedoverride.h"

#include <QString>

#include <memory>

class QSettings;

// The store; settings go under the section "Quorvel" ("Quorvel/_Top").
std::unique_ptr<QSettings> OpenUserStore();
// Which store OpenUserStore opens now, without opening it: what is read from it once
// can be kept by this name.
QString UserStoreName();
inline const QString kUserStoreSection = QStringLiteral("Quorvel");

// While it lives, the store is this INI file instead, so that a test never touches
// the user's own.
class UserStoreOverride : public ScopedOverride<QString>
{
public:
    explicit UserStoreOverride(const QString& iniFile);
};
