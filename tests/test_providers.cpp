#include "account/foundaccount.h"
#include "mailbox/imapserver.h"
#include "settings/settingsstore.h"
#include "signin/providers.h"
#include "smtp/serveraddress.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

Provider UsableRow()
{
    return Provider{
        .name = QStringLiteral("Firma"),
        .servers = {QStringLiteral("mail.firma.example")},
        .authorizationUrl = QUrl(QStringLiteral("https://id.firma.example/authorize")),
        .tokenUrl = QUrl(QStringLiteral("https://id.firma.example/token")),
        .scopes = {QStringLiteral("smtp")},
        .clientId = QStringLiteral("app-id"),
    };
}

} // namespace

class TestProviders : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void builtInRowsByServerField_data();
    void builtInRowsByServerField();
    void fileOverridesAndAddsRows();
    void fileRowComesBeforeBuiltInOne();
    void unusableRows_data();
    void unusableRows();
    void missingClientIdSaysWhere();
    void builtInAccountsAreWhole();
    void accountsByDomainAndMx_data();
    void accountsByDomainAndMx();
    void passwordRowsLeaveThePasswordField();
    void fileAddsAndOverridesAccounts();

private:
    void PutProvidersFile(const QByteArray& text) const;
    std::optional<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_folder;
};

void TestProviders::init()
{
    m_folder.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_folder.emplace(m_dir->path());
}

