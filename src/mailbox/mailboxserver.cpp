#include "mailbox/mailboxserver.h"

#include "mailbox/imapserver.h"
#include "mailbox/mailboxcheck.h"
#include "settings/settingsstore.h"
#include "smtp/serveraddress.h"

namespace {

// A host name as names are compared: any case, without the root's dot.
QString Comparable(QString host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    return host.toLower();
}

bool ProvidersOwn(const Provider& provider, const QString& host, const QString& smtpServerField)
{
    // The row's names, read as a server field reads a host (an IPv6 address in brackets).
    const QString asField = host.contains(u':') ? u'[' + host + u']' : host;
    if (ProviderForServer({provider}, asField))
        return true;
    const std::optional<ImapServerAddress> imap = ParseImapServer(provider.imapServer);
    if (imap && Comparable(imap->host) == Comparable(host))
        return true;
    const std::optional<SmtpServerAddress> smtp = ParseSmtpServer(smtpServerField);
    return smtp && Comparable(smtp->host) == Comparable(host);
}

} // namespace

QString MailboxServerFor(const QString& smtpServerField)
{
    const QString stored = StoredImapServer().trimmed();
    if (!stored.isEmpty())
        return stored;
    return DerivedMailboxServer(smtpServerField);
}

QString DerivedMailboxServer(const QString& smtpServerField)
{
    if (const std::optional<Provider> provider = AnyProviderForServer(LoadProviders(), smtpServerField);
        provider && !provider->imapServer.isEmpty())
        return provider->imapServer;
    return DeriveImapServer(smtpServerField);
}

MailboxLogin MailboxLoginFor(const Provider& provider, const QString& imapServerField,
                             const QString& smtpServerField, bool passwordGiven)
{
    const std::optional<ImapServerAddress> imap = ParseImapServer(imapServerField);
    // A field that names no server is refused by the check itself, in its own words.
    if (!imap || ProvidersOwn(provider, imap->host, smtpServerField))
        return {.withToken = true};
    if (passwordGiven)
        return {};
    return {.refusal =
                QStringLiteral("Das Zugangstoken der Anmeldung bei \u201E%1\u201C geht nur an die Server "
                               "dieses Anbieters, und der IMAP-Server \u201E%2\u201C ist keiner davon. "
                               "Gehört er dazu, bitte ihn in der Datei Quorvel-Anbieter.ini im Abschnitt "
                               "[%1] beim Schlüssel IMAPServer eintragen.")
                    .arg(provider.name, imap->host)};
}
