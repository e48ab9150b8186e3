#include "mailing/windowstate.h"
// Placeholder until this part lands.
bool PreflightCheck(const QString&) { return true; }
QImage DrawProgressSurface(float, int widthTwips) { return QImage(widthTwips, 1, QImage::Format_RGB32); }
