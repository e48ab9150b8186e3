// The sign-in in the main window: where the server field names a provider's server,
// "Anmelden …" stands in the password's place; after the sign-in the mailbox signed
// in, with a menu to sign out. The window keeps its size throughout. The mailbox
// check of a signed-in account logs in with its token.

#include "app/form1.h"
#include "dovecotserver.h"
#include "mailbox/imapsession.h"
#include "mainwindowparts.h"
#include "settings/settingsstore.h"
#include "signin/signin.h"
#include "signin/tokenstore.h"
#include "testbrowser.h"
#include "testmain.h"
#include "tokenissuer.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <optional>

namespace {

QPushButton* SignInButton(const Form1& form)
{
    return form.findChild<QPushButton*>(QStringLiteral("AnmeldenCmd"));
}

QToolButton* AccountButton(const Form1& form)
{
    return form.findChild<QToolButton*>(QStringLiteral("KontoCmd"));
}

// The provider of the issuer for the servers on this computer; imapServer, when
// given, is the mailbox that goes with them.
bool WriteProvidersFile(const TokenIssuer& issuer, const QString& imapServer = QString())
{
    QFile file(ProvidersFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text = QStringLiteral("[Testanbieter]\r\nServer=127.0.0.1\r\nAutorisierung=%1\r\nToken=%2\r\n"
                                  "Bereich=mail offline_access openid email\r\nClientId=quorvel-test\r\n")
                       .arg(issuer.url(QStringLiteral("/authorize")).toString(),
                            issuer.url(QStringLiteral("/token")).toString());
    if (!imapServer.isEmpty())
        text += QStringLiteral("IMAPServer=%1\r\n").arg(imapServer);
    file.write(text.toUtf8());
    return true;
}

} // namespace

class TestSignInSlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverFieldDecides_data();
    void serverFieldDecides();
    void signInShowsMailboxAndSignsOut();
    void mailboxCheckUsesToken();

private:
    // Signs in through the window's button with the test's browser.
    bool SignInThroughWindow(Form1& form);

    std::optional<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_settings;
};

void TestSignInSlot::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    qRegisterMetaType<SignInResult>();
    // No keychain: the refresh token stays in Quorvel.INI, as it would then.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
}

void TestSignInSlot::init()
{
    m_settings.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_settings.emplace(m_dir->path());
}

void TestSignInSlot::cleanup()
{
    m_settings.reset();
}

void TestSignInSlot::serverFieldDecides_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("provider"); // empty: the password field stays
    QTest::newRow("Microsoft 365") << "smtp.office365.com"
                                   << "Microsoft 365";
    QTest::newRow("Google, with a port") << "smtp.gmail.com:587"
                                         << "Google";
    QTest::newRow("Google, TLS from the first byte") << "smtps://smtp.gmail.com"
                                                     << "Google";
    QTest::newRow("any other server") << "mail.example.org"
                                      << "";
    QTest::newRow("a name that only ends like Google's") << "smtp.gmail.com.example.org"
                                                         << "";
    QTest::newRow("an empty field") << ""
                                    << "";
}

void TestSignInSlot::serverFieldDecides()
{
    QFETCH(QString, server);
    QFETCH(QString, provider);
    Form1 form;
    form.show();
    const QSize size = form.size();
    QLineEdit* password = SrvPropTB(form, SrvProp::Password);
    const QRect place = password->geometry();
    QLabel* label = Label5(form, FieldLabel::Password);

    SrvPropTB(form, SrvProp::Server)->setText(server);
    QPushButton* signIn = SignInButton(form);
    QVERIFY(signIn);
    QCOMPARE(form.size(), size);
    QVERIFY(!AccountButton(form)->isVisible());
    if (provider.isEmpty()) {
        QVERIFY(password->isVisible());
        QVERIFY(!signIn->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Passwort: "));
        QCOMPARE(label->buddy(), password);
        return;
    }
    QVERIFY(!password->isVisible());
    QVERIFY(signIn->isVisible());
    QCOMPARE(signIn->text(), QStringLiteral("Anmelden …"));
    // The field's place and its label's room: the caption is wider than the field.
    QCOMPARE(signIn->geometry(), QRect(QPoint(label->x(), place.top()), place.bottomRight()));
    QVERIFY(!label->isVisible());
    QCOMPARE(signIn->accessibleName(), QStringLiteral("Anmelden bei %1").arg(provider));
    QCOMPARE(label->buddy(), signIn);
    // Back to a server of no provider: the password is there again, as it was.
    password->setText(QStringLiteral("geheim"));
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("mail.example.org"));
    QVERIFY(password->isVisible());
    QVERIFY(!signIn->isVisible());
    QVERIFY(label->isVisible());
    QCOMPARE(password->text(), QStringLiteral("geheim"));
    QCOMPARE(form.size(), size);
}

