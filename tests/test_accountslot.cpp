// The search for the account in the main window: leaving the sender address field (or
// "&Test" without a server) fills the server and login fields and says in the status
// line what was found and from where; a typed server and a server outside the domain
// are taken only after a question; the window answers while a slow DNS is asked.
// Like test_accountsearch it runs in a network namespace of its own.

#include "account/accountsearch.h"
#include "account/accounttexts.h"
#include "accountnetwork.h"
#include "app/form1.h"
#include "desktoprecorder.h"
#include "mainwindowparts.h"
#include "settings/settingsstore.h"
#include "smtp/session.h"
#include "testmain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

void Retype(QLineEdit* field, const QString& text)
{
    field->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(field->hasFocus());
    field->selectAll();
    QTest::keyClicks(field, text);
}

bool SearchEnded(const Form1& form)
{
    return QTest::qWaitFor([&form] { return !StatusText(form).startsWith(QStringLiteral("Server für")); },
                           AccountTestNetwork::kSearchEndsMs);
}

} // namespace

class TestAccountSlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fillsTheAccount_data();
    void fillsTheAccount();
    void testFindsTheServerFirstThenReachesIt();
    void foreignServerOnlyAfterAsking_data();
    void foreignServerOnlyAfterAsking();
    void typedServerOnlyAfterAsking_data();
    void typedServerOnlyAfterAsking();
    void sampleAddressesSearchNothing();
    void windowAnswersWhileDnsIsSlow();
    void leavingAgainCancels();

private:
    // A window as on a first start, its sender address typed and the field left.
    std::unique_ptr<Form1> WindowLeftWith(const QString& address);

    std::optional<AccountTestNetwork> m_network;
    std::optional<AccountSearch::TrustedCaFileOverride> m_searchTrust;
    std::optional<ServerConnection::TrustedCaFileOverride> m_sessionTrust;
    std::optional<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_settings;
};

void TestAccountSlot::initTestCase()
{
    if (const QString missing = NetworkNamespaceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QStandardPaths::setTestModeEnabled(true);
    // No keychain: nothing here signs in.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
    m_network.emplace();
    QVERIFY2(m_network->errorString().isEmpty(), qPrintable(m_network->errorString()));
    m_searchTrust.emplace(m_network->caFile());
    m_sessionTrust.emplace(m_network->caFile());
}

void TestAccountSlot::init()
{
    m_settings.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_settings.emplace(m_dir->path());
}

void TestAccountSlot::cleanup()
{
    m_settings.reset();
}

std::unique_ptr<Form1> TestAccountSlot::WindowLeftWith(const QString& address)
{
    auto form = std::make_unique<Form1>();
    form->Load();
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get()))
        return nullptr;
    Retype(NlPropLine(*form, NlProp::SenderAddress), address);
    NlPropLine(*form, NlProp::Subject)->setFocus(Qt::OtherFocusReason);
    return form;
}

void TestAccountSlot::fillsTheAccount_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("signIn");  // "Anmelden …" takes the password's place
    QTest::addColumn<QString>("imap"); // the key IMAPServer afterwards

    // clang-format off
    QTest::newRow("a provider's own domain") << "max@gmx.de" << "mail.gmx.net:587" << "max@gmx.de"
        << "Server gefunden (Anbieterliste): mail.gmx.net:587, STARTTLS, Anmeldung mit Passwort. Bei „GMX“ muss "
           "zuerst in den Einstellungen des Postfachs „POP3/IMAP-Zugriff“ eingeschaltet werden."
        << false << "";
    QTest::newRow("a provider that wants an app password") << "max@yahoo.de" << "smtps://smtp.mail.yahoo.com:465"
        << "max@yahoo.de"
        << "Server gefunden (Anbieterliste): smtp.mail.yahoo.com:465, TLS, Anmeldung mit App-Passwort. „Yahoo“ nimmt "
           "von Programmen wie diesem nur ein App-Passwort an; es wird in den Sicherheitseinstellungen des Kontos "
           "erzeugt."
        << false << "";
    QTest::newRow("the domain's configuration file") << "anna@datei.test" << "smtp.datei.test:587" << "anna"
        << "Server gefunden (Konfigurationsdatei von autoconfig.datei.test): smtp.datei.test:587, STARTTLS, "
           "Anmeldung mit Passwort."
        << false << "imaps://postfach.datei.test";
    QTest::newRow("Microsoft 365 by the MX record") << "gabi@kunde.test" << "smtp.office365.com:587"
        << "gabi@kunde.test"
        << "Server gefunden (MX-Eintrag kunde-test.mail.protection.outlook.com, Anbieterliste): smtp.office365.com:587, "
           "STARTTLS, Anmeldung im Browser („Anmelden …“). Für „kunde.test“ sind weder SPF noch DMARC eingetragen: "
           "Große Anbieter können das Mailing ablehnen."
        << true << "";
    // clang-format on
}

