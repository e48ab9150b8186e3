#include "settings/settingsstore.h"
// Placeholder until this part lands.
QString SettingsFilePath() { return {}; }
QString ReadSetting(const QString&, const QString& d) { return d; }
void WriteSetting(const QString&, const QString&) {}
FieldValues LoadSettings(int) { return {}; }
void StoreNlProp(int, const QString&) {}
void StoreSrvProp(int, const QString&) {}
void StoreThroughput(int) {}
void StoreIgnoreErr(int) {}
DropOutcome TakeDroppedFile(const QMimeData*, QString&) { return DropOutcome::NotAFileList; }
