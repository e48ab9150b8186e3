#include "mainwindowparts.h"

#include "app/statusbar.h"
#include "mailbox/mailboxcheck.h"
#include "testbrowser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

template <typename T> T* Part(const Form1& form, const QString& name)
{
    T* part = form.findChild<T*>(name);
    if (!part)
        qFatal("The main window has no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return part;
}

QString Element(const char* array, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(array)).arg(index);
}

} // namespace

QGroupBox* Frame(const Form1& form, int number)
{
    return Part<QGroupBox>(form, QStringLiteral("Frame%1").arg(number));
}

QLabel* Label5(const Form1& form, int index)
{
    return Part<QLabel>(form, Element("Label5", index));
}

QWidget* NlPropTB(const Form1& form, int index)
{
    return Part<QWidget>(form, Element("NlPropTB", index));
}

QLineEdit* NlPropLine(const Form1& form, int index)
{
    return Part<QLineEdit>(form, Element("NlPropTB", index));
}

QPlainTextEdit* MessageTextBox(const Form1& form)
{
    return Part<QPlainTextEdit>(form, Element("NlPropTB", NlProp::MessageText));
}

QLineEdit* SrvPropTB(const Form1& form, int index)
{
    return Part<QLineEdit>(form, Element("SrvPropTB", index));
}

QCheckBox* IgnoreErrCHK(const Form1& form)
{
    return Part<QCheckBox>(form, QStringLiteral("IgnoreErrCHK"));
}

QComboBox* DurchsatzList(const Form1& form)
{
    return Part<QComboBox>(form, QStringLiteral("DurchsatzList"));
}

QPushButton* Command1(const Form1& form, int index)
{
    return Part<QPushButton>(form, Element("Command1", index));
}

QLabel* Image(const Form1& form, int number)
{
    return Part<QLabel>(form, QStringLiteral("Image%1").arg(number));
}

StatusBar* Status(const Form1& form)
{
    return Part<StatusBar>(form, QStringLiteral("Status"));
}

QTimer* Timer1(const Form1& form)
{
    return Part<QTimer>(form, QStringLiteral("Timer1"));
}

QString StatusText(const Form1& form)
{
    return Status(form)->PanelText(StatusPanel::Text);
}

bool RunIsOn(const Form1& form)
{
    return !Command1(form, Command1Button::StartMailing)->isEnabled();
}

QString NlPropText(const Form1& form, int index)
{
    if (index == NlProp::MessageText)
        return MessageTextBox(form)->toPlainText();
    return NlPropLine(form, index)->text();
}

void SetNlPropText(const Form1& form, int index, const QString& text)
{
    if (index == NlProp::MessageText)
        MessageTextBox(form)->setPlainText(text);
    else
        NlPropLine(form, index)->setText(text);
}

QString MailboxNotReadWithoutLogin()
{
    return u' ' + MailboxCheckReport{.failure = kMailboxWithoutLogin}.Line();
}

QPushButton* SignInButton(const Form1& form)
{
    return form.findChild<QPushButton*>(QStringLiteral("AnmeldenCmd"));
}

QToolButton* AccountButton(const Form1& form)
{
    return form.findChild<QToolButton*>(QStringLiteral("KontoCmd"));
}

bool SignInThroughWindow(Form1& form, int timeoutMs)
{
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    QPushButton* signIn = SignInButton(form);
    if (!signIn || !signIn->isVisible())
        return false;
    signIn->click();
    return QTest::qWaitFor([&form] { return AccountButton(form)->isVisible(); }, timeoutMs);
}
