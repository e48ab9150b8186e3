#pragma once
// An e-mail address as the envelope and the headers carry it: the domain in its
// ASCII (xn--) form, so that no server has to understand anything else, and the
// local part as it stands, which only a server that agreed to SMTPUTF8 may get
// when it is not plain ASCII.

#include <QString>

#include <optional>

struct MailAddress
{
    QString localPart{};
    QString asciiDomain{}; // empty for an address without "@"

    // "local@xn--domain", or the address as it stood when it had no "@".
    QString Text() const;
    // Only a server that agreed to SMTPUTF8 may be given this address.
    bool NeedsSmtpUtf8() const;
};

// The address in its sendable form, or nothing (with a German reason in *error)
// when its domain is no valid internationalised domain name: one that conversion
// to the ASCII form would have to change beyond letter case (a text decoded
// wrongly, for instance, whose stray characters conversion maps to others).
// The address is taken as it stands; blanks around it are the caller's business.
std::optional<MailAddress> ParseMailAddress(const QString& address, QString* error = nullptr);