void TestAccountSlot::fillsTheAccount()
{
    QFETCH(QString, address);
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QString, status);
    QFETCH(bool, signIn);
    QFETCH(QString, imap);
    DesktopRecorder recorder;
    const std::unique_ptr<Form1> form = WindowLeftWith(address);
    QVERIFY(form);
    QVERIFY(SearchEnded(*form));
    QCOMPARE(StatusText(*form), status);
    QCOMPARE(SrvPropTB(*form, SrvProp::Server)->text(), server);
    QCOMPARE(SrvPropTB(*form, SrvProp::Login)->text(), login);
    QCOMPARE(SignInButton(*form)->isVisible(), signIn);
    // Filled as if typed: the next start shows them.
    const FieldValues stored = LoadSettings(1);
    QCOMPARE(stored.srvProp[SrvProp::Server], server);
    QCOMPARE(stored.srvProp[SrvProp::Login], login);
    QCOMPARE(StoredImapServer(), imap);
    QVERIFY(recorder.boxes.isEmpty());
}

// "&Test" without a server finds it instead of sending; the next "&Test" reaches it.
void TestAccountSlot::testFindsTheServerFirstThenReachesIt()
{
    DesktopRecorder recorder;
    Form1 form;
    form.Load();
    const TestSmtpServer& server = m_network->guessedServer();
    const int before = server.messages().size();
    NlPropLine(form, NlProp::SenderAddress)->setText(AccountTestNetwork::kLogin);
    SrvPropTB(form, SrvProp::Password)->setText(AccountTestNetwork::kPassword);
    Command1(form, Command1Button::Test)->click();
    QCOMPARE(StatusText(form), AccountText::kSearching.arg(AccountTestNetwork::kLogin));
    QVERIFY(SearchEnded(form));
    QCOMPARE(SrvPropTB(form, SrvProp::Server)->text(), QStringLiteral("smtp.raten.test:587"));
    QVERIFY2(StatusText(form).startsWith(QStringLiteral("Server gefunden (ausprobiert): smtp.raten.test:587, "
                                                        "STARTTLS, Anmeldung mit Passwort.")),
             qPrintable(StatusText(form)));
    QCOMPARE(server.messages().size(), before);

    Command1(form, Command1Button::Test)->click();
    QVERIFY(server.waitForMessages(before + 1, AccountTestNetwork::kSearchEndsMs));
    QVERIFY(server.messages().last().authenticated);
    QTRY_VERIFY_WITH_TIMEOUT(!RunIsOn(form), AccountTestNetwork::kSearchEndsMs);
}

void TestAccountSlot::foreignServerOnlyAfterAsking_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << MsgBoxResult::Yes;
    QTest::newRow("no") << MsgBoxResult::No;
}

// A server outside the address's domain and the table: asked once, before any
// password could go there.
void TestAccountSlot::foreignServerOnlyAfterAsking()
{
    QFETCH(int, answer);
    DesktopRecorder recorder;
    recorder.answers = {answer};
    const std::unique_ptr<Form1> form = WindowLeftWith(QStringLiteral("karl@fremdhost.test"));
    QVERIFY(form);
    QVERIFY(SearchEnded(*form));
    QCOMPARE(recorder.boxes.size(), 1);
    QVERIFY2(recorder.boxes.first().text.contains(QStringLiteral("„smtp.hoster.test“")),
             qPrintable(recorder.boxes.first().text));
    QLineEdit* server = SrvPropTB(*form, SrvProp::Server);
    if (answer == MsgBoxResult::Yes) {
        QCOMPARE(server->text(), QStringLiteral("smtp.hoster.test:587"));
        return;
    }
    QCOMPARE(server->text(), kFirstStartServer);
    QCOMPARE(SrvPropTB(*form, SrvProp::Login)->text(), kFirstStartLogin);
    QCOMPARE(StatusText(*form), AccountText::kDeclined.arg(QStringLiteral("smtp.hoster.test:587")));
    // "&Test" searches again and finds the same: no second question.
    Command1(*form, Command1Button::Test)->click();
    QVERIFY(SearchEnded(*form));
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(server->text(), kFirstStartServer);
}

void TestAccountSlot::typedServerOnlyAfterAsking_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << MsgBoxResult::Yes;
    QTest::newRow("no") << MsgBoxResult::No;
}

