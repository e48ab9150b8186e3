// The program's message box on the real dialog: which button Enter presses, what
// Escape and the close button answer, and the icon, title and text it shows; and
// the send report of a server that talks at length, which keeps to the screen.

#include "app/runboxes.h"
#include "desktop/platform.h"
#include "mailing/mailcomponent.h"
#include "peakmemory.h"
#include "scriptedserver.h"
#include "smtp/session.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QtTest>

#include <optional>

using Button = QMessageBox::StandardButton;
using Buttons = QList<Button>;

class TestMessageBox : public QObject
{
    Q_OBJECT
private slots:
    void realBox_data();
    void realBox();
    void reportFitsTheScreen_data();
    void reportFitsTheScreen();
};

namespace {

// A reply of count lines, each of width bytes with its CR LF, as a script's text.
QString Reply(const QString& code, int count, int width)
{
    const QString filler(width - code.size() - 3, u'x');
    QString reply;
    for (int line = 1; line <= count; ++line)
        reply += code + (line < count ? u'-' : u' ') + filler + QStringLiteral("\\r\\n");
    return reply;
}

// Whether widget stands on the screen, all of it.
bool OnScreen(const QWidget& widget)
{
    const QRect place(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return widget.isVisible() && widget.screen()->availableGeometry().contains(place);
}

} // namespace

void TestMessageBox::realBox_data()
{
    QTest::addColumn<MsgBoxStyle>("style");
    QTest::addColumn<QString>("action"); // "Enter", "Escape" or "close" (the title bar's button)
    QTest::addColumn<Buttons>("buttons");
    QTest::addColumn<Button>("defaultButton");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<int>("answer");
    const Buttons yesNo{QMessageBox::Yes, QMessageBox::No};
    const Buttons okCancel{QMessageBox::Ok, QMessageBox::Cancel};
    const Buttons yesNoCancel{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    const Buttons ok{QMessageBox::Ok};
    // clang-format off
    QTest::newRow("Yes/No, No the default: Enter") << (MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2) << "Enter" << yesNo << QMessageBox::No << QMessageBox::Question << MsgBoxResult::No;
    QTest::newRow("Yes/No, No the default: Escape") << (MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2) << "Escape" << yesNo << QMessageBox::No << QMessageBox::Question << MsgBoxResult::No;
    QTest::newRow("Yes/No: Enter") << (MsgBoxStyle::YesNo | MsgBoxStyle::Exclamation) << "Enter" << yesNo << QMessageBox::Yes << QMessageBox::Warning << MsgBoxResult::Yes;
    QTest::newRow("Yes/No: Escape") << (MsgBoxStyle::YesNo | MsgBoxStyle::Exclamation) << "Escape" << yesNo << QMessageBox::Yes << QMessageBox::Warning << MsgBoxResult::No;
    QTest::newRow("Yes/No: closed") << (MsgBoxStyle::YesNo | MsgBoxStyle::Question) << "close" << yesNo << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::No;
    QTest::newRow("OK/Cancel: Enter") << (MsgBoxStyle::OkCancel | MsgBoxStyle::Information) << "Enter" << okCancel << QMessageBox::Ok << QMessageBox::Information << MsgBoxResult::Ok;
    QTest::newRow("OK/Cancel: Escape") << (MsgBoxStyle::OkCancel | MsgBoxStyle::Information) << "Escape" << okCancel << QMessageBox::Ok << QMessageBox::Information << MsgBoxResult::Cancel;
    QTest::newRow("OK/Cancel, Cancel the default: Enter") << (MsgBoxStyle::OkCancel | MsgBoxStyle::DefaultButton2) << "Enter" << okCancel << QMessageBox::Cancel << QMessageBox::NoIcon << MsgBoxResult::Cancel;
    QTest::newRow("OK/Cancel: closed") << (MsgBoxStyle::OkCancel | MsgBoxStyle::Information) << "close" << okCancel << QMessageBox::Ok << QMessageBox::Information << MsgBoxResult::Cancel;
    QTest::newRow("Yes/No/Cancel: Enter") << (MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question) << "Enter" << yesNoCancel << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::Yes;
    QTest::newRow("Yes/No/Cancel: Escape") << (MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question) << "Escape" << yesNoCancel << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::Cancel;
    QTest::newRow("Yes/No/Cancel: closed") << (MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question) << "close" << yesNoCancel << QMessageBox::Yes << QMessageBox::Question << MsgBoxResult::Cancel;
    QTest::newRow("OK only: Enter") << (MsgBoxStyle::OkOnly | MsgBoxStyle::Critical) << "Enter" << ok << QMessageBox::Ok << QMessageBox::Critical << MsgBoxResult::Ok;
    QTest::newRow("OK only: Escape") << (MsgBoxStyle::OkOnly | MsgBoxStyle::Critical) << "Escape" << ok << QMessageBox::Ok << QMessageBox::Critical << MsgBoxResult::Ok;
    QTest::newRow("OK only, a second default that is not there") << (MsgBoxStyle::OkOnly | MsgBoxStyle::DefaultButton2) << "Enter" << ok << QMessageBox::Ok << QMessageBox::NoIcon << MsgBoxResult::Ok;
    // clang-format on
}

void TestMessageBox::realBox()
{
    QFETCH(MsgBoxStyle, style);
    QFETCH(QString, action);
    QFETCH(Buttons, buttons);
    QFETCH(Button, defaultButton);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(int, answer);

    // What the box showed, taken while it is open and checked after it has closed.
    bool seen = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    Buttons shownButtons;
    Button shownDefault = QMessageBox::NoButton;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = true;
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        shownIcon = box->icon();
        for (QAbstractButton* button : box->buttons())
            shownButtons.append(box->standardButton(button));
        shownDefault = box->standardButton(box->defaultButton());
        if (action == u"Enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (action == u"Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    // Should the box not be found, this ends the wait so that the test fails instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    rescue.start(10000);

    const int result =
        MsgBox(QStringLiteral("Zeile <b>eins</b>\rZeile zwei"), style, QStringLiteral("Titel"));

    QVERIFY(seen);
    QCOMPARE(result, answer);
    QCOMPARE(shownDefault, defaultButton);
    std::sort(shownButtons.begin(), shownButtons.end());
    std::sort(buttons.begin(), buttons.end());
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(shownIcon, icon);
    QCOMPARE(title, QStringLiteral("Titel"));
    QCOMPARE(text, QStringLiteral("Zeile <b>eins</b>\rZeile zwei"));
    QCOMPARE(format, Qt::PlainText);
}

void TestMessageBox::reportFitsTheScreen_data()
{
    QTest::addColumn<QString>("reply"); // to the login and whatever follows it
    QTest::addColumn<int>("named");     // how often the reason names the reply's first line

    // Given up after two rounds and a "*": the reason is the program's own.
    QTest::newRow("endless 334 of 2,000-byte lines") << Reply(QStringLiteral("334"), 100, 2000) << 0;
    QTest::newRow("100-line 535 of 510-byte lines") << Reply(QStringLiteral("535"), 100, 510) << 1;
    QTest::newRow("30-line refusal of 100 characters") << Reply(QStringLiteral("535"), 30, 102) << 1;
}

// A Test against a server that answers the login at length: the report names the
// reply's first line once, holds the dialogue in an area of fixed size, and stands
// on the screen with its reason and OK in view, at the memory of any box.
void TestMessageBox::reportFitsTheScreen()
{
    QFETCH(QString, reply);
    QFETCH(int, named);
    ScriptedSmtpServer server({QStringLiteral("send 220 hi\\r\\n"), QStringLiteral("expect EHLO"),
                               QStringLiteral("send 250-hi\\r\\n250 AUTH LOGIN\\r\\n"),
                               QStringLiteral("answer-all ") + reply});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    SmtpSession session;
    const MessageInputs message{.account = {.senderAddress = QStringLiteral("anna@example.org"),
                                            .server = server.serverText(),
                                            .login = QStringLiteral("anna"),
                                            .password = QStringLiteral("geheim")},
                                .subject = QStringLiteral("Test"),
                                .text = QStringLiteral("Test\r\n")};
    std::optional<MailAttempt> attempt;
    SendOneMail({.message = message, .recipientAddress = QStringLiteral("anna@example.org")}, session,
                [&attempt](const MailAttempt& done) { attempt = done; });
    QVERIFY(QTest::qWaitFor([&attempt] { return attempt.has_value(); }, 30000));
    QVERIFY(!attempt->result.Accepted());
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));

    QVERIFY(ResetPeakMemory());
    const long before = ProcStatusKb("VmHWM");
    bool closed = false;
    ReportDelivery(*attempt, QStringLiteral("anna@example.org"), [&closed] { closed = true; });
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&box] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; },
        5000));
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QTest::qWait(100); // painted
    const long rise = ProcStatusKb("VmHWM") - before;

    QVERIFY2(box->height() <= box->screen()->availableGeometry().height(),
             qPrintable(QStringLiteral("%1 px high").arg(box->height())));
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QVERIFY(OnScreen(*label));
    QVERIFY2(label->text().contains(QStringLiteral("\rFehler: ")), qPrintable(label->text()));
    QVERIFY2(label->text().count(reply.left(60)) == named, qPrintable(label->text()));
    QVERIFY2(label->text().size() < 600, qPrintable(label->text()));
    QVERIFY(OnScreen(*box->button(QMessageBox::Ok)));
    auto* dialogue = box->findChild<QTextEdit*>();
    QVERIFY(dialogue && dialogue->isVisible());
    QVERIFY(dialogue->height() < box->screen()->availableGeometry().height() / 2);
    QVERIFY(dialogue->toPlainText().contains(QStringLiteral("AUTH LOGIN")));
    QVERIFY2(rise < 20 * 1024, qPrintable(QStringLiteral("peak memory rose by %1 KiB").arg(rise)));

    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(closed);
}

QUORVEL_TEST_MAIN(TestMessageBox)
#include "test_messagebox.moc"
