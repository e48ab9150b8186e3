#include "app/form1.h"
#include "desktoprecorder.h"
#include "mainwindowparts.h"
#include "settings/settingsstore.h"
#include "signin/tokenstore.h"
#include "testbrowser.h"
#include "testmain.h"
#include "tokenissuer.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>
#include <signal.h>

// Runs inside a private session bus with an unlocked GNOME Keyring on it
// (support/with_secret_service.sh): the token goes to a real Secret Service. Then
// the keychain stops answering, and then it refuses: the sign-in completes all the
// same, with the token in Quorvel.INI.

namespace {

const SignedInAccount kAnna{.provider = QStringLiteral("Google"),
                            .mailbox = QStringLiteral("anna@example.org")};
const QString kToken = QStringLiteral("1//rt+") + QString(200, u'k');

SaveOutcome Save(TokenStore& store, const SignedInAccount& account, const QString& token)
{
    std::optional<SaveOutcome> outcome;
    store.Save(account, token, [&outcome](const SaveOutcome& given) { outcome = given; });
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
        return SaveOutcome{};
    return *outcome;
}

QString Load(TokenStore& store, const SignedInAccount& account)
{
    std::optional<StoredToken> stored;
    store.Load(account, [&stored](const StoredToken& given) { stored = given; });
    if (!QTest::qWaitFor([&] { return stored.has_value(); }, 20000))
        return QStringLiteral("(no answer)");
    return stored->unknown ? QStringLiteral("(unknown)") : stored->refreshToken;
}

// The keychain daemon, stopped while the object lives: it takes calls and answers none.
class StoppedKeychain
{
public:
    StoppedKeychain()
        : m_pid(QDBusConnection::sessionBus().interface()->servicePid(
              QStringLiteral("org.freedesktop.secrets")))
    {
        if (m_pid != 0)
            ::kill(pid_t(m_pid), SIGSTOP);
    }
    ~StoppedKeychain()
    {
        if (m_pid != 0)
            ::kill(pid_t(m_pid), SIGCONT);
    }
    StoppedKeychain(const StoppedKeychain&) = delete;
    StoppedKeychain& operator=(const StoppedKeychain&) = delete;
    bool Stopped() const { return m_pid != 0; }

private:
    uint m_pid;
};

// Locks the login keyring, as a desktop does when the screen locks: a write then
// needs the user's password, and with no display the prompt for it cannot appear.
bool LockKeyring()
{
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
    return QDBusConnection::sessionBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

// What the Secret Service itself holds for account, asked with its own tool.
QString SecretServiceHolds(const SignedInAccount& account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quorvel"),
                QStringLiteral("user"), account.provider + u'/' + account.mailbox});
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void roundTripThroughSecretService();
    void keychainReplacesSettingsFileCopy();
    // Last: the keyring stays locked.
    void signInWithoutKeychainAnswer_data();
    void signInWithoutKeychainAnswer();

private:
    std::optional<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_folder;
};

void TestKeychain::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL(
            "No session bus: run this test through support/with_secret_service.sh inside dbus-run-session.");
}

void TestKeychain::init()
{
    m_folder.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_folder.emplace(m_dir->path());
}

void TestKeychain::roundTripThroughSecretService()
{
    TokenStore store;
    const SaveOutcome outcome = Save(store, kAnna, kToken);
    QVERIFY(outcome.inKeychain);
    QCOMPARE(SecretServiceHolds(kAnna), kToken);
    QCOMPARE(ReadSetting(QStringLiteral("SMTPOAuthToken"), QString()), QString());
    QCOMPARE(TokenStore::RememberedAccount(), kAnna);

    TokenStore restarted;
    QCOMPARE(Load(restarted, kAnna), kToken);

    bool removed = false;
    restarted.Remove(kAnna, [&removed] { removed = true; });
    QVERIFY(QTest::qWaitFor([&] { return removed; }, 20000));
    QCOMPARE(SecretServiceHolds(kAnna), QString());
    QCOMPARE(Load(restarted, kAnna), QString());
    QVERIFY(TokenStore::RememberedAccount().IsEmpty());
}

void TestKeychain::keychainReplacesSettingsFileCopy()
{
    // Kept in Quorvel.INI while no keychain answered: the next save moves it.
    WriteSetting(QStringLiteral("SMTPOAuthAnbieter"), kAnna.provider);
    WriteSetting(QStringLiteral("SMTPOAuthKonto"), kAnna.mailbox);
    WriteSetting(QStringLiteral("SMTPOAuthToken"), QStringLiteral("00410042"));
    TokenStore store;
    QVERIFY(Save(store, kAnna, kToken).inKeychain);
    QCOMPARE(ReadSetting(QStringLiteral("SMTPOAuthToken"), QStringLiteral("-")), QString());
    QCOMPARE(Load(store, kAnna), kToken);
}

void TestKeychain::signInWithoutKeychainAnswer_data()
{
    QTest::addColumn<bool>("locked"); // refuses; else stopped: never answers

    QTest::newRow("never answers") << false;
    QTest::newRow("locked, no prompt possible") << true;
}

void TestKeychain::signInWithoutKeychainAnswer()
{
    QFETCH(bool, locked);
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    QVERIFY(issuer.writeProvidersFile());
    std::optional<StoppedKeychain> stopped;
    if (locked) {
        QVERIFY(LockKeyring());
    } else {
        stopped.emplace();
        QVERIFY(stopped->Stopped());
    }
    DesktopRecorder desktop;
    Form1 form;
    form.show();
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));

    // Signed in after the keychain's few seconds, with the token where it can be read again.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SignInThroughWindow(form));
    QVERIFY2(clock.elapsed() < TokenStore::kKeychainTimeoutMs + 10000,
             qPrintable(QString::number(clock.elapsed())));
    const SignedInAccount anna{.provider = QStringLiteral("Testanbieter"),
                               .mailbox = QStringLiteral("anna@example.org")};
    QCOMPARE(TokenStore::RememberedAccount(), anna);
    QVERIFY(!ReadSetting(QStringLiteral("SMTPOAuthToken"), QString()).isEmpty());
    QCOMPARE(QFile::permissions(SettingsFilePath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QCOMPARE(desktop.boxes.size(), 1);
    QVERIFY2(desktop.boxes[0].text.startsWith(QStringLiteral(
                 "Die Anmeldung bei \u201ETestanbieter\u201C ist nicht verschlüsselt gespeichert.")),
             qPrintable(desktop.boxes[0].text));

    // Signed in again: the box does not come twice.
    QAction* again = AccountButton(form)->findChild<QAction*>(QStringLiteral("NeuAnmeldenAction"));
    QVERIFY(again);
    const QString before = ReadSetting(QStringLiteral("SMTPOAuthToken"), QString());
    {
        TestBrowser browser;
        const SignIn::BrowserOverride seam(browser.opener());
        again->trigger();
        QVERIFY(QTest::qWaitFor(
            [&] { return ReadSetting(QStringLiteral("SMTPOAuthToken"), QString()) != before; }, 20000));
    }
    QCOMPARE(issuer.events().signIns, 2);
    QCOMPARE(desktop.boxes.size(), 1);
}

QUORVEL_TEST_MAIN(TestKeychain)
#include "test_keychain.moc"
