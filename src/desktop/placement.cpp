#include "desktop/placement.h"

#include "desktop/twips.h"
#include "text/textfunctions.h"
#include "text/userstore.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <cmath>
#include <limits>
#include <memory>

namespace {

const QString kTopKey = QStringLiteral("_Top");
const QString kLeftKey = QStringLiteral("_Left");

QSize& ReplacedScreenSize()
{
    static QSize size;
    return size;
}

// Coordinates are kept relative to the primary screen's top-left corner, which a
// desktop with several screens need not put at the origin.
QPoint PrimaryScreenOrigin()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (ReplacedScreenSize().isValid() || !screen)
        return QPoint(0, 0);
    return screen->geometry().topLeft();
}

QString StoreKey(const QString& key)
{
    return kUserStoreSection + QLatin1Char('/') + key;
}

} // namespace

QSize PrimaryScreenSizeTwips()
{
    if (ReplacedScreenSize().isValid())
        return ReplacedScreenSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(640 * kTwipsPerPixel, 480 * kTwipsPerPixel);
    return screen->geometry().size() * kTwipsPerPixel;
}

ScreenSizeOverride::ScreenSizeOverride(QSize sizeTwips) : ScopedOverride(ReplacedScreenSize(), sizeTwips) {}

int CenteredOffsetTwips(double screenTwips, double windowTwips)
{
    const qint64 difference = RoundHalfEven(screenTwips - windowTwips);
    // Integer division drops the remainder toward zero: -3 gives -1.
    return static_cast<int>(difference / 2);
}

int StoredTwips(const QString& text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return -1;
    const double rounded = static_cast<double>(RoundHalfEven(value));
    if (rounded < std::numeric_limits<qint32>::min() || rounded > std::numeric_limits<qint32>::max())
        return -1;
    return static_cast<int>(rounded);
}

QString ReadRegistryValue(const QString& key, const QString& defaultValue)
{
    return OpenUserStore()->value(StoreKey(key), defaultValue).toString();
}

void WriteRegistryValue(const QString& key, const QString& value)
{
    const auto store = OpenUserStore();
    store->setValue(StoreKey(key), value);
    // A store that cannot be written is passed over: the window then opens
    // centred or at its older place next time.
    store->sync();
}

void SaveWindowPlacement(const QWidget& window)
{
    // pos() is the outer top-left corner, frame included, as move() takes it.
    const QPoint corner = window.pos() - PrimaryScreenOrigin();
    WriteRegistryValue(kTopKey, QString::number(corner.y() * kTwipsPerPixel));
    WriteRegistryValue(kLeftKey, QString::number(corner.x() * kTwipsPerPixel));
}

void RestoreWindowPlacement(QWidget& window)
{
    const int top = StoredTwips(ReadRegistryValue(kTopKey, QStringLiteral("-1")));
    const int left = StoredTwips(ReadRegistryValue(kLeftKey, QStringLiteral("-1")));
    const QSize screen = PrimaryScreenSizeTwips();
    if (screen.height() > top && screen.width() > left && top >= 0 && left >= 0)
        window.move(PrimaryScreenOrigin() + QPoint(TwipsToPixels(left), TwipsToPixels(top)));
    else
        CenterOnScreen(window);
}

void CenterOnScreen(QWidget& window)
{
    const QSize screen = PrimaryScreenSizeTwips();
    const QSize outer = window.frameGeometry().size() * kTwipsPerPixel;
    const int left = CenteredOffsetTwips(screen.width(), outer.width());
    const int top = CenteredOffsetTwips(screen.height(), outer.height());
    window.move(PrimaryScreenOrigin() + QPoint(TwipsToPixels(left), TwipsToPixels(top)));
}
