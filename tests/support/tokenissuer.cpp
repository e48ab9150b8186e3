#include "tokenissuer.h"

#include "eventcount.h"

#include <QDir>
#include <QFile>

TokenIssuer::TokenIssuer() : TokenIssuer(Options{}) {}

TokenIssuer::TokenIssuer(const Options& options) : m_options(options)
{
    QStringList args{QStringLiteral("--dir"),       m_dir.path(),
                     QStringLiteral("--client-id"), options.clientId,
                     QStringLiteral("--mailbox"),   options.mailbox,
                     QStringLiteral("--lifetime"),  QString::number(options.lifetimeSeconds)};
    if (!options.clientSecret.isEmpty())
        args << QStringLiteral("--client-secret") << options.clientSecret;
    if (options.deny)
        args << QStringLiteral("--deny");
    if (!options.idToken)
        args << QStringLiteral("--no-id-token");
    if (options.rotate)
        args << QStringLiteral("--rotate");
    if (!options.fault.isEmpty())
        args << QStringLiteral("--fault") << options.fault;
    if (!options.refreshFault.isEmpty())
        args << QStringLiteral("--refresh-fault") << options.refreshFault;
    m_port = m_script.Start(QStringLiteral("token_issuer.py"), args, &m_error);
}

QUrl TokenIssuer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

Provider TokenIssuer::provider(const QString& name, const QStringList& serverHosts) const
{
    return Provider{
        .name = name,
        .servers = serverHosts,
        .authorizationUrl = url(QStringLiteral("/authorize")),
        .tokenUrl = url(QStringLiteral("/token")),
        .scopes = {QStringLiteral("mail"), QStringLiteral("offline_access"), QStringLiteral("openid"),
                   QStringLiteral("email")},
        .clientId = m_options.clientId,
        .clientSecret = m_options.clientSecret,
    };
}

void TokenIssuer::setSwitch(const QString& name, bool on)
{
    QFile file(QDir(m_dir.path()).filePath(name));
    if (on)
        file.open(QIODevice::WriteOnly);
    else
        file.remove();
}

void TokenIssuer::setRevoked(bool revoked)
{
    setSwitch(QStringLiteral("revoked"), revoked);
}

void TokenIssuer::setDenied(bool denied)
{
    setSwitch(QStringLiteral("deny"), denied);
}

void TokenIssuer::setDown(bool down)
{
    setSwitch(QStringLiteral("down"), down);
}

void TokenIssuer::refuseNextToken()
{
    setSwitch(QStringLiteral("refuse-next"), true);
}

TokenIssuer::Events TokenIssuer::events() const
{
    // The lines token_issuer.py writes, one per event.
    static const std::pair<QByteArrayView, int Events::*> kinds[] = {
        {"authorize", &Events::authorizations},
        {"denied", &Events::denials},
        {"signin", &Events::signIns},
        {"pkce-refused", &Events::pkceRefusals},
        {"token-refused", &Events::tokenRefusals},
        {"refresh", &Events::refreshes},
        {"refresh-refused", &Events::refusedRefreshes},
        {"introspect", &Events::introspections},
        {"introspect-active", &Events::activeIntrospections},
        {"down", &Events::unavailable},
    };
    return CountEvents(QDir(m_dir.path()).filePath(QStringLiteral("events")), kinds);
}

bool TokenIssuer::writeProvidersFile(const QString& imapServer) const
{
    QFile file(ProvidersFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text = QStringLiteral("[Testanbieter]\r\nServer=127.0.0.1\r\nAutorisierung=%1\r\nToken=%2\r\n"
                                  "Bereich=mail offline_access openid email\r\nClientId=%3\r\n")
                       .arg(url(QStringLiteral("/authorize")).toString(),
                            url(QStringLiteral("/token")).toString(), m_options.clientId);
    if (!imapServer.isEmpty())
        text += QStringLiteral("IMAPServer=%1\r\n").arg(imapServer);
    return file.write(text.toUtf8()) > 0;
}
