#pragma once
// The providers that sign in with OAuth 2 instead of a password: a built-in table
// (Microsoft 365, Google) that the file Quorvel-Anbieter.ini next to Quorvel.INI
// extends or overrides, one section per provider:
//
//   [Microsoft 365]
//   ClientId=00000000-0000-0000-0000-000000000000
//   Autorisierung=https://login.microsoftonline.com/<Tenant>/oauth2/v2.0/authorize
//   Token=https://login.microsoftonline.com/<Tenant>/oauth2/v2.0/token
//
// Keys: Server (host names, comma-separated, "*" as a wildcard), Autorisierung,
// Token, Bereich (scopes, separated by blanks or commas), ClientId, ClientSecret,
// IMAPServer (the mailbox that goes with the provider's SMTP servers). A
// key that a section leaves out keeps the built-in row's value. Query items of the
// Autorisierung address go along with every authorization request.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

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

    bool operator==(const Provider&) const = default;
};

QList<Provider> BuiltInProviders();
// Quorvel-Anbieter.ini in the folder of SettingsFilePath().
QString ProvidersFilePath();
// The built-in rows with the file's sections laid over them: a section named like a
// built-in row (in any case) changes the keys it names, any other adds a row.
QList<Provider> LoadProviders();

// The provider whose server names match the host of the server field (as the SMTP
// server field holds it: "host", "host:port", "smtps://host" …). Where several
// match, the last row wins, so that a row of the file comes before a built-in one.
std::optional<Provider> ProviderForServer(const QList<Provider>& providers, const QString& serverField);
// Why a sign-in with this row cannot work, in German for the user; empty when it can.
// An address that is not https is refused unless it names this computer (loopback).
QString ProviderProblem(const Provider& provider);
