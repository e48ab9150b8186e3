#include "app/statusbar.h"

#include "desktop/twips.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

namespace {
constexpr int kFixedWidthsTwips[4] = {700, 700, 800, 600}; // panel 1: at least 700
}

StatusBar::StatusBar(QWidget* parent) : QFrame(parent)
{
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
}

QString StatusBar::PanelText(int panel) const
{
    return m_panels[panel - 1]->text();
}

void StatusBar::SetPanelText(int panel, const QString& text)
{
    m_panels[panel - 1]->setText(text);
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
    return panel == 1 ? m_panels[0]->width() * kTwipsPerPixel : kFixedWidthsTwips[panel - 1];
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
    if (m_panels[2]->text() != date)
        m_panels[2]->setText(date);
    if (m_panels[3]->text() != time)
        m_panels[3]->setText(time);
}
