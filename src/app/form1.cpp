#include "app/form1.h"

#include "about/infoformcommercial.h"
#include "app/filedrop.h"
#include "app/preflight.h"
#include "app/progressstrip.h"
#include "app/runboxes.h"
#include "app/statusbar.h"
#include "desktop/brandlogo.h"
#include "desktop/placement.h"
#include "desktop/platform.h"
#include "desktop/twips.h"
#include "desktop/weblinks.h"
#include "mailing/throughput.h"
#include "settings/filepickers.h"
#include "settings/settingsstore.h"
#include "text/files.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString kConfirmStart = QStringLiteral("Soll das Mailing jetzt wirklich starten?");
const QString kAddressFileMissing =
    QStringLiteral("Die angegebene Adressdatei konnte nicht geöffnet werden.");
constexpr int kStatusTickerLimit = 222;
constexpr int kProgressStripHeightPx = 9;
// The fields that take a file dropped on them.
constexpr int kFileFields[] = {NlProp::AddressFile, NlProp::Attachment};

QFont LabelFont(const QFont& base)
{
    QFont font(base);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

// A plain top-level widget reads as an unnamed pane to screen readers; this one
// is the program's main window, named by its caption.
QAccessibleInterface* CreateWindowAccessible(const QString& className, QObject* object)
{
    auto* form = qobject_cast<Form1*>(object);
    if (form && className == QLatin1String(Form1::staticMetaObject.className()))
        return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

Form1::Form1(QWidget* parent) : QWidget(parent), Timer1(this), Run(*this)
{
    QAccessible::installFactory(CreateWindowAccessible); // once; later calls are no-ops
    setObjectName(QStringLiteral("Form1"));
    // Fixed single border: caption, system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(TwipsToPixels(9525), TwipsToPixels(6510));
    setWindowIcon(QIcon(QStringLiteral(":/images/quorvel.png")));
    BuildLayout();
    SetTabOrder();

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
}

Form1::~Form1() = default;

void Form1::BuildLayout()
{
    // Arial metrics keep the designed label widths; Liberation Sans stands in on Linux.
    QFont base(QStringLiteral("Arial"));
    base.setStyleHint(QFont::SansSerif);
    base.setPointSizeF(8.25);
    setFont(base);

    auto frame = [this](const QString& caption, QRect twips) {
        auto* box = new QGroupBox(caption, this);
        box->setGeometry(TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
        // The bold caption must not make the children bold.
        box->setStyleSheet(
            QStringLiteral("QGroupBox { font-weight: bold; font-family: Arial; font-size: 9.75pt; }"));
        return box;
    };
    Frame3 = frame(QStringLiteral("NEWSLETTER-EINSTELLUNGEN"), QRect(30, 30, 9435, 4725));
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Frame1 = frame(QStringLiteral("SMTP-EINSTELLUNGEN"), QRect(30, 4860, 9435, 795));
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame2 = frame(QStringLiteral("Steuerung"), QRect(30, 5760, 9435, 525));
    Frame2->setObjectName(QStringLiteral("Frame2"));

    auto label = [this, base](int index, QWidget* parent, const QString& caption, QRect twips) {
        auto* l = new QLabel(caption, parent);
        l->setObjectName(QStringLiteral("Label5_%1").arg(index));
        l->setFont(LabelFont(base));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
        Label5[index] = l;
        return l;
    };
    auto lineEdit = [base](QWidget* parent, const QString& name, QRect twips) {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(name);
        edit->setFont(base);
        edit->setGeometry(TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
        edit->setAcceptDrops(false);
        return edit;
    };
    auto nlLine = [this, lineEdit](int index, QRect twips) {
        NlPropTB[index] = lineEdit(Frame3, QStringLiteral("NlPropTB_%1").arg(index), twips);
    };
    auto srvLine = [this, lineEdit](int index, QRect twips) {
        SrvPropTB[index] = lineEdit(Frame1, QStringLiteral("SrvPropTB_%1").arg(index), twips);
    };
    auto button = [this](int index, QWidget* parent, const QString& caption, QRect twips) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QStringLiteral("Command1_%1").arg(index));
        b->setGeometry(TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, index] { Command1_Click(index); });
        Command1[index] = b;
        return b;
    };

    // NEWSLETTER-EINSTELLUNGEN
    label(FieldLabel::SenderName, Frame3, QStringLiteral("Abs.-Name: "), QRect(315, 360, 1050, 195));
    nlLine(NlProp::SenderName, QRect(1350, 300, 2385, 315));
    label(FieldLabel::SenderAddress, Frame3, QStringLiteral("Abs.-Adresse: "), QRect(3930, 360, 1245, 195));
    nlLine(NlProp::SenderAddress, QRect(5160, 300, 1935, 315));
    label(FieldLabel::IgnoreErrors, Frame3, QStringLiteral("Fehler ignorieren: "),
          QRect(7425, 360, 1560, 195));
    label(FieldLabel::CheckBoxFrame, Frame3, QString(), QRect(8940, 300, 315, 315));
    Label5[FieldLabel::CheckBoxFrame]->setFrameShape(QFrame::Box);
    IgnoreErrCHK = new QCheckBox(Frame3);
    IgnoreErrCHK->setObjectName(QStringLiteral("IgnoreErrCHK"));
    IgnoreErrCHK->setGeometry(TwipsRect(9000, 360, 195, 195));
    // The designed 13 pixels must hold the whole indicator, whatever the style's own size.
    IgnoreErrCHK->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 11px; height: 11px; }"));
    label(FieldLabel::Subject, Frame3, QStringLiteral("Betreff: "), QRect(660, 810, 705, 195));
    nlLine(NlProp::Subject, QRect(1350, 780, 7905, 315));
    label(FieldLabel::MessageText, Frame3, QStringLiteral("Text: "), QRect(855, 1290, 510, 195));
    auto* text = new QPlainTextEdit(Frame3);
    text->setObjectName(QStringLiteral("NlPropTB_%1").arg(NlProp::MessageText));
    text->setFont(base);
    text->setGeometry(TwipsRect(1350, 1260, 7905, 2265));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setTabChangesFocus(true);
    text->setAcceptDrops(false);
    NlPropTB[NlProp::MessageText] = text;
    label(FieldLabel::Attachment, Frame3, QStringLiteral("Dateianhang: "), QRect(180, 3810, 1215, 195));
    nlLine(NlProp::Attachment, QRect(1380, 3750, 6555, 315));
    button(Command1Button::OpenAttachment, Frame3, QStringLiteral("&Öffnen ..."),
           QRect(8040, 3750, 1245, 315));
    label(FieldLabel::AddressFile, Frame3, QStringLiteral("Adressdatei: "), QRect(270, 4320, 1125, 195));
    nlLine(NlProp::AddressFile, QRect(1380, 4260, 6555, 315));
    button(Command1Button::OpenAddressFile, Frame3, QStringLiteral("&Öffnen ..."),
           QRect(8040, 4260, 1245, 315));
    for (int i : kFileFields)
        NlPropTB[i]->setAcceptDrops(true); // handled in eventFilter

    // SMTP-EINSTELLUNGEN
    label(FieldLabel::Server, Frame1, QStringLiteral("Server: "), QRect(135, 360, 690, 195));
    srvLine(SrvProp::Server, QRect(810, 300, 1965, 315));
    label(FieldLabel::Login, Frame1, QStringLiteral("Login: "), QRect(2850, 360, 600, 195));
    srvLine(SrvProp::Login, QRect(3450, 300, 1545, 315));
    label(FieldLabel::Password, Frame1, QStringLiteral("Passwort: "), QRect(5085, 360, 900, 195));
    srvLine(SrvProp::Password, QRect(5970, 300, 915, 315));
    SrvPropTB[SrvProp::Password]->setEchoMode(QLineEdit::Password);
    label(FieldLabel::Throughput, Frame1, QStringLiteral("Durchsatz: "), QRect(6945, 360, 990, 195));
    DurchsatzList = new QComboBox(Frame1);
    DurchsatzList->setObjectName(QStringLiteral("DurchsatzList"));
    DurchsatzList->setEditable(false);
    DurchsatzList->setFont(base);
    DurchsatzList->setGeometry(TwipsRect(7920, 300, 1395, 315));

    // Steuerung
    Image1 = new QLabel(Frame2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/maker-logo.png")));
    Image1->setGeometry(TwipsRect(30, 0, 1905, 435));
    Image2 = new QLabel(Frame2);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setScaledContents(true);
    Image2->setPixmap(QPixmap(QStringLiteral(":/images/partner-logo.png")));
    Image2->hide();
    button(Command1Button::Info, Frame2, QStringLiteral("&Info"), QRect(2040, 0, 945, 432));
    button(Command1Button::Help, Frame2, QStringLiteral("&Hilfe"), QRect(3030, 0, 945, 432));
    button(Command1Button::Quit, Frame2, QStringLiteral("&Ende"), QRect(4020, 0, 945, 432));
    button(Command1Button::Test, Frame2, QStringLiteral("&Test"), QRect(5970, 0, 915, 432));
    button(Command1Button::StartMailing, Frame2, QStringLiteral("&Mailing starten"),
           QRect(6960, 0, 2475, 435));
    QFont bold = Command1[Command1Button::StartMailing]->font();
    bold.setBold(true);
    Command1[Command1Button::StartMailing]->setFont(bold);
    for (QLabel* image : {Image1, Image2})
        image->installEventFilter(this);

    Status = new StatusBar(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setGeometry(TwipsRect(0, 6255, 9525, 255));

    // Each label names its field, so that a screen reader reads the field by it.
    const std::pair<int, QWidget*> buddies[] = {{FieldLabel::SenderName, NlPropTB[NlProp::SenderName]},
                                                {FieldLabel::SenderAddress, NlPropTB[NlProp::SenderAddress]},
                                                {FieldLabel::IgnoreErrors, IgnoreErrCHK},
                                                {FieldLabel::Subject, NlPropTB[NlProp::Subject]},
                                                {FieldLabel::MessageText, NlPropTB[NlProp::MessageText]},
                                                {FieldLabel::Attachment, NlPropTB[NlProp::Attachment]},
                                                {FieldLabel::AddressFile, NlPropTB[NlProp::AddressFile]},
                                                {FieldLabel::Server, SrvPropTB[SrvProp::Server]},
                                                {FieldLabel::Login, SrvPropTB[SrvProp::Login]},
                                                {FieldLabel::Password, SrvPropTB[SrvProp::Password]},
                                                {FieldLabel::Throughput, DurchsatzList}};
    for (const auto& [index, field] : buddies) {
        Label5[index]->setBuddy(field);
        field->setAccessibleName(Label5[index]->text().trimmed().chopped(1));
    }

    for (QWidget* field : NlPropTB)
        field->installEventFilter(this);
    for (QWidget* field : SrvPropTB)
        field->installEventFilter(this);
    DurchsatzList->installEventFilter(this);
    IgnoreErrCHK->installEventFilter(this);
}

void Form1::SetTabOrder()
{
    const QWidget* order[] = {NlPropTB[NlProp::SenderName],
                              NlPropTB[NlProp::SenderAddress],
                              IgnoreErrCHK,
                              NlPropTB[NlProp::Subject],
                              NlPropTB[NlProp::MessageText],
                              NlPropTB[NlProp::Attachment],
                              Command1[Command1Button::OpenAttachment],
                              NlPropTB[NlProp::AddressFile],
                              Command1[Command1Button::OpenAddressFile],
                              SrvPropTB[SrvProp::Server],
                              SrvPropTB[SrvProp::Login],
                              SrvPropTB[SrvProp::Password],
                              DurchsatzList,
                              Command1[Command1Button::Info],
                              Command1[Command1Button::Help],
                              Command1[Command1Button::Quit],
                              Command1[Command1Button::Test],
                              Command1[Command1Button::StartMailing]};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void Form1::Load()
{
    RestoreWindowPlacement(*this);
    setWindowTitle(kProductName + QStringLiteral(" PRO ") + VersionText(257));
    PlaceBrandLogos(Image1, Image2);
    FillThroughputList();
    show();
    ApplySettings();
}

void Form1::FillThroughputList()
{
    DurchsatzList->addItems(ThroughputItems());
}

void Form1::ApplySettings()
{
    const FieldValues values = LoadSettings(DurchsatzList->count());
    IgnoreErrCHK->setChecked(values.ignoreErrors);
    for (int i = 0; i < NlProp::Count; ++i)
        SetNlPropText(i, values.nlProp[i]);
    for (int i = 0; i < SrvProp::Count; ++i) {
        SrvPropTB[i]->setText(values.srvProp[i]);
        SrvPropTB[i]->setCursorPosition(0);
    }
    DurchsatzList->setCurrentIndex(values.throughputIndex);
}

QLineEdit* Form1::NlPropLine(int index) const
{
    return qobject_cast<QLineEdit*>(NlPropTB[index]);
}

QPlainTextEdit* Form1::MessageTextBox() const
{
    return static_cast<QPlainTextEdit*>(NlPropTB[NlProp::MessageText]);
}

QString Form1::NlPropText(int index) const
{
    if (index == NlProp::MessageText) {
        // The box holds bare LF breaks; everything outside it takes the message text
        // with CR LF: the run, which sends its lines so, and the settings file, which
        // stores each break as \N\L.
        QString text = MessageTextBox()->toPlainText();
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        return text;
    }
    return NlPropLine(index)->text();
}

void Form1::SetNlPropText(int index, const QString& text)
{
    if (index == NlProp::MessageText) {
        QString plain = text;
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        MessageTextBox()->setPlainText(plain);
        return;
    }
    NlPropLine(index)->setText(text);
    NlPropLine(index)->setCursorPosition(0); // show the start of a long text
}

void Form1::Command1_Click(int index)
{
    switch (index) {
    case Command1Button::Quit:
        close();
        break;
    case Command1Button::StartMailing:
        StartRealMailing();
        break;
    case Command1Button::Info:
        ShowAbout();
        break;
    case Command1Button::Help:
        ShowHelp();
        break;
    case Command1Button::OpenAddressFile:
        PickAddressFile(*NlPropLine(NlProp::AddressFile));
        break;
    case Command1Button::Test:
        StartTestMailing();
        break;
    case Command1Button::OpenAttachment:
        PickAttachmentFile(*NlPropLine(NlProp::Attachment));
        break;
    default:
        break;
    }
}

void Form1::StartRealMailing()
{
    CheckPlaceholdersThen([this] {
        if (MsgBox(kConfirmStart, MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2) !=
            MsgBoxResult::Yes)
            return;
        if (!FileExists(NlPropText(NlProp::AddressFile))) {
            MsgBox(kAddressFileMissing, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
            return;
        }
        if (!PreflightCheck(NlPropText(NlProp::Attachment)))
            return;
        Run.StartRun(RunMode::RealMailing);
    });
}

void Form1::StartTestMailing()
{
    CheckPlaceholdersThen([this] {
        if (!PreflightCheck(NlPropText(NlProp::Attachment)))
            return;
        Run.StartRun(RunMode::TestMailing);
    });
}

// A click while the check of an earlier one is still reading the list does nothing.
void Form1::CheckPlaceholdersThen(std::function<void()> start)
{
    if (m_checkingPlaceholders || Run.IsRunning())
        return;
    m_checkingPlaceholders = true;
    PlaceholderCheck(NlPropText(NlProp::Subject), NlPropText(NlProp::MessageText),
                     NlPropText(NlProp::AddressFile), m_worker, this,
                     [this, start = std::move(start)](bool passed) {
                         m_checkingPlaceholders = false;
                         if (passed && !m_closing)
                             start();
                     });
}

void Form1::Timer1_Timer()
{
    const QString ticked = Status->PanelText(StatusPanel::Text) + QStringLiteral(" .");
    Status->SetPanelText(StatusPanel::Text, ticked.left(kStatusTickerLimit));
    Status->repaint();
}

MessageInputs Form1::ReadMessageInputs() const
{
    MessageInputs inputs;
    inputs.senderName = NlPropText(NlProp::SenderName);
    inputs.senderAddress = NlPropText(NlProp::SenderAddress);
    inputs.subject = NlPropText(NlProp::Subject);
    inputs.text = NlPropText(NlProp::MessageText);
    inputs.attachmentPath = NlPropText(NlProp::Attachment);
    inputs.server = SrvPropTB[SrvProp::Server]->text();
    inputs.login = SrvPropTB[SrvProp::Login]->text();
    inputs.password = SrvPropTB[SrvProp::Password]->text();
    return inputs;
}

QString Form1::AddressFilePath() const
{
    return NlPropText(NlProp::AddressFile);
}

QString Form1::SelectedThroughputText() const
{
    return DurchsatzList->currentText();
}

bool Form1::IgnoreErrors() const
{
    return IgnoreErrCHK->isChecked();
}

void Form1::SetInputsEnabled(bool enabled)
{
    Frame3->setEnabled(enabled);
    Frame1->setEnabled(enabled);
    Command1[Command1Button::StartMailing]->setEnabled(enabled);
    Command1[Command1Button::Test]->setEnabled(enabled);
    if (enabled)
        Timer1.stop();
    else
        Timer1.start();
}

void Form1::SetStatusText(const QString& text)
{
    Status->SetPanelText(StatusPanel::Text, text);
}

void Form1::DrawProgress(float fraction)
{
    UniPic = DrawProgressSurface(fraction, Status->PanelWidthTwips(StatusPanel::Progress));
    Status->SetPanelPicture(StatusPanel::Progress, QPixmap());
    const QSize strip(Status->Panel(StatusPanel::Progress)->contentsRect().width(), kProgressStripHeightPx);
    Status->SetPanelPicture(StatusPanel::Progress, QPixmap::fromImage(UniPic.scaled(strip)));
    Status->repaint();
}

void Form1::Ask(const QString& question, std::function<void(Answer)> answered)
{
    OpenMsgBox(question, QuestionStyle(), kProductName, [answered = std::move(answered)](int answer) {
        switch (answer) {
        case MsgBoxResult::Yes:
            return answered(Answer::Yes);
        case MsgBoxResult::No:
            return answered(Answer::No);
        default:
            return answered(Answer::Cancel);
        }
    });
}

void Form1::Tell(const QString& text, Notice kind, std::function<void()> closed)
{
    OpenMsgBox(text, NoticeStyle(kind), kProductName, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
}

void Form1::ReportDelivery(const MailAttempt& attempt, const QString& address, std::function<void()> closed)
{
    ::ReportDelivery(attempt, address, std::move(closed));
}

void Form1::Beep()
{
    ::Beep();
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
        StoreField(watched);
        break;
    case QEvent::MouseButtonRelease:
        if (watched == Image1 || watched == Image2) {
            OpenHomePage();
            return true;
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        for (int i : kFileFields) {
            if (watched == NlPropTB[i])
                return HandleDrop(i, event);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool Form1::HandleDrop(int index, QEvent* event)
{
    auto* drop = static_cast<QDropEvent*>(event);
    if (event->type() != QEvent::Drop) {
        // Take any data, so that what is not a file can be told so on the drop.
        drop->acceptProposedAction();
        return true;
    }
    drop->acceptProposedAction();
    QString path;
    switch (TakeDroppedFile(drop->mimeData(), path)) {
    case DropOutcome::NotAFileList:
        MsgBox(QStringLiteral("Dies scheint kein Dateiordner zu sein."), MsgBoxStyle::Information);
        break;
    case DropOutcome::NotAFile:
        MsgBox(QStringLiteral("Dies scheint keine Datei zu sein."), MsgBoxStyle::Information);
        break;
    case DropOutcome::Accepted:
        SetNlPropText(index, path);
        NlPropTB[index]->setFocus(Qt::OtherFocusReason);
        break;
    }
    return true;
}

void Form1::StoreField(QObject* field)
{
    for (int i = 0; i < NlProp::Count; ++i) {
        if (field == NlPropTB[i])
            return StoreNlProp(i, NlPropText(i));
    }
    for (int i = 0; i < SrvProp::Count; ++i) {
        if (field == SrvPropTB[i])
            return StoreSrvProp(i, SrvPropTB[i]->text());
    }
    if (field == DurchsatzList)
        StoreThroughput(DurchsatzList->currentIndex());
    else if (field == IgnoreErrCHK)
        StoreIgnoreErr(IgnoreErrCHK->isChecked() ? 1 : 0);
}

void Form1::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_closing)
        return; // quit() below closes every window, this one again
    m_closing = true;
    // Nothing typed is lost: the field that still has the focus counts as left.
    StoreField(focusWidget());
    SaveWindowPlacement(*this);
    Run.Abandon();
    Timer1.stop();
    // Ends the program at once, also from inside a step, a submission or an open
    // report box: quitting closes the other windows and leaves every event loop.
    QCoreApplication::quit();
}
