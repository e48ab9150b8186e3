#include "desktop/brandlogo.h"

#include "desktop/twips.h"

#include <QPixmap>
#include <QWidget>

namespace {

constexpr int kPartnerLogoWidthPx = 668;
constexpr int kPartnerLogoHeightPx = 261;

} // namespace

double BrandLogoWidthTwips(double heightTwips)
{
    return heightTwips * kPartnerLogoWidthPx / kPartnerLogoHeightPx;
}

QCursor InfoBubbleCursor()
{
    // The bubble's tail ends at the pointer's hot spot, in the top-left corner.
    const QPixmap picture(QStringLiteral(":/images/info-pointer-32.png"));
    if (picture.isNull())
        return QCursor(Qt::PointingHandCursor);
    return QCursor(picture, 1, 1);
}

void PlaceBrandLogos(QWidget* templatePicture, QWidget* logo)
{
    if (!templatePicture || !logo)
        return;
    templatePicture->hide();
    const QRect place = templatePicture->geometry();
    const double heightTwips = place.height() * kTwipsPerPixel;
    logo->setGeometry(place.x(), place.y(), TwipsToPixels(BrandLogoWidthTwips(heightTwips)), place.height());
    logo->show();
    logo->setToolTip(kBrandLogoToolTip);
    logo->setCursor(InfoBubbleCursor());
}
