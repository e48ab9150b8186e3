#pragma once
// The two "&Öffnen ..." pickers: the system's open-file dialog for the address
// file and for the attachment.

#include "text/scopedoverride.h"

#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;

struct OpenFileRequest
{
    QString initialFileName;
    QStringList filters;    // "Alle Dateien (*.*)", …
    int selectedFilter = 0; // index into filters, from 0
};
// Returns the chosen full path, or an empty text when the user cancelled.
using OpenFileDialog = std::function<QString(const OpenFileRequest&)>;
// Puts dialog in the place of the system's dialog while it lives; an empty
// function stands for the system's dialog.
class OpenFileDialogOverride : public ScopedOverride<OpenFileDialog>
{
public:
    explicit OpenFileDialogOverride(OpenFileDialog dialog);
};

void PickAddressFile(QLineEdit& field);
void PickAttachmentFile(QLineEdit& field);