bool TestSignInSlot::SignInThroughWindow(Form1& form)
{
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    QPushButton* signIn = SignInButton(form);
    if (!signIn || !signIn->isVisible())
        return false;
    signIn->click();
    return QTest::qWaitFor([&form] { return AccountButton(form)->isVisible(); }, 20000);
}

// After the sign-in the place shows the mailbox and the run logs in as it; signing
// out forgets the account and its token, and "Anmelden …" is back.
void TestSignInSlot::signInShowsMailboxAndSignsOut()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    QVERIFY(WriteProvidersFile(issuer));
    Form1 form;
    form.show();
    const QSize size = form.size();
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));
    SrvPropTB(form, SrvProp::Login)->setText(QStringLiteral("anna@example.org"));
    QVERIFY(SignInThroughWindow(form));

    QToolButton* account = AccountButton(form);
    QCOMPARE(account->geometry(), SrvPropTB(form, SrvProp::Password)->geometry());
    QCOMPARE(account->toolTip(), QStringLiteral("Angemeldet bei Testanbieter als anna@example.org"));
    QVERIFY(!SignInButton(form)->isVisible());
    QCOMPARE(form.size(), size);
    QVERIFY2(
        StatusText(form).contains(QStringLiteral("Angemeldet bei „Testanbieter“ als anna@example.org")) ||
            StatusText(form).contains(QStringLiteral("Schlüsselbund")),
        qPrintable(StatusText(form)));
    const SignedInAccount expected{.provider = QStringLiteral("Testanbieter"),
                                   .mailbox = QStringLiteral("anna@example.org")};
    QCOMPARE(form.ReadMessageInputs().account.signedIn, expected);
    QCOMPARE(TokenStore::RememberedAccount(), expected);
    {
        // A window opened later shows the sign-in as well.
        Form1 later;
        SrvPropTB(later, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));
        QCOMPARE(later.ReadMessageInputs().account.signedIn, expected);
    }
    // Another server: the sign-in does not go along to it.
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("mail.example.org"));
    QVERIFY(form.ReadMessageInputs().account.signedIn.IsEmpty());
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));

    QAction* signOut = account->findChild<QAction*>(QStringLiteral("AbmeldenAction"));
    QVERIFY(signOut);
    signOut->trigger();
    QVERIFY(QTest::qWaitFor([&form] { return SignInButton(form)->isVisible(); }, 10000));
    QVERIFY(!account->isVisible());
    QVERIFY(form.ReadMessageInputs().account.signedIn.IsEmpty());
    QVERIFY(TokenStore::RememberedAccount().IsEmpty());
    QVERIFY(ReadSetting(QStringLiteral("SMTPOAuthToken"), QString()).isEmpty());
    QVERIFY2(StatusText(form).startsWith(QStringLiteral("Abgemeldet")), qPrintable(StatusText(form)));
    QCOMPARE(form.size(), size);
}

// "&Postfach" of a signed-in account reads the mailbox with the access token, as
// the mailbox signed in; the password field has nothing to do with it.
void TestSignInSlot::mailboxCheckUsesToken()
{
    if (const QString why = TestDovecot::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    TokenIssuer issuer({.mailbox = QStringLiteral("absender@example.org")});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestDovecot dovecot({.oauth2IntrospectionUrl = issuer.url(QStringLiteral("/introspect")).toString()});
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    const ImapSession::TrustedCaFileOverride trust(TestDovecot::caFile());
    QVERIFY(WriteProvidersFile(issuer, dovecot.imapsServerText()));

    Form1 form;
    form.show();
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));
    SrvPropTB(form, SrvProp::Login)->setText(QStringLiteral("jemand-anders"));
    NlPropLine(form, NlProp::AddressFile)->setText(m_dir->filePath(QStringLiteral("kunden.txt")));
    QFile list(m_dir->filePath(QStringLiteral("kunden.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("leser1@example.org\r\n");
    list.close();
    QVERIFY(SignInThroughWindow(form));

    Command1(form, Command1Button::CheckMailbox)->click();
    QVERIFY(QTest::qWaitFor(
        [&form] {
            return StatusText(form).startsWith(QStringLiteral("Postfach")) &&
                   !StatusText(form).startsWith(QStringLiteral("Postfach wird"));
        },
        20000));
    QVERIFY2(!StatusText(form).startsWith(QStringLiteral("Postfach nicht")), qPrintable(StatusText(form)));
    QVERIFY2(issuer.events().activeIntrospections >= 1, qPrintable(dovecot.logText()));
}

QUORVEL_TEST_MAIN(TestSignInSlot)
#include "test_signinslot.moc"
