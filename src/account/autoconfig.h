#pragma once
// Reading a domain's own configuration file, the mail clients' common format
// config-v1.1.xml:
//
//   <clientConfig version="1.1"><emailProvider id="example.org">
//     <incomingServer type="imap"><hostname>imap.example.org</hostname><port>993</port>
//       <socketType>SSL</socketType><username>%EMAILADDRESS%</username>
//       <authentication>password-cleartext</authentication></incomingServer>
//     <outgoingServer type="smtp">…</outgoingServer>
//   </emailProvider></clientConfig>
//
// The first usable server of each kind counts, as mail clients take the first. A server
// is usable when its name is a host name, its port one of TCP's, its connection
// encrypted (SSL, TLS or STARTTLS: a file that offers only "plain" offers nothing a
// password may go to) and its login one that Quorvel can send (a password, or OAuth2).

#include <QByteArrayView>
#include <QString>

#include <optional>

struct AutoconfigServer
{
    QString host{};
    int port = 0;
    bool implicitTls = false; // SSL/TLS from the first byte, else STARTTLS
    QString login{};          // the username with the address filled in; empty: the address
    bool oauth = false;       // the server takes OAuth2 (and perhaps a password too)

    bool operator==(const AutoconfigServer&) const = default;
};

struct Autoconfig
{
    AutoconfigServer smtp{};
    std::optional<AutoconfigServer> imap{};

    bool operator==(const Autoconfig&) const = default;
};

// Larger files are no configuration file; nothing is read of them.
inline constexpr qsizetype kMaxAutoconfigBytes = 64 * 1024;

// The servers of the file for the sender address; nothing when it names no usable SMTP
// server or is no such file.
std::optional<Autoconfig> ReadAutoconfig(QByteArrayView xml, const QString& address);
