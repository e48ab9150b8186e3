#include "app/statusbar.h"

#include "app/progressstrip.h"
#include "desktop/twips.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

namespace {
constexpr int kFixedWidthsTwips[4] = {700, 700, 800, 600}; // panel 1: at least 700
constexpr int kStatusTickerLimit = 222;
constexpr int kProgressStripHeightPx = 9;

// Screen readers look for a status bar by its role and read its name, which is
// the status text of panel 1, as with the toolkit's own status bar; the panels
// stay readable as its children.
class StatusBarAccessible : public QAccessibleWidget
{
public:
    explicit StatusBarAccessible(StatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const StatusBar*>(widget())->PanelText(StatusPanel::Text);
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* CreateStatusBarAccessible(const QString& className, QObject* object)
{
    auto* bar = qobject_cast<StatusBar*>(object);
    if (bar && className == QLatin1String(StatusBar::staticMetaObject.className()))
        return new StatusBarAccessible(bar);
    return nullptr;
}
} // namespace

StatusBar::StatusBar(QWidget* parent) : QFrame(parent), m_ticker(this)
{
    QAccessible::installFactory(CreateStatusBarAccessible); // once; later calls are no-ops
    // The date must fit the designed 800 twips of its panel.
    QFont small = font();
    small.setPixelSize(10);
    setFont(small);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        panel->setTextFormat(Qt::PlainText);
        if (i == 0) {
            panel->setMinimumWidth(TwipsToPixels(kFixedWidthsTwips[0]));
            // A growing ticker must not widen the window.
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        } else {
            panel->setFixedWidth(TwipsToPixels(kFixedWidthsTwips[i]));
            panel->setAlignment(Qt::AlignCenter);
        }
        m_panels[i] = panel;
        layout->addWidget(panel, i == 0 ? 1 : 0);
    }
    m_panels[1]->setScaledContents(false);
    UpdateClock();
    connect(&m_clock, &QTimer::timeout, this, &StatusBar::UpdateClock);
    m_clock.start(1000);
    m_ticker.setObjectName(QStringLiteral("Timer1"));
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &StatusBar::AddTickerDot);
}

void StatusBar::SetTicking(bool on)
{
    if (on)
        m_ticker.start();
    else
        m_ticker.stop();
}

void StatusBar::AddTickerDot()
{
    const QString ticked = PanelText(StatusPanel::Text) + QStringLiteral(" .");
    SetPanelText(StatusPanel::Text, ticked.left(kStatusTickerLimit));
    repaint();
}

void StatusBar::ShowProgress(float fraction)
{
    m_progressSurface = DrawProgressSurface(fraction, PanelWidthTwips(StatusPanel::Progress));
    SetPanelPicture(StatusPanel::Progress, QPixmap());
    const QSize strip(Panel(StatusPanel::Progress)->contentsRect().width(), kProgressStripHeightPx);
    SetPanelPicture(StatusPanel::Progress, QPixmap::fromImage(m_progressSurface.scaled(strip)));
    repaint();
}

QString StatusBar::PanelText(int panel) const
{
    return m_panels[panel - 1]->text();
}

void StatusBar::SetPanelText(int panel, const QString& text)
{
    QLabel* label = m_panels[panel - 1];
    if (label->text() == text)
        return;
    label->setText(text);
    if (panel == StatusPanel::Text) {
        // The panel's width is the window's: a longer line (the run's last word with
        // what the mailbox gave) is read whole from its tooltip.
        label->setToolTip(text);
        // The status text is the status bar's name: tell screen readers it changed.
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void StatusBar::SetPanelPicture(int panel, const QPixmap& picture)
{
    m_panels[panel - 1]->setPixmap(picture);
}

QPixmap StatusBar::PanelPicture(int panel) const
{
    return m_panels[panel - 1]->pixmap();
}

int StatusBar::PanelWidthTwips(int panel) const
{
    return panel == StatusPanel::Text ? m_panels[0]->width() * kTwipsPerPixel : kFixedWidthsTwips[panel - 1];
}

QLabel* StatusBar::Panel(int panel) const
{
    return m_panels[panel - 1];
}

void StatusBar::UpdateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString date = german.toString(now.date(), QStringLiteral("dd.MM.yyyy"));
    const QString time = german.toString(now.time(), QStringLiteral("HH:mm"));
    if (Panel(StatusPanel::Date)->text() != date)
        Panel(StatusPanel::Date)->setText(date);
    if (Panel(StatusPanel::Time)->text() != time)
        Panel(StatusPanel::Time)->setText(time);
}
