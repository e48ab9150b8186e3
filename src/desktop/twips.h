#pragma once
// Window coordinates are designed in twips: 1/1440 inch, 15 to a pixel at 96 dpi.

#include <QRect>

inline constexpr int kTwipsPerPixel = 15;

constexpr int TwipsToPixels(double twips)
{
    return static_cast<int>(twips / kTwipsPerPixel + (twips >= 0 ? 0.5 : -0.5));
}
inline QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}
