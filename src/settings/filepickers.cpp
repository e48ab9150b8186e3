#include "settings/filepickers.h"
// Placeholder until this part lands.
OpenFileDialog SetOpenFileDialog(OpenFileDialog) { return {}; }
void PickAddressFile(QLineEdit&) {}
void PickAttachmentFile(QLineEdit&) {}
