#include "settings/inifile.h"
#include "settings/passwordprotect.h"
#include "settings/settingsstore.h"
#include "signin/tokenstore.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Without a session bus no keychain answers: QtKeychain fails, and Quorvel.INI takes
// the token. (test_keychain covers a real Secret Service.)

namespace {

const SignedInAccount kAnna{.provider = QStringLiteral("Microsoft 365"),
                            .mailbox = QStringLiteral("anna@example.org")};
// As long as a Microsoft refresh token, with what a form or an INI line could trip on.
const QString kToken = QStringLiteral("1//rt+") + QString(1500, u'x') + QStringLiteral("=;\"ü");

// The eleven keys as the Windows version writes them.
const QByteArray kWindowsIni = "[Quorvel]\r\n"
                               "IgnoreErr=1\r\n"
                               "NLAbsName=Firma XY\r\n"
                               "NLAbsAdr=news@firma.example\r\n"
                               "NLBetreff=Neuigkeiten\r\n"
                               "NLText=Hallo\\N\\Lzusammen\r\n"
                               "NLAdrList=C:\\Daten\\adressen.txt\r\n"
                               "NLAppend=\r\n"
                               "SMTPServer=smtp.office365.com\r\n"
                               "SMTPLogin=anna@example.org\r\n"
                               "SMTPSpeed=3\r\n"
                               "SMTPPass=0A1B2C3D4E5F0123\r\n";

SaveOutcome Save(TokenStore& store, const SignedInAccount& account, const QString& token)
{
    std::optional<SaveOutcome> outcome;
    store.Save(account, token, [&outcome](const SaveOutcome& given) { outcome = given; });
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
        return SaveOutcome{.inKeychain = true, .notice = QStringLiteral("(no answer)")};
    return *outcome;
}

QString Load(TokenStore& store, const SignedInAccount& account)
{
    std::optional<QString> token;
    store.Load(account, [&token](const QString& given) { token = given; });
    return QTest::qWaitFor([&] { return token.has_value(); }, 20000) ? *token : QStringLiteral("(no answer)");
}

bool Remove(TokenStore& store, const SignedInAccount& account)
{
    bool done = false;
    store.Remove(account, [&done] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 20000);
}

} // namespace

class TestTokenStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void keptInSettingsFileWithoutKeychain();
    void windowsSettingsFileStaysAsItWas();
    void signingOutRemovesToken();

private:
    QByteArray IniBytes() const;
    std::optional<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_folder;
};

void TestTokenStore::initTestCase()
{
    // A session bus that is not there, whatever the desktop running the test has.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
}

void TestTokenStore::init()
{
    m_folder.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_folder.emplace(m_dir->path());
}

QByteArray TestTokenStore::IniBytes() const
{
    QFile file(SettingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestTokenStore::keptInSettingsFileWithoutKeychain()
{
    TokenStore store;
    QVERIFY(TokenStore::RememberedAccount().IsEmpty());

    const SaveOutcome first = Save(store, kAnna, kToken);
    QVERIFY(!first.inKeychain);
    QCOMPARE(first.notice,
             QStringLiteral("Es ist kein Schlüsselbund des Systems erreichbar: Die Anmeldung bei "
                            "\u201EMicrosoft 365\u201C wird deshalb in Quorvel.INI aufbewahrt, "
                            "geschützt wie das Passwort."));
    // Said once: not at the next sign-in, nor after a restart.
    QCOMPARE(Save(store, kAnna, kToken).notice, QString());
    TokenStore restarted;
    QCOMPARE(Save(restarted, kAnna, kToken).notice, QString());

    QCOMPARE(TokenStore::RememberedAccount(), kAnna);
    QCOMPARE(Load(restarted, kAnna), kToken);
    // Only the remembered account's token is kept there.
    QCOMPARE(Load(restarted,
                  SignedInAccount{.provider = kAnna.provider, .mailbox = QStringLiteral("bernd@x.org")}),
             QString());

    // Protected like the password: nothing of the token stands in the file.
    const QByteArray ini = IniBytes();
    QVERIFY(!ini.contains("1//rt+"));
    QVERIFY(!ini.contains("xxxx"));
    const QString stored = ReadSetting(QStringLiteral("SMTPOAuthToken"), QString());
    QCOMPARE(RestorePassword(stored), kToken);
}

void TestTokenStore::windowsSettingsFileStaysAsItWas()
{
    QFile file(SettingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kWindowsIni);
    file.close();
    const FieldValues before = LoadSettings(13);

    TokenStore store;
    Save(store, kAnna, kToken);
    const QByteArray after = IniBytes();
    // The old lines stay byte for byte, the new keys follow them.
    QVERIFY(after.startsWith(kWindowsIni));
    QVERIFY(after.indexOf("SMTPOAuthAnbieter=Microsoft 365\r\n") > 0);
    QVERIFY(after.indexOf("SMTPOAuthKonto=anna@example.org\r\n") > after.indexOf("SMTPOAuthAnbieter"));
    QVERIFY(after.indexOf("SMTPOAuthToken=") > after.indexOf("SMTPOAuthKonto"));
    const FieldValues loaded = LoadSettings(13);
    QCOMPARE(loaded.nlProp, before.nlProp);
    QCOMPARE(loaded.srvProp, before.srvProp);
    QCOMPARE(loaded.throughputIndex, 3);
    QCOMPARE(loaded.ignoreErrors, true);
    QCOMPARE(ReadIniSectionNames(SettingsFilePath()), QStringList{QStringLiteral("Quorvel")});
}

void TestTokenStore::signingOutRemovesToken()
{
    TokenStore store;
    Save(store, kAnna, kToken);
    QVERIFY(Remove(store, kAnna));
    QVERIFY(TokenStore::RememberedAccount().IsEmpty());
    QCOMPARE(Load(store, kAnna), QString());
    QCOMPARE(ReadSetting(QStringLiteral("SMTPOAuthToken"), QStringLiteral("-")), QString());
    QVERIFY(!IniBytes().contains("SMTPOAuthToken=0"));
}

QUORVEL_TEST_GUILESS_MAIN(TestTokenStore)
#include "test_tokenstore.moc"
