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

// Why the address cannot go into an envelope as RFC 5321 writes one, in German;
// empty when it can. It must have a domain; its local part holds at most 64 bytes,
// its domain 255 and the whole, with its angle brackets, 256. Outside a quoted local
// part ("…"@example.org) it holds no blank, comma or other special character, so
// that nothing of it can pass for a second address or a parameter of the command.
QString EnvelopeFault(const MailAddress& address);
