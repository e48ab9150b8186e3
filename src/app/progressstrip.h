#pragma once
// The progress strip of the status bar, painted off screen: the share of the
// address list reached in blue, the rest in the colour of a button face.

#include <QImage>

// The surface for a panel widthTwips wide, one image pixel per twip, painted for
// fraction (clamped to 0..1; a fraction that is no number counts as 0).
QImage DrawProgressSurface(float fraction, int widthTwips);
