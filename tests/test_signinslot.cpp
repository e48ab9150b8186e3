// The sign-in in the main window: where the server field names a provider's server,
// "Anmelden …" stands in the password's place; after the sign-in the mailbox signed
// in, with a menu to sign out. The window keeps its size throughout. The mailbox
// check of a signed-in account logs in with its token, at the provider's own
// servers only.

#include "app/form1.h"
#include "desktoprecorder.h"
#include "dovecotserver.h"
#include "mailbox/imapsession.h"
#include "mailbox/mailboxserver.h"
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

Q_DECLARE_METATYPE(Provider)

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
    void tokenOnlyToProvidersServers_data();
    void tokenOnlyToProvidersServers();
    void mailboxElsewhereGetsNoToken_data();
    void mailboxElsewhereGetsNoToken();

private:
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

// After the sign-in the place shows the mailbox and the run logs in as it; signing
// out forgets the account and its token, and "Anmelden …" is back.
void TestSignInSlot::signInShowsMailboxAndSignsOut()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    QVERIFY(issuer.writeProvidersFile());
    Form1 form;
    form.show();
    const QSize size = form.size();
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));
    SrvPropTB(form, SrvProp::Login)->setText(QStringLiteral("anna@example.org"));
    DesktopRecorder desktop;
    QVERIFY(SignInThroughWindow(form));

    QToolButton* account = AccountButton(form);
    QCOMPARE(account->geometry(), SrvPropTB(form, SrvProp::Password)->geometry());
    QCOMPARE(account->toolTip(), QStringLiteral("Angemeldet bei Testanbieter als anna@example.org"));
    QVERIFY(!SignInButton(form)->isVisible());
    QCOMPARE(form.size(), size);
    QCOMPARE(StatusText(form), QStringLiteral("Angemeldet bei „Testanbieter“ als anna@example.org."));
    // No keychain answers here: the token is in Quorvel.INI, and a box says what that means.
    QCOMPARE(desktop.boxes.size(), 1);
    QVERIFY2(desktop.boxes[0].text.startsWith(
                 QStringLiteral("Die Anmeldung bei „Testanbieter“ ist nicht verschlüsselt gespeichert.\r\r")),
             qPrintable(desktop.boxes[0].text));
    QCOMPARE(desktop.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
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
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());
    QVERIFY(issuer.writeProvidersFile(dovecot.imapsServerText()));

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

void TestSignInSlot::tokenOnlyToProvidersServers_data()
{
    QTest::addColumn<Provider>("provider");
    QTest::addColumn<QString>("imap");
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("login"); // "token", "password" or "none"

    const Provider google = BuiltInProviders().at(1);
    const Provider firma{.name = QStringLiteral("Firma"), .servers = {QStringLiteral("smtp.firma.example")}};
    QTest::newRow("the provider's IMAP server") << google << "imaps://imap.gmail.com"
                                                << "smtp.gmail.com" << false << "token";
    QTest::newRow("a name of its row, another case and a port") << google << "IMAP.Gmail.com.:993"
                                                                << "smtp.gmail.com" << false << "token";
    QTest::newRow("a name that only ends like the provider's") << google << "imap.gmail.com.example.org"
                                                               << "smtp.gmail.com" << false << "none";
    QTest::newRow("IMAPServer elsewhere") << google << "imap.example.org"
                                          << "smtp.gmail.com" << false << "none";
    QTest::newRow("IMAPServer elsewhere, a password given") << google << "imap.example.org"
                                                            << "smtp.gmail.com" << true << "password";
    QTest::newRow("the SMTP server signed in for") << firma << "smtp.firma.example"
                                                   << "smtp.firma.example:587" << false << "token";
    QTest::newRow("derived from it, not in the row") << firma << "imap.firma.example"
                                                     << "smtp.firma.example:587" << false << "none";
}

void TestSignInSlot::tokenOnlyToProvidersServers()
{
    QFETCH(Provider, provider);
    QFETCH(QString, imap);
    QFETCH(QString, smtp);
    QFETCH(bool, password);
    QFETCH(QString, login);
    const MailboxLogin decided = MailboxLoginFor(provider, imap, smtp, password);
    QCOMPARE(decided.withToken
                 ? QStringLiteral("token")
                 : (decided.refusal.isEmpty() ? QStringLiteral("password") : QStringLiteral("none")),
             login);
    if (login == u"none")
        QVERIFY2(decided.refusal.contains(QStringLiteral("Quorvel-Anbieter.ini")),
                 qPrintable(decided.refusal));
}

void TestSignInSlot::mailboxElsewhereGetsNoToken_data()
{
    QTest::addColumn<QString>("password"); // in the field from before the sign-in
    QTest::newRow("no password: not read") << QString();
    QTest::newRow("a password: read with it") << QStringLiteral("geheim");
}

// IMAPServer in Quorvel.INI names a server the provider's row does not ("localhost"
// where the row says 127.0.0.1): the token does not go there.
void TestSignInSlot::mailboxElsewhereGetsNoToken()
{
    QFETCH(QString, password);
    if (const QString why = TestDovecot::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    TokenIssuer issuer({.mailbox = QStringLiteral("absender@example.org")});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestDovecot dovecot({.oauth2IntrospectionUrl = issuer.url(QStringLiteral("/introspect")).toString()});
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());
    QVERIFY(issuer.writeProvidersFile());
    WriteSetting(QStringLiteral("IMAPServer"),
                 QStringLiteral("imaps://localhost:%1").arg(dovecot.imapsPort()));

    Form1 form;
    form.show();
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));
    SrvPropTB(form, SrvProp::Login)->setText(dovecot.options().user);
    SrvPropTB(form, SrvProp::Password)->setText(password);
    NlPropLine(form, NlProp::AddressFile)->setText(m_dir->filePath(QStringLiteral("kunden.txt")));
    QFile list(m_dir->filePath(QStringLiteral("kunden.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("leser1@example.org\r\n");
    list.close();
    DesktopRecorder desktop;
    QVERIFY(SignInThroughWindow(form));

    Command1(form, Command1Button::CheckMailbox)->click();
    QVERIFY(QTest::qWaitFor(
        [&form] {
            return StatusText(form).startsWith(QStringLiteral("Postfach")) &&
                   !StatusText(form).startsWith(QStringLiteral("Postfach wird"));
        },
        20000));
    if (password.isEmpty())
        QCOMPARE(
            StatusText(form),
            QStringLiteral("Postfach nicht geprüft: Das Zugangstoken der Anmeldung bei „Testanbieter“ geht "
                           "nur an die Server dieses Anbieters, und der IMAP-Server „localhost“ ist keiner "
                           "davon. Gehört er dazu, bitte ihn in der Datei Quorvel-Anbieter.ini im Abschnitt "
                           "[Testanbieter] beim Schlüssel IMAPServer eintragen."));
    else
        QVERIFY2(!StatusText(form).startsWith(QStringLiteral("Postfach nicht")),
                 qPrintable(StatusText(form)));
    QCOMPARE(issuer.events().introspections, 0);
}

QUORVEL_TEST_MAIN(TestSignInSlot)
#include "test_signinslot.moc"
