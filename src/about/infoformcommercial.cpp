#include "about/infoformcommercial.h"

#include "desktop/brandlogo.h"
#include "desktop/placement.h"
#include "desktop/platform.h"
#include "desktop/twips.h"
#include "desktop/weblinks.h"
#include "text/files.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr int kSmallScreenWidthPx = 640;
constexpr int kSmallScreenHeightPx = 480;
const QChar kCarriageReturn(13);

QPointer<InfoFormCommercial>& Instance()
{
    static QPointer<InfoFormCommercial> instance;
    return instance;
}

// The label keeps the caption's carriage returns as line breaks, which a lone
// CR is not for Qt's text layout.
QString DisplayedText(const QString& caption)
{
    QString shown = caption;
    shown.replace(kCarriageReturn, QLatin1Char('\n'));
    return shown;
}

} // namespace

QString AboutLabelText()
{
    return kProductName + VersionText(256) + QStringLiteral(" \u2013 ") +
           QStringLiteral("Ein Newsletter-Tool, einfach und effektiv.") + kCarriageReturn + kCarriageReturn +
           kProductName + QLatin1Char(' ') +
           QStringLiteral("gehört zu einer ganzen Serie von nützlichen, kleinen Helfern im PC-Alltag. "
                          "Interesse? Weitere Infos gibt es im Internet unter ") +
           kSiteAddress +
           QStringLiteral(". Mit einem Klick auf den Taster links unten können Sie sich direkt verbinden "
                          "lassen ...");
}

InfoFormCommercial::InfoFormCommercial(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("InfoFormCommercial"));
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(QIcon(QStringLiteral(":/images/quorvel.png")));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(TwipsToPixels(9390), TwipsToPixels(4875));
    setModal(false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/about-banner.png")));
    Image1->setGeometry(TwipsRect(60, 120, 975, 4635));
    Image1->setCursor(InfoBubbleCursor());
    Image1->setToolTip(
        QStringLiteral("Klicken Sie hier, um noch mehr interessante FENLOW-Programme kennenzulernen ..."));
    Image1->installEventFilter(this);

    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("Label_0"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(9.75);
    arial.setBold(false);
    label->setFont(arial);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(TwipsRect(1140, 120, 8115, 3975));
    Label[0] = label;

    Line1 = new QFrame(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Sunken);
    // A two-pixel etched rule whose upper edge lies on y = 4200 twips.
    Line1->setGeometry(TwipsToPixels(1140), TwipsToPixels(4200), TwipsToPixels(9300 - 1140), 2);

    auto button = [this](int index, QRect twips) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("Btn_%1").arg(index));
        b->setGeometry(TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
        connect(b, &QPushButton::clicked, this, [this, index] { Btn_Click(index); });
        Btn[index] = b;
        return b;
    };
    button(1, QRect(1140, 4320, 3315, 435))
        ->setToolTip(QStringLiteral("... startet Ihren Internet-Browser mit dem Ziel ") + kSiteAddress);
    button(3, QRect(6780, 4320, 2565, 435))->setToolTip(QStringLiteral("... bringt Sie zurück zum Programm"));
    QWidget::setTabOrder(Btn[1], Btn[3]);
    Btn[1]->setDefault(true);
}

void InfoFormCommercial::Load()
{
    setWindowTitle(kProductName + QStringLiteral(" - Info"));
    Btn[1]->setText(QStringLiteral("FENLOW im Web besuchen"));
    Btn[3]->setText(QStringLiteral("&Schliessen"));

    const QSize screenTwips = PrimaryScreenSizeTwips();
    const int heightPx = screenTwips.height() / kTwipsPerPixel;
    const int widthPx = screenTwips.width() / kTwipsPerPixel;
    if (heightPx <= kSmallScreenHeightPx || widthPx <= kSmallScreenWidthPx)
        move(0, 0);
    else
        CenterOnScreen(*this);

    m_caption = AboutLabelText();
    Label[0]->setText(DisplayedText(m_caption));
    Btn[1]->setFocus(Qt::OtherFocusReason);
}

void InfoFormCommercial::Btn_Click(int index)
{
    if (index == 1)
        OpenHomePage();
    else if (index == 3)
        close();
}

bool InfoFormCommercial::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        OpenHomePage();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

InfoFormCommercial* OpenAboutWindow()
{
    InfoFormCommercial* window = Instance().data();
    return window && window->isVisible() ? window : nullptr;
}

void ShowAbout()
{
    QPointer<InfoFormCommercial>& instance = Instance();
    if (instance && !instance->isVisible()) {
        // Closed (or hidden by Escape) but not yet deleted: it counts as unloaded.
        instance->deleteLater();
        instance = nullptr;
    }
    if (!instance) {
        instance = new InfoFormCommercial;
        // Closing unloads the window, so the next "&Info" builds it afresh.
        instance->setAttribute(Qt::WA_DeleteOnClose);
        instance->Load();
    }
    instance->show();
    instance->raise();
    instance->activateWindow();
}
