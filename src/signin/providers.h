#pragma once
// The providers' table: for each provider how its accounts are found from a sender
// address (its mail domains, the MX hosts that host a domain of its own, its SMTP and
// IMAP servers, the form of the login, what must be switched on first) and how one
// signs in where it takes no passwords (OAuth 2 in the browser). The built-in rows
// are data, resources/anbieter/Quorvel-Anbieter.ini, which names the provider's own
// page for each fact; the file Quorvel-Anbieter.ini next to Quorvel.INI extends or
// overrides them, one section per provider:
//
//   [Microsoft 365]
//   ClientId=00000000-0000-0000-0000-000000000000
//   Autorisierung=https://login.microsoftonline.com/<Tenant>/oauth2/v2.0/authorize
//   Token=https://login.microsoftonline.com/<Tenant>/oauth2/v2.0/token
//
// Keys: Server (host names, comma-separated, "*" as a wildcard), Autorisierung,
// Token, Bereich (scopes, separated by blanks or commas), ClientId, ClientSecret,
// IMAPServer (the mailbox that goes with the provider's SMTP servers); and for finding
// the account: Domains, MX (host names, "*" as a wildcard), SMTPServer, Login
// (%EMAILADDRESS% or %EMAILLOCALPART%), Anmeldung (OAuth, Passwort, App-Passwort,
// E-Mail-Passwort; OAuth when left out, as every row was before the others came) and
// Einschalten. A key that a section leaves out keeps the built-in row's value. Query
// items of the Autorisierung address go along with every authorization request.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How a provider's accounts log in to its SMTP server.
enum class SignInKind {
    OAuth,        // in the browser: "Anmelden …" in the password's place
    Password,     // the account's password
    AppPassword,  // a password the provider makes for one program
    MailPassword, // a password of its own for mail programs, set apart from the account's
};

// What finds a provider's account from a sender address, and what it then takes.
struct ProviderAccount
{
    QStringList domains{}; // the domains of the provider's own addresses
    QStringList mxHosts{}; // MX host names that host a domain with the provider, "*" matching any characters
    QString smtpServer{};  // as the server field holds it
    QString login{};       // "%EMAILADDRESS%", "%EMAILLOCALPART%" …
    QString switchOn{};    // the setting of the mailbox that must be on before a program may log in

    bool operator==(const ProviderAccount&) const = default;
};

struct Provider
{
    QString name{};        // shown to the user; the section name in Quorvel-Anbieter.ini
    QStringList servers{}; // SMTP and IMAP host names, "*" matching any characters
    QUrl authorizationUrl{};
    QUrl tokenUrl{};
    QStringList scopes{};
    QString clientId{};
    QString clientSecret{}; // only where the provider wants one
    QString imapServer{};   // where its users' mailboxes are read, as a server field holds it
    SignInKind signIn = SignInKind::OAuth;
    ProviderAccount account{};

    bool operator==(const Provider&) const = default;
};

// The rows of the data built into the program, read once.
QList<Provider> BuiltInProviders();
// Quorvel-Anbieter.ini in the folder of SettingsFilePath().
QString ProvidersFilePath();
// The built-in rows with the file's sections laid over them: a section named like a
// built-in row (in any case) changes the keys it names, any other adds a row.
QList<Provider> LoadProviders();

// The provider whose server names match the host of the server field (as the SMTP
// server field holds it: "host", "host:port", "smtps://host" …), among the rows that
// sign in with OAuth. Where several match, the last row wins, so that a row of the
// file comes before a built-in one.
std::optional<Provider> ProviderForServer(const QList<Provider>& providers, const QString& serverField);
// The same among all rows: whose server it is, however its accounts log in.
std::optional<Provider> AnyProviderForServer(const QList<Provider>& providers, const QString& serverField);
// Whether host matches the pattern, "*" standing for any run of characters, in any case.
bool HostMatches(const QString& pattern, const QString& host);
// Why a sign-in with this row cannot work, in German for the user; empty when it can.
// An address that is not https is refused unless it names this computer (loopback).
QString ProviderProblem(const Provider& provider);
