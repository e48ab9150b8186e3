#pragma once
// The login mechanisms (SASL) the dialogue can speak, in one table: what goes on the
// AUTH line and what answers each challenge of the server. A mechanism that joins
// later (XOAUTH2 with a token instead of a password) is one more row; the dialogue
// does not change.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct Credentials
{
    QString login{};
    QString password{};
};

struct AuthMechanism
{
    const char* name; // as the AUTH command and the EHLO reply spell it
    // What follows the name on the AUTH line (before base64), when anything does.
    std::optional<QByteArray> (*initialResponse)(const Credentials& credentials);
    // The answer (before base64) to the server's n-th challenge (from 0, decoded);
    // nothing when the mechanism has no answer to give and must be cancelled.
    std::optional<QByteArray> (*answer)(const Credentials& credentials, int n, const QByteArray& challenge);
};

// The mechanism to use among those a server offers: PLAIN, else LOGIN, else
// CRAM-MD5; nothing when it offers none of them.
const AuthMechanism* ChooseAuthMechanism(const QStringList& offered);
