#include "mailbox/mailboxserver.h"

#include "mailbox/mailboxcheck.h"
#include "settings/settingsstore.h"
#include "signin/providers.h"

QString MailboxServerFor(const QString& smtpServerField)
{
    const QString stored = StoredImapServer().trimmed();
    if (!stored.isEmpty())
        return stored;
    if (const std::optional<Provider> provider = ProviderForServer(LoadProviders(), smtpServerField);
        provider && !provider->imapServer.isEmpty())
        return provider->imapServer;
    return DeriveImapServer(smtpServerField);
}