void TestProviders::PutProvidersFile(const QByteArray& text) const
{
    QFile file(ProvidersFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestProviders::builtInRowsByServerField_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("provider"); // empty: none

    QTest::newRow("Microsoft host and port") << "smtp.office365.com:587"
                                             << "Microsoft 365";
    QTest::newRow("any case") << "SMTP.Office365.COM"
                              << "Microsoft 365";
    QTest::newRow("IMAP host") << "outlook.office365.com"
                               << "Microsoft 365";
    QTest::newRow("Google implicit TLS") << "smtps://smtp.gmail.com"
                                         << "Google";
    QTest::newRow("root dot") << "smtp.gmail.com."
                              << "Google";
    QTest::newRow("blanks around") << "  smtp.gmail.com:465 "
                                   << "Google";
    QTest::newRow("other host") << "mail.example.org"
                                << "";
    QTest::newRow("provider name inside another") << "smtp.gmail.com.example.org"
                                                  << "";
    QTest::newRow("provider name as suffix") << "evilsmtp.gmail.com"
                                             << "";
    QTest::newRow("empty field") << ""
                                 << "";
    QTest::newRow("no host") << "smtp://:25"
                             << "";
    QTest::newRow("IPv6 literal") << "[::1]:25"
                                  << "";
}

void TestProviders::builtInRowsByServerField()
{
    QFETCH(QString, server);
    QFETCH(QString, provider);
    const std::optional<Provider> found = ProviderForServer(LoadProviders(), server);
    QCOMPARE(found ? found->name : QString(), provider);
}

void TestProviders::fileOverridesAndAddsRows()
{
    PutProvidersFile("; Anwendung der Firma\r\n"
                     "[microsoft 365]\r\n"
                     "ClientId = org-app-id\r\n"
                     "Autorisierung=https://login.microsoftonline.com/firma-tenant/oauth2/v2.0/authorize\r\n"
                     "\r\n"
                     "[Firma]\r\n"
                     "Server=mail.firma.example, *.intern.firma.example\r\n"
                     "Autorisierung=https://id.firma.example/auth?prompt=login\r\n"
                     "Token=https://id.firma.example/token\r\n"
                     "Bereich=smtp, offline_access  openid\r\n"
                     "ClientId=abc\r\n"
                     "ClientSecret=geheim\r\n"
                     "[Nur ID]\r\n"
                     "ClientId=x\r\n");
    const QList<Provider> rows = LoadProviders();
    QCOMPARE(rows.size(), BuiltInProviders().size() + 2);

    // A built-in row keeps what the section does not name, its name included.
    const Provider builtIn = BuiltInProviders().first();
    const Provider microsoft = rows.first();
    QCOMPARE(microsoft.name, builtIn.name);
    QCOMPARE(microsoft.clientId, QStringLiteral("org-app-id"));
    QCOMPARE(microsoft.authorizationUrl.host(), QStringLiteral("login.microsoftonline.com"));
    QCOMPARE(microsoft.authorizationUrl.path(), QStringLiteral("/firma-tenant/oauth2/v2.0/authorize"));
    QCOMPARE(microsoft.tokenUrl, builtIn.tokenUrl);
    QCOMPARE(microsoft.scopes, builtIn.scopes);
    QCOMPARE(microsoft.servers, builtIn.servers);
    QCOMPARE(ProviderProblem(microsoft), QString());

    const Provider added{
        .name = QStringLiteral("Firma"),
        .servers = {QStringLiteral("mail.firma.example"), QStringLiteral("*.intern.firma.example")},
        .authorizationUrl = QUrl(QStringLiteral("https://id.firma.example/auth?prompt=login")),
        .tokenUrl = QUrl(QStringLiteral("https://id.firma.example/token")),
        .scopes = {QStringLiteral("smtp"), QStringLiteral("offline_access"), QStringLiteral("openid")},
        .clientId = QStringLiteral("abc"),
        .clientSecret = QStringLiteral("geheim"),
    };
    QCOMPARE(rows[rows.size() - 2], added);

    const auto nameFor = [&rows](const QString& server) {
        const std::optional<Provider> found = ProviderForServer(rows, server);
        return found ? found->name : QString();
    };
    QCOMPARE(nameFor(QStringLiteral("smtp.intern.firma.example:587")), QStringLiteral("Firma"));
    QCOMPARE(nameFor(QStringLiteral("a.b.intern.firma.example")), QStringLiteral("Firma"));
    QCOMPARE(nameFor(QStringLiteral("intern.firma.example")), QString());
    QCOMPARE(nameFor(QStringLiteral("mail.firma.example")), QStringLiteral("Firma"));

    // A new section without addresses is a row that says what it lacks.
    QVERIFY(
        ProviderProblem(rows.last()).contains(QStringLiteral("fehlt die Adresse \u201EAutorisierung\u201C")));
}

void TestProviders::fileRowComesBeforeBuiltInOne()
{
    // Names in Windows-1252, as in every profile file of the program.
    PutProvidersFile("[Google \xFC"
                     "ber die Firma]\n"
                     "Server=smtp.gmail.com\n");
    const std::optional<Provider> found =
        ProviderForServer(LoadProviders(), QStringLiteral("smtp.gmail.com"));
    QVERIFY(found);
    QCOMPARE(found->name, QStringLiteral("Google über die Firma"));
}

void TestProviders::unusableRows_data()
{
    QTest::addColumn<QString>("authorization");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("problem"); // a part of the German reason; empty: usable

    const QString https = QStringLiteral("https://id.firma.example/authorize");
    const QString plain = QStringLiteral("nicht verschlüsselt");
    QTest::newRow("https") << https << "https://id.firma.example/token"
                           << "";
    QTest::newRow("http outside") << https << "http://id.firma.example/token" << plain;
    QTest::newRow("http authorization") << "http://id.firma.example/authorize" << https << plain;
    QTest::newRow("other scheme") << https << "ftp://id.firma.example/token" << plain;
    QTest::newRow("upper case HTTPS") << https << "HTTPS://id.firma.example/token"
                                      << "";
    QTest::newRow("127.0.0.1") << https << "http://127.0.0.1:8080/token"
                               << "";
    QTest::newRow("other 127 address") << https << "http://127.5.6.7/token"
                                       << "";
    QTest::newRow("IPv6 loopback") << "http://[::1]:8080/authorize" << https << "";
    QTest::newRow("localhost") << "http://localhost/authorize" << https << "";
    QTest::newRow("localhost as a prefix") << https << "http://localhost.firma.example/token" << plain;
    QTest::newRow("private network") << https << "http://10.0.0.1/token" << plain;
    QTest::newRow("missing") << https << ""
                             << "fehlt die Adresse \u201EToken\u201C";
    QTest::newRow("no host") << https << "https:///token"
                             << "ungültig";
}

void TestProviders::unusableRows()
{
    QFETCH(QString, authorization);
    QFETCH(QString, token);
    QFETCH(QString, problem);
    Provider row = UsableRow();
    row.authorizationUrl = QUrl(authorization);
    row.tokenUrl = QUrl(token);
    const QString found = ProviderProblem(row);
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

void TestProviders::missingClientIdSaysWhere()
{
    Provider row = UsableRow();
    row.clientId.clear();
    QCOMPARE(
        ProviderProblem(row),
        QStringLiteral("Für die Anmeldung bei \u201EFirma\u201C fehlt die Anwendungs-ID. Bitte sie in der "
                       "Datei \u201E%1\u201C im Abschnitt [Firma] beim Schlüssel ClientId eintragen.")
            .arg(QDir::toNativeSeparators(
                QDir(m_dir->path()).filePath(QStringLiteral("Quorvel-Anbieter.ini")))));
}

// Every row of the built-in data that finds accounts names servers the fields take and
// a login form; a row that signs in in the browser has its sign-in found by its server.
void TestProviders::builtInAccountsAreWhole()
{
    const QList<Provider> rows = BuiltInProviders();
    QVERIFY(rows.size() >= 13);
    for (const Provider& row : rows) {
        const ProviderAccount& account = row.account;
        QVERIFY2(ParseSmtpServer(account.smtpServer), qPrintable(row.name));
        QVERIFY2(ParseImapServer(row.imapServer), qPrintable(row.name));
        QVERIFY2(account.login.contains(QStringLiteral("%EMAIL")), qPrintable(row.name));
        QVERIFY2(!account.domains.isEmpty() || !account.mxHosts.isEmpty(), qPrintable(row.name));
        if (row.signIn == SignInKind::OAuth)
            QVERIFY2(ProviderForServer(rows, account.smtpServer), qPrintable(row.name));
        else
            QVERIFY2(!ProviderForServer(rows, account.smtpServer), qPrintable(row.name));
    }
}

void TestProviders::accountsByDomainAndMx_data()
{
    QTest::addColumn<QString>("domain"); // of the sender address
    QTest::addColumn<QString>("mx");     // its MX host, when the domain is not a provider's own
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<SignInKind>("signIn");
    using K = SignInKind;
    // clang-format off
    QTest::newRow("GMX") << "gmx.de" << "" << "GMX" << "mail.gmx.net:587" << K::Password;
    QTest::newRow("GMX in any case") << "GMX.Net" << "" << "GMX" << "mail.gmx.net:587" << K::Password;
    QTest::newRow("WEB.DE") << "web.de" << "" << "WEB.DE" << "smtp.web.de:587" << K::Password;
    QTest::newRow("T-Online") << "t-online.de" << "" << "T-Online" << "smtps://securesmtp.t-online.de:465" << K::MailPassword;
    QTest::newRow("Posteo") << "posteo.de" << "" << "Posteo" << "smtps://posteo.de:465" << K::Password;
    QTest::newRow("mailbox.org") << "mailbox.org" << "" << "mailbox.org" << "smtps://smtp.mailbox.org:465" << K::Password;
    QTest::newRow("freenet") << "freenet.de" << "" << "freenet" << "mx.freenet.de:587" << K::Password;
    QTest::newRow("Gmail") << "gmail.com" << "" << "Google" << "smtps://smtp.gmail.com:465" << K::OAuth;
    QTest::newRow("Outlook.com") << "hotmail.de" << "" << "Outlook.com" << "smtp-mail.outlook.com:587" << K::OAuth;
    QTest::newRow("Yahoo") << "yahoo.de" << "" << "Yahoo" << "smtps://smtp.mail.yahoo.com:465" << K::AppPassword;
    QTest::newRow("iCloud") << "me.com" << "" << "iCloud" << "smtp.mail.me.com:587" << K::AppPassword;
    QTest::newRow("Microsoft 365 by MX") << "kunde.example" << "kunde-example.mail.protection.outlook.com" << "Microsoft 365" << "smtp.office365.com:587" << K::OAuth;
    QTest::newRow("Google Workspace by MX") << "verein.example" << "smtp.google.com" << "Google" << "smtps://smtp.gmail.com:465" << K::OAuth;
    QTest::newRow("Google Workspace by an older MX") << "verein.example" << "alt3.aspmx.l.google.com" << "Google" << "smtps://smtp.gmail.com:465" << K::OAuth;
    QTest::newRow("IONOS by MX") << "laden.example" << "mx01.ionos.de" << "IONOS" << "smtp.ionos.de:587" << K::Password;
    QTest::newRow("Strato by MX") << "laden.example" << "smtpin.rzone.de" << "Strato" << "smtps://smtp.strato.de:465" << K::Password;
    QTest::newRow("a host that only ends like Microsoft's") << "kunde.example" << "mail.protection.outlook.com.boese.example" << "" << "" << K::Password;
    QTest::newRow("an unknown MX") << "kunde.example" << "mx.kunde.example" << "" << "" << K::Password;
    // clang-format on
}

void TestProviders::accountsByDomainAndMx()
{
    QFETCH(QString, domain);
    QFETCH(QString, mx);
    QFETCH(QString, provider);
    QFETCH(QString, smtp);
    QFETCH(SignInKind, signIn);
    const QList<Provider> rows = LoadProviders();
    const std::optional<Provider> row =
        mx.isEmpty() ? ProviderForDomain(rows, domain) : ProviderForMx(rows, mx);
    QCOMPARE(row ? row->name : QString(), provider);
    if (!row)
        return;
    const QString address = QStringLiteral("anna@") + domain;
    const std::optional<FoundAccount> account = AccountAt(*row, address, AccountSource::ProviderTable);
    QVERIFY(account);
    QCOMPARE(account->smtpServer, smtp);
    QCOMPARE(account->signIn, signIn);
    QCOMPARE(account->login, address);
}

// A provider that takes passwords has no sign-in: its server leaves the password
// field where it is, and its mailbox is still known.
void TestProviders::passwordRowsLeaveThePasswordField()
{
    const QList<Provider> rows = LoadProviders();
    QVERIFY(!ProviderForServer(rows, QStringLiteral("mail.gmx.net:587")));
    const std::optional<Provider> gmx = AnyProviderForServer(rows, QStringLiteral("mail.gmx.net:587"));
    QVERIFY(gmx);
    QCOMPARE(gmx->imapServer, QStringLiteral("imaps://imap.gmx.net"));
}

void TestProviders::fileAddsAndOverridesAccounts()
{
    PutProvidersFile("[Verein]\r\n"
                     "Domains=verein.example\r\n"
                     "SMTPServer=mail.verein.example:587\r\n"
                     "IMAPServer=imaps://mail.verein.example\r\n"
                     "Login=%EMAILLOCALPART%\r\n"
                     "Anmeldung=Passwort\r\n"
                     "Einschalten=IMAP\r\n"
                     "[Eigenes GMX]\r\n"
                     "Domains=gmx.de\r\n"
                     "SMTPServer=smtps://mail.gmx.net:465\r\n"
                     "Anmeldung=Passwort\r\n"
                     "[Alter Abschnitt]\r\n"
                     "Server=mail.alt.example\r\n");
    const QList<Provider> rows = LoadProviders();
    const std::optional<Provider> club = ProviderForDomain(rows, QStringLiteral("verein.example"));
    QVERIFY(club);
    const std::optional<FoundAccount> account =
        AccountAt(*club, QStringLiteral("kasse@verein.example"), AccountSource::ProviderTable);
    QVERIFY(account);
    QCOMPARE(account->login, QStringLiteral("kasse"));
    QCOMPARE(account->switchOn, QStringLiteral("IMAP"));
    QCOMPARE(account->signIn, SignInKind::Password);
    QVERIFY(!ProviderForServer(rows, QStringLiteral("mail.verein.example")));
    // The file's row comes before the built-in one.
    QCOMPARE(ProviderForDomain(rows, QStringLiteral("gmx.de"))->name, QStringLiteral("Eigenes GMX"));
    // A section as the file held them before Anmeldung came signs in in the browser.
    QCOMPARE(ProviderForServer(rows, QStringLiteral("mail.alt.example"))->name,
             QStringLiteral("Alter Abschnitt"));
}

QUORVEL_TEST_GUILESS_MAIN(TestProviders)
#include "test_providers.moc"
