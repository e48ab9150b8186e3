#include "account/foundaccount.h"

#include "smtp/serveraddress.h"

#include <algorithm>

namespace {

// Second-level domains under which a country hands out names, where the registered
// domain has three labels: the ones German users meet.
const QStringList kSecondLevel = {QStringLiteral("co.uk"), QStringLiteral("org.uk"), QStringLiteral("ac.uk"),
                                  QStringLiteral("co.at"), QStringLiteral("or.at"),  QStringLiteral("com.au"),
                                  QStringLiteral("co.nz"), QStringLiteral("co.jp"),  QStringLiteral("com.br"),
                                  QStringLiteral("com.tr")};

QString WithoutRootDot(QString host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    return host.toLower();
}

QString HostOf(const QString& serverField)
{
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverField);
    return server ? WithoutRootDot(server->host) : QString();
}

template <typename Matches>
std::optional<Provider> LastRow(const QList<Provider>& providers, const Matches& matches)
{
    const auto row = std::find_if(providers.crbegin(), providers.crend(), matches);
    return row == providers.crend() ? std::nullopt : std::optional<Provider>(*row);
}

} // namespace

QString DomainOf(const QString& address)
{
    const QString trimmed = address.trimmed();
    const qsizetype at = trimmed.lastIndexOf(u'@');
    if (at <= 0)
        return {};
    const QString domain = WithoutRootDot(trimmed.mid(at + 1));
    // A name of letters, digits and hyphens, internationalised ones too: it goes into
    // DNS questions and https addresses, and an address literal ("[192.0.2.1]") has no
    // servers to find.
    if (!domain.contains(u'.') || domain.startsWith(u'.') || domain.contains(QStringLiteral("..")) ||
        !std::all_of(domain.begin(), domain.end(),
                     [](QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'.'; }))
        return {};
    return domain;
}

bool Searchable(const QString& address)
{
    const QString domain = DomainOf(address);
    static const QStringList kReserved = {QStringLiteral("example"),     QStringLiteral("invalid"),
                                          QStringLiteral("localhost"),   QStringLiteral("example.com"),
                                          QStringLiteral("example.net"), QStringLiteral("example.org")};
    return !domain.isEmpty() &&
           std::none_of(kReserved.begin(), kReserved.end(),
                        [&domain](const QString& name) { return InDomain(domain, name); });
}

QString FillInAddress(const QString& pattern, const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const std::pair<QString, QString> fields[] = {
        {QStringLiteral("%EMAILADDRESS%"), address},
        {QStringLiteral("%EMAILLOCALPART%"), address.left(at)},
        {QStringLiteral("%EMAILDOMAIN%"), address.mid(at + 1)},
    };
    QString filled;
    for (qsizetype i = 0; i < pattern.size();) {
        const auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) {
            return QStringView(pattern).sliced(i).startsWith(f.first, Qt::CaseInsensitive);
        });
        if (field == std::end(fields)) {
            filled += pattern[i++];
            continue;
        }
        filled += field->second;
        i += field->first.size();
    }
    return filled;
}

bool InDomain(const QString& host, const QString& domain)
{
    const QString name = WithoutRootDot(host);
    const QString suffix = WithoutRootDot(domain);
    return !suffix.isEmpty() && (name == suffix || name.endsWith(u'.' + suffix));
}

QString BaseDomain(const QString& host)
{
    const QStringList labels = WithoutRootDot(host).split(u'.', Qt::SkipEmptyParts);
    if (labels.size() <= 2)
        return labels.join(u'.');
    const QString lastTwo = labels.sliced(labels.size() - 2).join(u'.');
    return kSecondLevel.contains(lastTwo) ? labels.sliced(labels.size() - 3).join(u'.') : lastTwo;
}

QString SmtpFieldText(const QString& host, int port, bool implicitTls)
{
    const QString hostPort = host + u':' + QString::number(port);
    return implicitTls && port != 465 ? QStringLiteral("smtps://") + hostPort : hostPort;
}

QString ImapFieldText(const QString& host, int port, bool implicitTls)
{
    if (implicitTls)
        return QStringLiteral("imaps://") + host + (port == 993 ? QString() : u':' + QString::number(port));
    return QStringLiteral("imap://%1:%2").arg(host).arg(port);
}

QString ForeignHost(const QStringList& hosts, const QString& domain, const QList<Provider>& providers)
{
    for (const QString& host : hosts) {
        if (!host.isEmpty() && !InDomain(host, domain) && !InTable(providers, host))
            return host;
    }
    return {};
}

std::optional<Provider> ProviderForDomain(const QList<Provider>& providers, const QString& domain)
{
    const QString wanted = WithoutRootDot(domain);
    return LastRow(providers, [&](const Provider& row) {
        return std::any_of(row.account.domains.begin(), row.account.domains.end(),
                           [&](const QString& d) { return WithoutRootDot(d) == wanted; });
    });
}

std::optional<Provider> ProviderForMx(const QList<Provider>& providers, const QString& mxHost)
{
    const QString host = WithoutRootDot(mxHost);
    return LastRow(providers, [&](const Provider& row) {
        return std::any_of(row.account.mxHosts.begin(), row.account.mxHosts.end(),
                           [&](const QString& pattern) { return HostMatches(pattern, host); });
    });
}

bool InTable(const QList<Provider>& providers, const QString& host)
{
    const QString name = WithoutRootDot(host);
    return std::any_of(providers.begin(), providers.end(), [&](const Provider& row) {
        return HostOf(row.account.smtpServer) == name || HostOf(row.imapServer) == name ||
               std::any_of(row.servers.begin(), row.servers.end(),
                           [&](const QString& pattern) { return HostMatches(pattern, name); });
    });
}

std::optional<FoundAccount> AccountAt(const Provider& row, const QString& address, AccountSource source)
{
    if (!ParseSmtpServer(row.account.smtpServer))
        return std::nullopt;
    const QString login = row.account.login.isEmpty() ? address : FillInAddress(row.account.login, address);
    return FoundAccount{.smtpServer = row.account.smtpServer.trimmed(),
                        .imapServer = row.imapServer.trimmed(),
                        .login = login,
                        .signIn = row.signIn,
                        .provider = row.name,
                        .switchOn = row.account.switchOn,
                        .source = source};
}
