#pragma once
// The main window: every input of a mailing, the buttons that start a test or a
// real mailing, the status ticker and the status bar. It holds widgets and wiring;
// what a run does lives in mailing/, what is stored in settings/.

#include "mailing/runcontrol.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class StatusBar;

class Form1 : public QWidget, public RunWindow
{
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Start-up: placement, caption, logo, throughput list, show, stored fields.
    void Load();
    // Appends the throughput choices to the empty DurchsatzList.
    void FillThroughputList();

    QGroupBox* Frame3 = nullptr; // "NEWSLETTER-EINSTELLUNGEN"
    QGroupBox* Frame1 = nullptr; // "SMTP-EINSTELLUNGEN"
    QGroupBox* Frame2 = nullptr; // "Steuerung"
    std::array<QLabel*, 12> Label5{};
    // 0 sender name, 1 sender address, 2 subject, 3 message text (multi-line),
    // 4 address file, 5 attachment.
    std::array<QWidget*, 6> NlPropTB{};
    // 0 server, 1 login, 2 password.
    std::array<QLineEdit*, 3> SrvPropTB{};
    QCheckBox* IgnoreErrCHK = nullptr;
    QComboBox* DurchsatzList = nullptr;
    // 0 Ende, 1 Mailing starten, 2 Info, 3 Hilfe, 4 Öffnen (address file), 5 Test, 6 Öffnen (attachment).
    std::array<QPushButton*, 7> Command1{};
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    StatusBar* Status = nullptr;
    QTimer Timer1; // the status ticker, on exactly while a run is on
    QImage UniPic; // the drawing surface of the progress strip
    MailingRun Run;

    // The text of NlPropTB index i; the message text with CR LF line breaks.
    QString NlPropText(int index) const;
    void SetNlPropText(int index, const QString& text);
    QLineEdit* NlPropLine(int index) const; // indexes other than 3
    QPlainTextEdit* MessageTextBox() const;

    void Command1_Click(int index);

    // RunWindow
    MessageInputs ReadMessageInputs() const override;
    QString AddressFilePath() const override;
    QString SelectedThroughputText() const override;
    bool IgnoreErrors() const override;
    void SetInputsEnabled(bool enabled) override;
    void SetStatusText(const QString& text) override;
    void DrawProgress(float fraction) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void SetTabOrder();
    void StartRealMailing();
    void StartTestMailing();
    void Timer1_Timer();
    void ApplySettings();
    void StoreField(QObject* field);
    bool HandleDrop(int index, QEvent* event);

    bool m_closing = false;
};
