#pragma once
// The main window's widgets as tests reach them: found by the object names the
// window gives them and counted by its own numbers (NlProp, SrvProp, Command1Button,
// FieldLabel). A part that is not there ends the test program, naming the part.

#include "app/form1.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class StatusBar;

QGroupBox* Frame(const Form1& form, int number); // Frame1 to Frame3
QLabel* Label5(const Form1& form, int index);
QWidget* NlPropTB(const Form1& form, int index);
QLineEdit* NlPropLine(const Form1& form, int index); // every field but the message text
QPlainTextEdit* MessageTextBox(const Form1& form);
QLineEdit* SrvPropTB(const Form1& form, int index);
QCheckBox* IgnoreErrCHK(const Form1& form);
QComboBox* DurchsatzList(const Form1& form);
QPushButton* Command1(const Form1& form, int index);
QLabel* Image(const Form1& form, int number); // Image1, Image2
StatusBar* Status(const Form1& form);
QTimer* Timer1(const Form1& form); // the status ticker

// The status text, as the status bar's first panel shows it.
QString StatusText(const Form1& form);
// What a real run's last status line adds when the sender gave no login: the
// mailbox that its mailings come back to could not be read before it.
QString MailboxNotReadWithoutLogin();
// A run is on while "&Mailing starten" cannot be clicked.
bool RunIsOn(const Form1& form);

// The sign-in in the password's place: "Anmelden …", and the mailbox signed in.
QPushButton* SignInButton(const Form1& form);
QToolButton* AccountButton(const Form1& form);
// Signs in through "Anmelden …" with the test's browser (testbrowser.h); true once
// the window shows the mailbox signed in, within timeoutMs.
bool SignInThroughWindow(Form1& form, int timeoutMs = 20000);

// A newsletter field's text as the field holds it: the message text with "\n" breaks.
QString NlPropText(const Form1& form, int index);
// Puts text into a newsletter field as typing it would: the message text takes "\n" breaks.
void SetNlPropText(const Form1& form, int index, const QString& text);
