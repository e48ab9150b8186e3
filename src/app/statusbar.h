#pragma once
// The main window's status bar: a text panel with its ticker, a picture panel for
// the progress strip, and the current date and time, which it keeps up to date itself.

#include <QFrame>
#include <QImage>
#include <QTimer>

class QLabel;
class QPixmap;

// The panels, counted from 1 as the status bar counts them.
namespace StatusPanel {
inline constexpr int Text = 1; // the status text, which the ticker extends
inline constexpr int Progress = 2;
inline constexpr int Date = 3;
inline constexpr int Time = 4;
} // namespace StatusPanel

class StatusBar : public QFrame
{
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    void SetPanelPicture(int panel, const QPixmap& picture);
    QPixmap PanelPicture(int panel) const;
    int PanelWidthTwips(int panel) const;
    QLabel* Panel(int panel) const;

    // The ticker ("Timer1"), on while a run is: a " ." more after the status text each
    // second, up to a limit.
    void SetTicking(bool on);
    // The progress strip for the share of the list reached.
    void ShowProgress(float fraction);

private:
    void UpdateClock();
    void AddTickerDot();

    QLabel* m_panels[4];
    QTimer m_clock;
    QTimer m_ticker;
    QImage m_progressSurface; // the drawing surface of the progress strip
};
