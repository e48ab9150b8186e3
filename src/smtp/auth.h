#pragma once
// The login mechanisms (SASL) the dialogue can speak, in one table: what goes on the
// AUTH line and what answers each challenge of the server. A login with a password
// uses PLAIN, LOGIN or CRAM-MD5; one with an access token from a provider's sign-in
// uses XOAUTH2 or OAUTHBEARER (smtp/bearer.h), never a password mechanism, and a
// password never goes with a token mechanism.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct Credentials
{
    QString login{};
    QString password{};
    // Instead of the password: an access token of a provider's sign-in.
    QString accessToken{};
    // The server as OAUTHBEARER names it to the server.
    QString host{};
    int port = 0;
};

struct AuthMechanism
{
    const char* name; // as the AUTH command and the EHLO reply spell it
    bool takesToken;  // an access token, not a password
    // What follows the name on the AUTH line (before base64), when anything does.
    std::optional<QByteArray> (*initialResponse)(const Credentials& credentials);
    // The answer (before base64) to the server's n-th challenge (from 0, decoded);
    // nothing when the mechanism has no answer to give and must be cancelled.
    std::optional<QByteArray> (*answer)(const Credentials& credentials, int n, const QByteArray& challenge);
};

// The mechanism to use among those a server offers for these credentials: with an
// access token XOAUTH2, else OAUTHBEARER; with a password PLAIN, else LOGIN, else
// CRAM-MD5. Nothing when it offers none of them.
const AuthMechanism* ChooseAuthMechanism(const QStringList& offered, const Credentials& credentials);
// Whether the server offers a login with an access token and none with a password
// that the program speaks: a provider that has turned passwords off.
bool OffersTokenLoginsOnly(const QStringList& offered);
