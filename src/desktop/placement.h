#pragma once
// Where the main window reopens: its top-left corner in twips, kept in the
// per-user store apart from the settings file.

#include "text/scopedoverride.h"

#include <QSize>
#include <QString>

class QWidget;

void RestoreWindowPlacement(QWidget& window);
void SaveWindowPlacement(const QWidget& window);
void CenterOnScreen(QWidget& window);

QString ReadRegistryValue(const QString& key, const QString& defaultValue);
void WriteRegistryValue(const QString& key, const QString& value);

// The primary screen's width and height in twips.
QSize PrimaryScreenSizeTwips();
// Replaces the measured screen size while it lives, so that placement can be
// checked on any screen; an invalid size measures the screen.
class ScreenSizeOverride : public ScopedOverride<QSize>
{
public:
    explicit ScreenSizeOverride(QSize sizeTwips);
};

// Offset that centres a window of windowTwips on a screen of screenTwips:
// the difference rounded to whole twips, halved with the remainder dropped.
int CenteredOffsetTwips(double screenTwips, double windowTwips);
// A stored "_Top"/"_Left" text as whole twips, or -1 when it is no usable number.
int StoredTwips(const QString& text);
