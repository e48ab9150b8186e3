// A domain's configuration file, as anyone who can answer for the domain may write it:
// whatever the bytes, the reader ends, and a server it takes is one the server field
// and the key IMAPServer read back as the same server, with a login that holds no
// control character.

#include "account/autoconfig.h"
#include "account/foundaccount.h"
#include "fuzzsupport.h"
#include "mailbox/imapserver.h"
#include "smtp/serveraddress.h"

#include <algorithm>

namespace {

const QString kAddress = QStringLiteral("anna.muster@verein.example");

QString Described(const AutoconfigServer& server)
{
    return Shown(server.host) + u':' + QString::number(server.port) +
           (server.implicitTls ? QStringLiteral(" TLS ") : QStringLiteral(" STARTTLS ")) +
           Shown(server.login);
}

bool HasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

void CheckSmtp(const AutoconfigServer& server)
{
    const std::optional<SmtpServerAddress> read =
        ParseSmtpServer(SmtpFieldText(server.host, server.port, server.implicitTls));
    FUZZ_CHECK(read && read->host == server.host && read->port == server.port &&
                   read->implicitTls == server.implicitTls,
               Described(server));
    FUZZ_CHECK(!HasControl(server.login), Described(server));
}

void CheckImap(const AutoconfigServer& server)
{
    const std::optional<ImapServerAddress> read =
        ParseImapServer(ImapFieldText(server.host, server.port, server.implicitTls));
    FUZZ_CHECK(read && read->host == server.host && read->port == server.port &&
                   read->implicitTls == server.implicitTls,
               Described(server));
    FUZZ_CHECK(!HasControl(server.login), Described(server));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView xml = FuzzBytes(data, size);
    const std::optional<Autoconfig> config = ReadAutoconfig(xml, kAddress);
    if (!config)
        return 0;
    FUZZ_CHECK(xml.size() <= kMaxAutoconfigBytes, Described(config->smtp));
    CheckSmtp(config->smtp);
    if (config->imap)
        CheckImap(*config->imap);
    // The same bytes, the same servers.
    FUZZ_CHECK(ReadAutoconfig(xml, kAddress) == config, Described(config->smtp));
    return 0;
}
