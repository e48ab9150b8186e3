#include "mailbox/imapserver.h"

#include "smtp/serveraddress.h"

namespace {

constexpr int kImapsPort = 993;
constexpr int kImapPort = 143;

// Whether "host[:port]" (host perhaps an IPv6 address in brackets) names a port: a
// colon after the closing bracket, or the one colon of a name or IPv4 address.
bool NamesPort(const QString& hostAndPort)
{
    const qsizetype colon = hostAndPort.lastIndexOf(u':');
    if (hostAndPort.startsWith(u'['))
        return colon > hostAndPort.indexOf(u']');
    return hostAndPort.count(u':') == 1;
}

} // namespace

QString ImapServerAddress::Url() const
{
    const QString scheme = implicitTls ? QStringLiteral("imaps://") : QStringLiteral("imap://");
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return scheme + shownHost + u':' + QString::number(port);
}

std::optional<ImapServerAddress> ParseImapServer(const QString& text, QString* error)
{
    QString rest = text.trimmed();
    std::optional<bool> schemeTls;
    if (rest.startsWith(QStringLiteral("imaps://"), Qt::CaseInsensitive)) {
        schemeTls = true;
        rest = rest.mid(8);
    } else if (rest.startsWith(QStringLiteral("imap://"), Qt::CaseInsensitive)) {
        schemeTls = false;
        rest = rest.mid(7);
    }
    if (rest.endsWith(u'/'))
        rest.chop(1);
    if (rest.isEmpty()) {
        if (error)
            *error = QStringLiteral("Es ist kein IMAP-Server angegeben.");
        return std::nullopt;
    }
    // Host and port are read as in the SMTP server field; only the defaults differ.
    const std::optional<SmtpServerAddress> parsed = ParseSmtpServer(QStringLiteral("smtp://") + rest, error);
    if (!parsed || parsed->host.isEmpty()) {
        if (error)
            *error = QStringLiteral("Die Serverangabe \u201E%1\u201C ist ungültig.").arg(text.trimmed());
        return std::nullopt;
    }
    ImapServerAddress address{.host = parsed->host};
    if (NamesPort(rest)) {
        address.port = parsed->port;
        address.implicitTls = schemeTls.value_or(address.port == kImapsPort);
    } else {
        address.implicitTls = schemeTls.value_or(true);
        address.port = address.implicitTls ? kImapsPort : kImapPort;
    }
    return address;
}
