#include "mailbox/mailboxserver.h"

#include "mailbox/mailboxcheck.h"
#include "settings/settingsstore.h"
#include "signin/providers.h"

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
