#pragma once
// The per-user store of the program's own memory, apart from the settings file: on
// Windows the user's registry, elsewhere an INI file in the user's configuration
// folder ("Nordhalm Software/Quorvel.conf"). The window's place and what runs
// learned about servers live there.

#include <QSettings>

#include <memory>

std::unique_ptr<QSettings> OpenUserStore();
