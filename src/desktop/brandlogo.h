#pragma once
// The partner logo in the button row, put in the place of the maker's logo.

#include <QCursor>
#include <QString>

class QWidget;

inline const QString kBrandLogoToolTip = QStringLiteral(
    "... created by FENLOW. Klicken Sie hier, um noch mehr interessante Tools kennen zu lernen.");

// Hides templatePicture (the maker's logo, Image1) and shows logo (the partner
// logo, Image2) in its place, as wide as the partner picture's proportions ask.
void PlaceBrandLogos(QWidget* templatePicture, QWidget* logo);

// The partner logo's width for a given height, both in twips, unrounded:
// it keeps the 668 × 261 picture's proportions.
double BrandLogoWidthTwips(double heightTwips);

// The information-bubble pointer shown over the pictures that link to the web site.
QCursor InfoBubbleCursor();
