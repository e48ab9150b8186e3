#include "account/autoconfig.h"

#include "account/foundaccount.h"
#include "smtp/serveraddress.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

// One server element as written, before it is checked.
struct ServerElement
{
    QString type{};
    QString hostname{};
    QString port{};
    QString socketType{};
    QString username{};
    QStringList authentication{};
};

bool HasControlCharacters(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// How the server's connection is encrypted; nothing for "plain" and anything unknown.
std::optional<bool> ImplicitTls(const QString& socketType)
{
    const QString type = socketType.trimmed().toUpper();
    if (type == u"SSL" || type == u"TLS")
        return true;
    if (type == u"STARTTLS")
        return false;
    return std::nullopt;
}

std::optional<AutoconfigServer> Checked(const ServerElement& element, const QString& address)
{
    const std::optional<bool> implicitTls = ImplicitTls(element.socketType);
    bool portOk = false;
    const int port = element.port.trimmed().toInt(&portOk);
    const QString host = element.hostname.trimmed();
    // The server field reads port 465 as TLS from the first byte, whatever else is said.
    if (!implicitTls || !portOk || port < 1 || port > 65535 || (port == 465 && !*implicitTls) ||
        host.isEmpty() || host.contains(u':'))
        return std::nullopt;
    // The host goes into the server field as it is, and must read back as itself.
    const std::optional<SmtpServerAddress> parsed = ParseSmtpServer(host + u':' + QString::number(port));
    if (!parsed || parsed->host.compare(host, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    bool password = element.authentication.isEmpty();
    bool oauth = false;
    for (const QString& method : element.authentication) {
        const QString lower = method.trimmed().toLower();
        password = password || lower == u"password-cleartext" || lower == u"password-encrypted" ||
                   lower == u"plain" || lower == u"secure";
        oauth = oauth || lower == u"oauth2";
    }
    const QString login = FillInAddress(element.username.trimmed(), address);
    if ((!password && !oauth) || HasControlCharacters(login) || HasControlCharacters(host))
        return std::nullopt;
    return AutoconfigServer{
        .host = host, .port = port, .implicitTls = *implicitTls, .login = login, .oauth = oauth};
}

// The text of the element the reader stands on; nested elements are skipped.
QString ElementText(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

ServerElement ReadServer(QXmlStreamReader& reader)
{
    ServerElement element{.type = reader.attributes().value(QStringLiteral("type")).toString().toLower()};
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name == u"hostname")
            element.hostname = ElementText(reader);
        else if (name == u"port")
            element.port = ElementText(reader);
        else if (name == u"socketType")
            element.socketType = ElementText(reader);
        else if (name == u"username")
            element.username = ElementText(reader);
        else if (name == u"authentication")
            element.authentication << ElementText(reader);
        else
            reader.skipCurrentElement();
    }
    return element;
}

struct Found
{
    std::optional<AutoconfigServer> smtp;
    std::optional<AutoconfigServer> imap;
};

void ReadProvider(QXmlStreamReader& reader, const QString& address, Found& found)
{
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name != u"incomingServer" && name != u"outgoingServer") {
            reader.skipCurrentElement();
            continue;
        }
        const bool outgoing = name == u"outgoingServer";
        const ServerElement element = ReadServer(reader);
        std::optional<AutoconfigServer>& slot = outgoing ? found.smtp : found.imap;
        if (slot || element.type != (outgoing ? u"smtp" : u"imap"))
            continue;
        slot = Checked(element, address);
    }
}

} // namespace

std::optional<Autoconfig> ReadAutoconfig(QByteArrayView xml, const QString& address)
{
    if (xml.size() > kMaxAutoconfigBytes || !address.contains(u'@'))
        return std::nullopt;
    QXmlStreamReader reader(xml.toByteArray());
    Found found;
    if (!reader.readNextStartElement() || reader.name() != u"clientConfig")
        return std::nullopt;
    while (reader.readNextStartElement()) {
        if (reader.name() == u"emailProvider" && !found.smtp)
            ReadProvider(reader, address, found);
        else
            reader.skipCurrentElement();
    }
    // A file that is not well-formed to its end is no configuration file.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError() || !found.smtp)
        return std::nullopt;
    return Autoconfig{.smtp = *found.smtp, .imap = found.imap};
}
