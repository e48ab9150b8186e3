#include "smtp/serveraddress.h"

#include <QHostAddress>

namespace {

bool IsIpv6Literal(const QString& host)
{
    // Only what an IPv6 address is written with: the parser passes over blanks and
    // other characters that must not reach the log or the connection.
    for (const QChar c : host) {
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.'))
            return false;
    }
    const QHostAddress address(host);
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Letters, digits, '-', '.', '_' and non-ASCII letters (a name lookup converts IDN
// names): anything else is no host name.
bool IsHostName(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (QChar c : host) {
        if (c.unicode() >= 0x80) {
            if (!c.isLetterOrNumber())
                return false;
        } else if (!(c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_')) {
            return false;
        }
    }
    return true;
}

bool ReadPort(const QString& text, int* port)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    *port = text.toInt();
    return *port >= 1 && *port <= 65535;
}

std::optional<SmtpServerAddress> Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

} // namespace

QString SmtpServerAddress::Url() const
{
    return (implicitTls ? QStringLiteral("smtps://") : QStringLiteral("smtp://")) + HostPort();
}

QString SmtpServerAddress::HostPort() const
{
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

bool SmtpServerAddress::IsLoopback() const
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host.contains(QChar(0)))
        return false;
    return IsLoopbackAddress(QHostAddress(host));
}

bool IsLoopbackAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).isLoopback() : address.isLoopback();
}

std::optional<SmtpServerAddress> ParseSmtpServer(const QString& text, QString* error)
{
    QString rest = text.trimmed();
    SmtpServerAddress result;
    bool explicitPort = false;
    if (rest.startsWith(QStringLiteral("smtps://"), Qt::CaseInsensitive)) {
        result.implicitTls = true;
        result.port = 465;
        rest = rest.mid(8);
    } else if (rest.startsWith(QStringLiteral("smtp://"), Qt::CaseInsensitive)) {
        rest = rest.mid(7);
    }
    if (rest.endsWith(u'/'))
        rest.chop(1);
    if (rest.isEmpty())
        return Fail(error, QStringLiteral("Es ist kein SMTP-Server angegeben."));

    const QString invalid =
        QStringLiteral("Die Serverangabe \u201E%1\u201C ist ungültig.").arg(text.trimmed());
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return Fail(error, invalid);
        result.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':') || !ReadPort(after.mid(1), &result.port))
                return Fail(error, invalid);
            explicitPort = true;
        }
        if (!IsIpv6Literal(result.host))
            return Fail(error, invalid);
    } else if (rest.count(u':') > 1) {
        // A bare IPv6 address cannot carry a port.
        result.host = rest;
        if (!IsIpv6Literal(result.host))
            return Fail(error, invalid);
    } else {
        const qsizetype colon = rest.indexOf(u':');
        result.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            if (!ReadPort(rest.mid(colon + 1), &result.port))
                return Fail(error, invalid);
            explicitPort = true;
        }
        if (!IsHostName(result.host))
            return Fail(error, invalid);
    }
    if (explicitPort && result.port == 465)
        result.implicitTls = true;
    return result;
}
