#pragma once
// The partner logo in the button row, put in the place of Image1.

#include <QCursor>
#include <QString>

class QWidget;

inline const QString kBrandLogoToolTip = QStringLiteral(
    "... created by FENLOW. Klicken Sie hier, um noch mehr interessante Tools kennen zu lernen.");

// window must hold picture controls named "Image1" and "Image2".
void PlaceBrandLogos(QWidget& window);

// The partner logo's width for a given height, both in twips, unrounded:
// it keeps the 668 × 261 picture's proportions.
double BrandLogoWidthTwips(double heightTwips);

// The information-bubble pointer shown over the pictures that link to the web site.
QCursor InfoBubbleCursor();
