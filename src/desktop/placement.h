#pragma once
// Where the main window reopens: its top-left corner in twips, kept in the
// per-user store apart from the settings file.

#include <QString>

class QWidget;

void RestoreWindowPlacement(QWidget& window);
void SaveWindowPlacement(const QWidget& window);
void CenterOnScreen(QWidget& window);

QString ReadRegistryValue(const QString& key, const QString& defaultValue);
void WriteRegistryValue(const QString& key, const QString& value);
