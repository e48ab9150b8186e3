#pragma once
// The main window: every input of a mailing, the buttons that start a test or a
// real mailing, the status ticker and the status bar. It holds widgets and wiring;
// how a mailing starts lives in start/, what a run does in mailing/, what is stored
// in settings/.

#include "settings/fieldindex.h"
#include "start/mailingstart.h"
#include "text/staleguard.h"

#include <QRect>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class AccountSlot;
class QPushButton;
class SignInSlot;
class StatusBar;

// The buttons of Command1, by index.
namespace Command1Button {
inline constexpr int Quit = 0;            // "&Ende"
inline constexpr int StartMailing = 1;    // "&Mailing starten"
inline constexpr int Info = 2;            // "&Info"
inline constexpr int Help = 3;            // "&Hilfe"
inline constexpr int OpenAddressFile = 4; // "&Öffnen ..." beside the address file
inline constexpr int Test = 5;            // "&Test"
inline constexpr int OpenAttachment = 6;  // "&Öffnen ..." beside the attachment
inline constexpr int CheckMailbox = 7;    // "&Postfach": takes bounces and unsubscribes
inline constexpr int Count = 8;
} // namespace Command1Button

// The labels of Label5, by what each one names.
namespace FieldLabel {
inline constexpr int Server = 0;
inline constexpr int Login = 1;
inline constexpr int Password = 2;
inline constexpr int SenderName = 3;
inline constexpr int SenderAddress = 4;
inline constexpr int Subject = 5;
inline constexpr int MessageText = 6;
inline constexpr int AddressFile = 7;
inline constexpr int IgnoreErrors = 8;
inline constexpr int CheckBoxFrame = 9; // no caption: the box drawn round the check box
inline constexpr int Attachment = 10;
inline constexpr int Throughput = 11;
inline constexpr int Count = 12;
} // namespace FieldLabel

class Form1 : public QWidget, public StartWindow
{
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Start-up: placement, caption, logo, throughput list, show, stored fields.
    void Load();

    // RunWindow
    MessageInputs ReadMessageInputs() const override;
    QString AddressFilePath() const override;
    QString SelectedThroughputText() const override;
    bool IgnoreErrors() const override;
    void SetInputsEnabled(bool enabled) override;
    void SetStatusText(const QString& text) override;
    void DrawProgress(float fraction) override;
    void Ask(const QString& question, std::function<void(Answer)> answered) override;
    void Tell(const QString& text, Notice kind, std::function<void()> closed) override;
    void ReportDelivery(const MailAttempt& attempt, const QString& address,
                        std::function<void()> closed) override;
    void OfferSignIn(const QString& text, std::function<void()> closed) override;
    void Beep() override;
    // StartWindow
    void MailboxAccess(MailboxCheckRequest request, std::function<void(const MailboxCheckRequest&)> ready,
                       std::function<void(const QString& line)> notRead) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    QLabel* AddLabel(int index, QWidget* parent, const QString& caption, QRect twips); // index: FieldLabel
    // index: Command1Button; clicked: what the button does.
    QPushButton* AddButton(int index, QWidget* parent, const QString& caption, QRect twips,
                           std::function<void()> clicked);
    void AddNewsletterLine(int index, QRect twips); // index: NlProp
    void AddServerLine(int index, QRect twips);     // index: SrvProp
    void BuildNewsletterFrame();
    void BuildServerFrame();
    void BuildControlFrame();
    void NameFieldsByLabels();
    void WatchFields();
    void SetTabOrder();
    // Appends the throughput choices to the empty DurchsatzList.
    void FillThroughputList();
    void ApplySettings();

    // The text of a newsletter field; the message text with CR LF line breaks.
    QString NewsletterFieldText(int index) const; // index: NlProp
    void SetNewsletterFieldText(int index, const QString& text);
    QLineEdit* NewsletterLine(int index) const; // every field but the message text
    QPlainTextEdit* MessageTextBox() const;

    // "&Test": without a server yet, it finds the server first.
    void StartTestMailing();
    void StoreField(QObject* field);
    bool HandleDrop(int index, QEvent* event);

    // Named for their role. Each widget, and the ticker, also keeps the object name by which
    // tests and screen readers find it: its own ("Frame3", "Timer1"), or for a member of an
    // array the array's name and its index ("NlPropTB_4", "Command1_1").
    QGroupBox* m_newsletterFrame = nullptr; // "NEWSLETTER-EINSTELLUNGEN"
    QGroupBox* m_serverFrame = nullptr;     // "SMTP-EINSTELLUNGEN"
    QGroupBox* m_controlFrame = nullptr;    // "Steuerung"
    std::array<QLabel*, FieldLabel::Count> m_labels{};
    // A QPlainTextEdit for the message text, a QLineEdit for every other field.
    std::array<QWidget*, NlProp::Count> m_newsletterFields{};
    std::array<QLineEdit*, SrvProp::Count> m_serverFields{};
    // In the password's place when the server is a provider's: "Anmelden …" or the
    // mailbox signed in.
    SignInSlot* m_signInSlot = nullptr;
    // Finds the server and login from the sender address.
    AccountSlot* m_accountSlot = nullptr;
    QCheckBox* m_ignoreErrors = nullptr;
    QComboBox* m_throughputList = nullptr;
    std::array<QPushButton*, Command1Button::Count> m_buttons{};
    QLabel* m_makerLogo = nullptr;
    QLabel* m_partnerLogo = nullptr;
    StatusBar* m_statusBar = nullptr;
    bool m_closing = false;
    // Renewed when the window closes: an answer that comes back later starts nothing.
    StaleGuard m_guard;
    MailingStart m_start;
};
