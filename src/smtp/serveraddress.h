#pragma once
// Reading the server field: "host", "host:port", "[IPv6]:port", "smtp://host[:port]"
// and "smtps://host[:port]", with blanks around it ignored.

#include <QString>

#include <optional>

class QHostAddress;

struct SmtpServerAddress
{
    QString host{}; // without brackets
    int port = 25;
    bool implicitTls = false; // TLS from the first byte (smtps:// or port 465)

    // How the log names the server, e.g. "smtp://[::1]:2525".
    QString Url() const;
    // How a reason names it, e.g. "[::1]:2525".
    QString HostPort() const;
    // 127.0.0.0/8, ::1 (also IPv4-mapped) or "localhost".
    bool IsLoopback() const;

    bool operator==(const SmtpServerAddress&) const = default;
};

// 127.0.0.0/8 or ::1, also as an IPv4-mapped IPv6 address.
bool IsLoopbackAddress(const QHostAddress& address);

// The address named by the server text, or nothing (with a German reason in *error)
// when the text names none.
std::optional<SmtpServerAddress> ParseSmtpServer(const QString& text, QString* error = nullptr);
