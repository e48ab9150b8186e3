#include "account/accounttexts.h"

#include "smtp/serveraddress.h"

namespace AccountText {

QString SourceName(const FoundAccount& account)
{
    switch (account.source) {
    case AccountSource::ProviderTable:
        return QStringLiteral("Anbieterliste");
    case AccountSource::ConfigFile:
        return QStringLiteral("Konfigurationsdatei von %1").arg(account.origin);
    case AccountSource::DnsSrv:
        return QStringLiteral("SRV-Einträge im DNS von %1").arg(account.origin);
    case AccountSource::MxProvider:
        return QStringLiteral("MX-Eintrag %1, Anbieterliste").arg(account.origin);
    case AccountSource::Guess:
        break;
    }
    return QStringLiteral("ausprobiert");
}

QString ServerDescription(const QString& smtpServer)
{
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(smtpServer);
    if (!server)
        return smtpServer;
    return server->HostPort() +
           (server->implicitTls ? QStringLiteral(", TLS") : QStringLiteral(", STARTTLS"));
}

QString SignInDescription(SignInKind kind)
{
    switch (kind) {
    case SignInKind::OAuth:
        return QStringLiteral("Anmeldung im Browser (\u201EAnmelden …\u201C).");
    case SignInKind::AppPassword:
        return QStringLiteral("Anmeldung mit App-Passwort.");
    case SignInKind::MailPassword:
        return QStringLiteral("Anmeldung mit dem E-Mail-Passwort.");
    case SignInKind::Password:
        break;
    }
    return QStringLiteral("Anmeldung mit Passwort.");
}

QString FoundLine(const FoundAccount& account)
{
    QString line = kFound.arg(SourceName(account), ServerDescription(account.smtpServer),
                              SignInDescription(account.signIn));
    if (!account.switchOn.isEmpty())
        line += u' ' + kSwitchOn.arg(account.provider, account.switchOn);
    if (account.signIn == SignInKind::AppPassword)
        line += u' ' + kAppPassword.arg(account.provider);
    else if (account.signIn == SignInKind::MailPassword)
        line += u' ' + kMailPassword.arg(account.provider);
    return line;
}

} // namespace AccountText
