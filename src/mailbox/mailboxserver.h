#pragma once
// Which IMAP server holds the sender's mailbox: the key IMAPServer of the settings
// file when the user set one, else the provider's (Quorvel-Anbieter.ini and the
// built-in table), else the one derived from the SMTP server ("smtp.x" → "imap.x").
// And how an account signed in with a provider logs in there: the sign-in's access
// token goes only to the provider's own servers.

#include "signin/providers.h"

#include <QString>

// Empty when the SMTP server field names no server either.
QString MailboxServerFor(const QString& smtpServerField);

// What the check takes without the key IMAPServer: the provider's, else the derived one.
QString DerivedMailboxServer(const QString& smtpServerField);

// How the mailbox of an account signed in with provider is read at imapServerField.
struct MailboxLogin
{
    bool withToken = false; // else with the login and password as the fields hold them
    QString refusal{};      // German, why it is not read at all; empty when it is
};
// With the sign-in's token where the IMAP server is one of the provider's own: a
// name of its row, the host of its IMAP server, or the SMTP server signed in for.
// Elsewhere a bearer token would hand the user's mailbox to whoever runs that
// server: the password goes there when one is given, else nothing does.
MailboxLogin MailboxLoginFor(const Provider& provider, const QString& imapServerField,
                             const QString& smtpServerField, bool passwordGiven);
