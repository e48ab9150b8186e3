#pragma once
// What frames a run in the window: the missing-attachment question and the
// progress strip, apart from the widgets themselves.

#include <QImage>
#include <QString>

// True when the run may start; asks when the attachment field names no file.
bool PreflightCheck(const QString& attachmentText);

// The off-screen surface UniPic for a panel widthTwips wide, drawn for fraction.
QImage DrawProgressSurface(float fraction, int widthTwips);