// A server typed while the search ran is the user's: replaced only on a "Ja".
void TestAccountSlot::typedServerOnlyAfterAsking()
{
    QFETCH(int, answer);
    DesktopRecorder recorder;
    recorder.answers = {answer};
    const std::unique_ptr<Form1> form = WindowLeftWith(QStringLiteral("ida@raten.test"));
    QVERIFY(form);
    QLineEdit* server = SrvPropTB(*form, SrvProp::Server);
    server->setText(QStringLiteral("mein.server.example"));
    QVERIFY(SearchEnded(*form));
    QCOMPARE(recorder.boxes.size(), 1);
    QVERIFY2(recorder.boxes.first().text.contains(QStringLiteral("„mein.server.example“ ersetzen")),
             qPrintable(recorder.boxes.first().text));
    const bool yes = answer == MsgBoxResult::Yes;
    QCOMPARE(server->text(),
             yes ? QStringLiteral("smtp.raten.test:587") : QStringLiteral("mein.server.example"));
    QCOMPARE(SrvPropTB(*form, SrvProp::Login)->text(),
             yes ? QStringLiteral("ida@raten.test") : kFirstStartLogin);
    if (yes)
        return;
    // With a server of the user's own, leaving the field with a new address searches nothing.
    Retype(NlPropLine(*form, NlProp::SenderAddress), QStringLiteral("max@gmx.de"));
    NlPropLine(*form, NlProp::Subject)->setFocus(Qt::OtherFocusReason);
    QTest::qWait(200);
    QCOMPARE(server->text(), QStringLiteral("mein.server.example"));
    QVERIFY(!StatusText(*form).startsWith(QStringLiteral("Server")));
}

// The first start's sample sender and the names reserved for examples have no servers
// to find: leaving the field searches nothing, and "&Test" tests what is there.
void TestAccountSlot::sampleAddressesSearchNothing()
{
    DesktopRecorder recorder;
    const std::unique_ptr<Form1> form = WindowLeftWith(QStringLiteral("anna@example.org"));
    QVERIFY(form);
    QTest::qWait(200);
    QVERIFY2(!StatusText(*form).startsWith(QStringLiteral("Server")), qPrintable(StatusText(*form)));
    NlPropLine(*form, NlProp::SenderAddress)->setText(QStringLiteral("newsletter@firma.example"));
    Command1(*form, Command1Button::Test)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.boxes.isEmpty(), AccountTestNetwork::kSearchEndsMs);
    QVERIFY2(recorder.boxes.first().title.endsWith(QStringLiteral("Sendeprotokoll")),
             qPrintable(recorder.boxes.first().text));
    QCOMPARE(SrvPropTB(*form, SrvProp::Server)->text(), kFirstStartServer);
}

// A name server that never answers: the search ends by its own time limit, and
// meanwhile the window takes what is typed.
void TestAccountSlot::windowAnswersWhileDnsIsSlow()
{
    const AccountSearch::TimeLimitsOverride quicker(AccountTestNetwork::kHalfLimits);
    DesktopRecorder recorder;
    const std::unique_ptr<Form1> form = WindowLeftWith(QStringLiteral("lena@langsam.test"));
    QVERIFY(form);
    QCOMPARE(StatusText(*form), AccountText::kSearching.arg(QStringLiteral("lena@langsam.test")));
    QLineEdit* subject = NlPropLine(*form, NlProp::Subject);
    subject->clear();
    QTest::keyClicks(subject, QStringLiteral("Sommerfest"));
    QCOMPARE(subject->text(), QStringLiteral("Sommerfest"));
    QVERIFY(SearchEnded(*form));
    QCOMPARE(StatusText(*form), AccountText::kNotFound.arg(QStringLiteral("lena@langsam.test")));
    QCOMPARE(SrvPropTB(*form, SrvProp::Server)->text(), kFirstStartServer);
}

void TestAccountSlot::leavingAgainCancels()
{
    const AccountSearch::TimeLimitsOverride quicker(AccountTestNetwork::kHalfLimits);
    DesktopRecorder recorder;
    const std::unique_ptr<Form1> form = WindowLeftWith(QStringLiteral("lena@langsam.test"));
    QVERIFY(form);
    QLineEdit* sender = NlPropLine(*form, NlProp::SenderAddress);
    sender->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(sender->hasFocus());
    NlPropLine(*form, NlProp::Subject)->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(StatusText(*form), AccountText::kCancelled);
    // Nothing of the cancelled search comes later.
    QTest::qWait(AccountTestNetwork::kHalfLimits.totalMs + 1000);
    QCOMPARE(StatusText(*form), AccountText::kCancelled);
    // A new address searches anew.
    Retype(sender, QStringLiteral("max@gmx.de"));
    NlPropLine(*form, NlProp::Subject)->setFocus(Qt::OtherFocusReason);
    QVERIFY(SearchEnded(*form));
    QCOMPARE(SrvPropTB(*form, SrvProp::Server)->text(), QStringLiteral("mail.gmx.net:587"));
}

QUORVEL_TEST_MAIN(TestAccountSlot)
#include "test_accountslot.moc"
