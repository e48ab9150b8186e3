#include "settings/settingsstore.h"
#include "signin/tokenstore.h"
#include "testmain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Runs inside a private session bus with an unlocked GNOME Keyring on it
// (support/with_secret_service.sh): the token goes to a real Secret Service.

namespace {

const SignedInAccount kAnna{.provider = QStringLiteral("Google"),
                            .mailbox = QStringLiteral("anna@example.org")};
const QString kToken = QStringLiteral("1//rt+") + QString(200, u'k');

SaveOutcome Save(TokenStore& store, const SignedInAccount& account, const QString& token)
{
    std::optional<SaveOutcome> outcome;
    store.Save(account, token, [&outcome](const SaveOutcome& given) { outcome = given; });
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
        return SaveOutcome{.notice = QStringLiteral("(no answer)")};
    return *outcome;
}

QString Load(TokenStore& store, const SignedInAccount& account)
{
    std::optional<QString> token;
    store.Load(account, [&token](const QString& given) { token = given; });
    return QTest::qWaitFor([&] { return token.has_value(); }, 20000) ? *token : QStringLiteral("(no answer)");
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
    QVERIFY2(outcome.inKeychain, qPrintable(outcome.notice));
    QCOMPARE(outcome.notice, QString());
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

QUORVEL_TEST_GUILESS_MAIN(TestKeychain)
#include "test_keychain.moc"
