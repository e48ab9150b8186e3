#include "app/form1.h"

#include "about/infoformcommercial.h"
#include "app/accountslot.h"
#include "app/filedrop.h"
#include "app/runboxes.h"
#include "app/signinslot.h"
#include "app/statusbar.h"
#include "app/twipswidgets.h"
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
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The fields that take a file dropped on them.
constexpr int kFileFields[] = {NlProp::AddressFile, NlProp::Attachment};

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

Form1::Form1(QWidget* parent) : QWidget(parent), m_start(*this)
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
}

Form1::~Form1() = default;

void Form1::BuildLayout()
{
    // Arial metrics keep the designed label widths; Liberation Sans stands in on Linux.
    QFont base(QStringLiteral("Arial"));
    base.setStyleHint(QFont::SansSerif);
    base.setPointSizeF(8.25);
    setFont(base);
    m_newsletterFrame = NewFrame(this, QStringLiteral("Frame3"), QStringLiteral("NEWSLETTER-EINSTELLUNGEN"),
                                 QRect(30, 30, 9435, 4725));
    m_serverFrame = NewFrame(this, QStringLiteral("Frame1"), QStringLiteral("SMTP-EINSTELLUNGEN"),
                             QRect(30, 4860, 9435, 795));
    m_controlFrame =
        NewFrame(this, QStringLiteral("Frame2"), QStringLiteral("Steuerung"), QRect(30, 5760, 9435, 525));
    BuildNewsletterFrame();
    BuildServerFrame();
    BuildControlFrame();
    m_statusBar = new StatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("Status"));
    m_statusBar->setGeometry(TwipsRect(0, 6255, 9525, 255));
    NameFieldsByLabels();
    WatchFields();
}

QLabel* Form1::AddLabel(int index, QWidget* parent, const QString& caption, QRect twips)
{
    m_labels[index] = NewFieldLabel(parent, QStringLiteral("Label5_%1").arg(index), caption, twips, font());
    return m_labels[index];
}

QPushButton* Form1::AddButton(int index, QWidget* parent, const QString& caption, QRect twips,
                              std::function<void()> clicked)
{
    m_buttons[index] = NewButton(parent, QStringLiteral("Command1_%1").arg(index), caption, twips);
    connect(m_buttons[index], &QPushButton::clicked, this, std::move(clicked));
    return m_buttons[index];
}

void Form1::AddNewsletterLine(int index, QRect twips)
{
    m_newsletterFields[index] =
        NewLineEdit(m_newsletterFrame, QStringLiteral("NlPropTB_%1").arg(index), twips, font());
}

void Form1::AddServerLine(int index, QRect twips)
{
    m_serverFields[index] =
        NewLineEdit(m_serverFrame, QStringLiteral("SrvPropTB_%1").arg(index), twips, font());
}

void Form1::BuildNewsletterFrame()
{
    QWidget* frame = m_newsletterFrame;
    AddLabel(FieldLabel::SenderName, frame, QStringLiteral("Abs.-Name: "), QRect(315, 360, 1050, 195));
    AddNewsletterLine(NlProp::SenderName, QRect(1350, 300, 2385, 315));
    AddLabel(FieldLabel::SenderAddress, frame, QStringLiteral("Abs.-Adresse: "), QRect(3930, 360, 1245, 195));
    AddNewsletterLine(NlProp::SenderAddress, QRect(5160, 300, 1935, 315));
    AddLabel(FieldLabel::IgnoreErrors, frame, QStringLiteral("Fehler ignorieren: "),
             QRect(7425, 360, 1560, 195));
    AddLabel(FieldLabel::CheckBoxFrame, frame, QString(), QRect(8940, 300, 315, 315))
        ->setFrameShape(QFrame::Box);
    m_ignoreErrors = new QCheckBox(frame);
    m_ignoreErrors->setObjectName(QStringLiteral("IgnoreErrCHK"));
    m_ignoreErrors->setGeometry(TwipsRect(9000, 360, 195, 195));
    // The designed 13 pixels must hold the whole indicator, whatever the style's own size.
    m_ignoreErrors->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 11px; height: 11px; }"));
    AddLabel(FieldLabel::Subject, frame, QStringLiteral("Betreff: "), QRect(660, 810, 705, 195));
    AddNewsletterLine(NlProp::Subject, QRect(1350, 780, 7905, 315));
    AddLabel(FieldLabel::MessageText, frame, QStringLiteral("Text: "), QRect(855, 1290, 510, 195));
    auto* text = new QPlainTextEdit(frame);
    text->setObjectName(QStringLiteral("NlPropTB_%1").arg(NlProp::MessageText));
    text->setFont(font());
    text->setGeometry(TwipsRect(1350, 1260, 7905, 2265));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setTabChangesFocus(true);
    text->setAcceptDrops(false);
    m_newsletterFields[NlProp::MessageText] = text;
    AddLabel(FieldLabel::Attachment, frame, QStringLiteral("Dateianhang: "), QRect(180, 3810, 1215, 195));
    AddNewsletterLine(NlProp::Attachment, QRect(1380, 3750, 6555, 315));
    AddButton(Command1Button::OpenAttachment, frame, QStringLiteral("&Öffnen ..."),
              QRect(8040, 3750, 1245, 315),
              [this] { PickAttachmentFile(*NewsletterLine(NlProp::Attachment)); });
    AddLabel(FieldLabel::AddressFile, frame, QStringLiteral("Adressdatei: "), QRect(270, 4320, 1125, 195));
    AddNewsletterLine(NlProp::AddressFile, QRect(1380, 4260, 6555, 315));
    AddButton(Command1Button::OpenAddressFile, frame, QStringLiteral("&Öffnen ..."),
              QRect(8040, 4260, 1245, 315),
              [this] { PickAddressFile(*NewsletterLine(NlProp::AddressFile)); });
    for (int i : kFileFields)
        m_newsletterFields[i]->setAcceptDrops(true); // handled in eventFilter
}

