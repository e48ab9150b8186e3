#pragma once
// The two "&Öffnen ..." pickers: the system's open-file dialog for the address
// file and for the attachment.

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
// Test seam; an empty function restores the system dialog. Returns the previous one.
OpenFileDialog SetOpenFileDialog(OpenFileDialog dialog);

void PickAddressFile(QLineEdit& field);
void PickAttachmentFile(QLineEdit& field);
