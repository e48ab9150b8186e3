#include "app/progressstrip.h"

#include "text/textfunctions.h"

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace {

// One image pixel stands for one twip along the strip; the window scales the image
// into the panel, so a single row is enough.
constexpr int kSurfaceHeightTwips = 1;

} // namespace

QImage DrawProgressSurface(float fraction, int widthTwips)
{
    if (!(fraction >= 0.0f)) // below 0, and a fraction that is no number at all
        fraction = 0.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    const int width = std::max(widthTwips, 1);
    QImage surface(width, kSurfaceHeightTwips, QImage::Format_RGB32);
    surface.fill(QGuiApplication::palette().color(QPalette::Button));

    // The done share runs from 0 to d, both ends included; the rest starts at d + 1.
    // Nothing done is drawn as nothing at all, so the strip after a run is empty.
    if (fraction > 0.0f) {
        const int done = static_cast<int>(RoundHalfEven(double(widthTwips) * double(fraction)));
        QPainter painter(&surface);
        painter.fillRect(QRect(0, 0, std::min(done, width - 1) + 1, kSurfaceHeightTwips), QColor(0, 0, 255));
    }
    return surface;
}