void Form1::BuildServerFrame()
{
    QWidget* frame = m_serverFrame;
    AddLabel(FieldLabel::Server, frame, QStringLiteral("Server: "), QRect(135, 360, 690, 195));
    AddServerLine(SrvProp::Server, QRect(810, 300, 1965, 315));
    AddLabel(FieldLabel::Login, frame, QStringLiteral("Login: "), QRect(2850, 360, 600, 195));
    AddServerLine(SrvProp::Login, QRect(3450, 300, 1545, 315));
    AddLabel(FieldLabel::Password, frame, QStringLiteral("Passwort: "), QRect(5085, 360, 900, 195));
    AddServerLine(SrvProp::Password, QRect(5970, 300, 915, 315));
    m_serverFields[SrvProp::Password]->setEchoMode(QLineEdit::Password);
    m_signInSlot = new SignInSlot(m_serverFields[SrvProp::Password], m_labels[FieldLabel::Password],
                                  [this] { return m_serverFields[SrvProp::Login]->text(); });
    connect(m_signInSlot, &SignInSlot::Status, this, &Form1::SetStatusText);
    connect(m_serverFields[SrvProp::Server], &QLineEdit::textChanged, m_signInSlot,
            &SignInSlot::ServerChanged);
    m_accountSlot = new AccountSlot({.senderAddress = NewsletterLine(NlProp::SenderAddress),
                                     .server = m_serverFields[SrvProp::Server],
                                     .login = m_serverFields[SrvProp::Login]},
                                    *this);
    AddLabel(FieldLabel::Throughput, frame, QStringLiteral("Durchsatz: "), QRect(6945, 360, 990, 195));
    m_throughputList = new QComboBox(frame);
    m_throughputList->setObjectName(QStringLiteral("DurchsatzList"));
    m_throughputList->setEditable(false);
    m_throughputList->setFont(font());
    m_throughputList->setGeometry(TwipsRect(7920, 300, 1395, 315));
}

void Form1::BuildControlFrame()
{
    QWidget* frame = m_controlFrame;
    m_makerLogo = NewPicture(frame, QStringLiteral("Image1"), QStringLiteral(":/images/maker-logo.png"),
                             QRect(30, 0, 1905, 435));
    m_partnerLogo =
        NewPicture(frame, QStringLiteral("Image2"), QStringLiteral(":/images/partner-logo.png"), QRect());
    m_partnerLogo->hide();
    AddButton(Command1Button::Info, frame, QStringLiteral("&Info"), QRect(2040, 0, 945, 432), &ShowAbout);
    AddButton(Command1Button::Help, frame, QStringLiteral("&Hilfe"), QRect(3030, 0, 945, 432),
              [] { ShowHelp(); });
    AddButton(Command1Button::Quit, frame, QStringLiteral("&Ende"), QRect(4020, 0, 945, 432),
              [this] { close(); });
    AddButton(Command1Button::CheckMailbox, frame, QStringLiteral("&Postfach"), QRect(5010, 0, 915, 432),
              [this] { m_start.CheckMailbox(); })
        ->setToolTip(QStringLiteral("Rückläufer und Abmeldungen aus dem Postfach des Absenders übernehmen"));
    AddButton(Command1Button::Test, frame, QStringLiteral("&Test"), QRect(5970, 0, 915, 432),
              [this] { StartTestMailing(); });
    QPushButton* start = AddButton(Command1Button::StartMailing, frame, QStringLiteral("&Mailing starten"),
                                   QRect(6960, 0, 2475, 435), [this] { m_start.StartMailing(); });
    QFont bold = start->font();
    bold.setBold(true);
    start->setFont(bold);
}

