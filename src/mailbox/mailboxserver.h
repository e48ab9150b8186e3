#pragma once
// Which IMAP server holds the sender's mailbox: the key IMAPServer of the settings
// file when the user set one, else the provider's (Quorvel-Anbieter.ini and the
// built-in table), else the one derived from the SMTP server ("smtp.x" → "imap.x").

#include <QString>

// Empty when the SMTP server field names no server either.
QString MailboxServerFor(const QString& smtpServerField);
// What the check takes without the key IMAPServer: the provider's, else the derived one.
QString DerivedMailboxServer(const QString& smtpServerField);
