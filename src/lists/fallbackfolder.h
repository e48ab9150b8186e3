#pragma once
// Where what belongs beside an address file goes when that file's folder cannot be
// written: the folder "Quorvel-Versand" in the user's documents folder. Delivery
// records and the list's lock both fall back to it.

#include "text/scopedoverride.h"

#include <QString>

QString RecordFallbackFolder();
class RecordFallbackFolderOverride : public ScopedOverride<QString>
{
public:
    explicit RecordFallbackFolderOverride(const QString& folder);
};