// Each label names its field, so that a screen reader reads the field by it.
void Form1::NameFieldsByLabels()
{
    const std::pair<int, QWidget*> buddies[] = {
        {FieldLabel::SenderName, m_newsletterFields[NlProp::SenderName]},
        {FieldLabel::SenderAddress, m_newsletterFields[NlProp::SenderAddress]},
        {FieldLabel::IgnoreErrors, m_ignoreErrors},
        {FieldLabel::Subject, m_newsletterFields[NlProp::Subject]},
        {FieldLabel::MessageText, m_newsletterFields[NlProp::MessageText]},
        {FieldLabel::Attachment, m_newsletterFields[NlProp::Attachment]},
        {FieldLabel::AddressFile, m_newsletterFields[NlProp::AddressFile]},
        {FieldLabel::Server, m_serverFields[SrvProp::Server]},
        {FieldLabel::Login, m_serverFields[SrvProp::Login]},
        {FieldLabel::Password, m_signInSlot->Shown()},
        {FieldLabel::Throughput, m_throughputList}};
    for (const auto& [index, field] : buddies) {
        m_labels[index]->setBuddy(field);
        field->setAccessibleName(m_labels[index]->text().trimmed().chopped(1));
    }
}

// Leaving a field stores it; a click on a logo opens the home page; files dropped on
// the two file fields take their place.
void Form1::WatchFields()
{
    for (QWidget* field : m_newsletterFields)
        field->installEventFilter(this);
    for (QWidget* field : m_serverFields)
        field->installEventFilter(this);
    m_throughputList->installEventFilter(this);
    m_ignoreErrors->installEventFilter(this);
    for (QLabel* image : {m_makerLogo, m_partnerLogo})
        image->installEventFilter(this);
}

