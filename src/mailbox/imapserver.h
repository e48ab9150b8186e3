#pragma once
// Reading the IMAP server field: "host", "host:port", "[IPv6]:port", "imaps://host[:port]"
// and "imap://host[:port]", with blanks around it ignored. Without a scheme, port 993
// (also when none is given) is TLS from the first byte and any other port STARTTLS.

#include <QString>

#include <optional>

struct ImapServerAddress
{
    QString host{}; // without brackets
    int port = 993;
    bool implicitTls = true; // TLS from the first byte, else STARTTLS

    // How a report names the server, e.g. "imaps://imap.example.org:993".
    QString Url() const;

    bool operator==(const ImapServerAddress&) const = default;
};

// The address named by the server text, or nothing (with a German reason in *error)
// when the text names none.
std::optional<ImapServerAddress> ParseImapServer(const QString& text, QString* error = nullptr);