void Form1::SetTabOrder()
{
    const QWidget* order[] = {m_newsletterFields[NlProp::SenderName],
                              m_newsletterFields[NlProp::SenderAddress],
                              m_ignoreErrors,
                              m_newsletterFields[NlProp::Subject],
                              m_newsletterFields[NlProp::MessageText],
                              m_newsletterFields[NlProp::Attachment],
                              m_buttons[Command1Button::OpenAttachment],
                              m_newsletterFields[NlProp::AddressFile],
                              m_buttons[Command1Button::OpenAddressFile],
                              m_serverFields[SrvProp::Server],
                              m_serverFields[SrvProp::Login],
                              m_serverFields[SrvProp::Password],
                              m_serverFrame->findChild<QWidget*>(QStringLiteral("AnmeldenCmd")),
                              m_serverFrame->findChild<QWidget*>(QStringLiteral("KontoCmd")),
                              m_throughputList,
                              m_buttons[Command1Button::Info],
                              m_buttons[Command1Button::Help],
                              m_buttons[Command1Button::Quit],
                              m_buttons[Command1Button::CheckMailbox],
                              m_buttons[Command1Button::Test],
                              m_buttons[Command1Button::StartMailing]};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void Form1::Load()
{
    RestoreWindowPlacement(*this);
    setWindowTitle(kProductName + QStringLiteral(" PRO ") + VersionText(257));
    PlaceBrandLogos(m_makerLogo, m_partnerLogo);
    FillThroughputList();
    show();
    ApplySettings();
}

void Form1::FillThroughputList()
{
    m_throughputList->addItems(ThroughputItems());
}

void Form1::ApplySettings()
{
    const FieldValues values = LoadSettings(m_throughputList->count());
    m_ignoreErrors->setChecked(values.ignoreErrors);
    for (int i = 0; i < NlProp::Count; ++i)
        SetNewsletterFieldText(i, values.nlProp[i]);
    for (int i = 0; i < SrvProp::Count; ++i) {
        m_serverFields[i]->setText(values.srvProp[i]);
        m_serverFields[i]->setCursorPosition(0);
    }
    m_throughputList->setCurrentIndex(values.throughputIndex);
}

QLineEdit* Form1::NewsletterLine(int index) const
{
    return qobject_cast<QLineEdit*>(m_newsletterFields[index]);
}

QPlainTextEdit* Form1::MessageTextBox() const
{
    return static_cast<QPlainTextEdit*>(m_newsletterFields[NlProp::MessageText]);
}

QString Form1::NewsletterFieldText(int index) const
{
    if (index == NlProp::MessageText) {
        // The box holds bare LF breaks; everything outside it takes the message text
        // with CR LF: the run, which sends its lines so, and the settings file, which
        // stores each break as \N\L.
        QString text = MessageTextBox()->toPlainText();
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        return text;
    }
    return NewsletterLine(index)->text();
}

void Form1::SetNewsletterFieldText(int index, const QString& text)
{
    if (index == NlProp::MessageText) {
        QString plain = text;
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        MessageTextBox()->setPlainText(plain);
        return;
    }
    NewsletterLine(index)->setText(text);
    NewsletterLine(index)->setCursorPosition(0); // show the start of a long text
}

void Form1::StartTestMailing()
{
    // Without a server yet, the test finds it first.
    if (!m_accountSlot->SearchInsteadOfTest())
        m_start.StartTest();
}

void Form1::MailboxAccess(MailboxCheckRequest request, std::function<void(const MailboxCheckRequest&)> ready,
                          std::function<void(const QString& line)> notRead)
{
    m_signInSlot->MailboxAccess(std::move(request), m_serverFields[SrvProp::Server]->text(), std::move(ready),
                                std::move(notRead));
}

MessageInputs Form1::ReadMessageInputs() const
{
    MessageInputs inputs;
    inputs.account.senderName = NewsletterFieldText(NlProp::SenderName);
    inputs.account.senderAddress = NewsletterFieldText(NlProp::SenderAddress);
    inputs.subject = NewsletterFieldText(NlProp::Subject);
    inputs.text = NewsletterFieldText(NlProp::MessageText);
    inputs.attachmentPath = NewsletterFieldText(NlProp::Attachment);
    inputs.account.server = m_serverFields[SrvProp::Server]->text();
    inputs.account.login = m_serverFields[SrvProp::Login]->text();
    inputs.account.password = m_serverFields[SrvProp::Password]->text();
    inputs.account.signedIn = m_signInSlot->AccountInForce();
    return inputs;
}

QString Form1::AddressFilePath() const
{
    return NewsletterFieldText(NlProp::AddressFile);
}

QString Form1::SelectedThroughputText() const
{
    return m_throughputList->currentText();
}

bool Form1::IgnoreErrors() const
{
    return m_ignoreErrors->isChecked();
}

void Form1::SetInputsEnabled(bool enabled)
{
    m_newsletterFrame->setEnabled(enabled);
    m_serverFrame->setEnabled(enabled);
    m_buttons[Command1Button::StartMailing]->setEnabled(enabled);
    m_buttons[Command1Button::Test]->setEnabled(enabled);
    m_buttons[Command1Button::CheckMailbox]->setEnabled(enabled);
    m_statusBar->SetTicking(!enabled);
}

void Form1::SetStatusText(const QString& text)
{
    m_statusBar->SetPanelText(StatusPanel::Text, text);
}

void Form1::DrawProgress(float fraction)
{
    m_statusBar->ShowProgress(fraction);
}

void Form1::Ask(const QString& question, std::function<void(Answer)> answered)
{
    AskInBox(question, std::move(answered));
}

void Form1::Tell(const QString& text, Notice kind, std::function<void()> closed)
{
    TellInBox(text, kind, std::move(closed));
}

void Form1::ReportDelivery(const MailAttempt& attempt, const QString& address, std::function<void()> closed)
{
    ::ReportDelivery(attempt, address, std::move(closed));
}

void Form1::OfferSignIn(const QString& text, std::function<void()> closed)
{
    auto signIn = m_guard.Wrap([this] { m_signInSlot->StartSignIn(); });
    OpenMsgBox(text, SignInOfferStyle(), kProductName,
               [signIn, closed = std::move(closed)](int answer) mutable {
                   if (answer == MsgBoxResult::Yes)
                       signIn();
                   if (closed)
                       closed();
               });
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
        if (watched == m_makerLogo || watched == m_partnerLogo) {
            OpenHomePage();
            return true;
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        for (int i : kFileFields) {
            if (watched == m_newsletterFields[i])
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
    if (const std::optional<QString> path = FileDroppedBy(event)) {
        SetNewsletterFieldText(index, *path);
        m_newsletterFields[index]->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void Form1::StoreField(QObject* field)
{
    for (int i = 0; i < NlProp::Count; ++i) {
        if (field == m_newsletterFields[i])
            return StoreNlProp(i, NewsletterFieldText(i));
    }
    for (int i = 0; i < SrvProp::Count; ++i) {
        if (field == m_serverFields[i])
            return StoreSrvProp(i, m_serverFields[i]->text());
    }
    if (field == m_throughputList)
        StoreThroughput(m_throughputList->currentIndex());
    else if (field == m_ignoreErrors)
        StoreIgnoreErr(m_ignoreErrors->isChecked() ? 1 : 0);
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
    m_guard.Renew();
    m_start.Abandon();
    m_statusBar->SetTicking(false);
    // Ends the program at once, also from inside a step, a submission or an open
    // report box: quitting closes the other windows and leaves every event loop.
    QCoreApplication::quit();
}
