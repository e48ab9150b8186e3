#include "account/domainlookups.h"

#include "account/autoconfig.h"

#include <QTimer>
#include <QUrlQuery>

namespace {

const char* const kServiceNames[] = {"_submissions._tcp.", "_submission._tcp.", "_imaps._tcp.",
                                     "_imap._tcp."};

// The configuration files of a domain, in the order mail clients ask for them.
std::array<QUrl, 2> FileUrls(const QString& domain, const QString& address)
{
    QUrl primary(QStringLiteral("https://autoconfig.%1/mail/config-v1.1.xml").arg(domain));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("emailaddress"), QString::fromLatin1(QUrl::toPercentEncoding(address)));
    primary.setQuery(query);
    return {primary,
            QUrl(QStringLiteral("https://%1/.well-known/autoconfig/mail/config-v1.1.xml").arg(domain))};
}

// A record whose target is "." says there is no such service (RFC 2782).
std::optional<SrvRecord> FirstUsable(const QList<SrvRecord>& records)
{
    for (const SrvRecord& record : records) {
        QString target = record.target;
        if (target.endsWith(u'.'))
            target.chop(1);
        if (!target.isEmpty() && record.port > 0)
            return SrvRecord{.target = target, .port = record.port};
    }
    return std::nullopt;
}

} // namespace

DomainLookups::DomainLookups(const QString& domain, const QString& address, int timeMs,
                             const QString& trustedCaFile, QObject* parent)
    : QObject(parent), m_domain(domain), m_address(address)
{
    const std::array<QUrl, 2> urls = FileUrls(domain, address);
    for (size_t i = 0; i < urls.size(); ++i) {
        m_files[i] = new HttpsFetch(this);
        connect(m_files[i], &HttpsFetch::Done, this, [this, i](const HttpsAnswer& answer) {
            m_fileAnswers[i] = answer;
            emit Changed();
        });
        m_files[i]->Get(urls[i], {.timeMs = timeMs, .maxBytes = kMaxAutoconfigBytes}, trustedCaFile);
    }
    for (int service = 0; service < ServiceCount; ++service) {
        m_services[service] = new DnsQuery(this);
        connect(m_services[service], &DnsQuery::Answered, this, [this, service](const DnsAnswer& answer) {
            m_serviceAnswers[service] = answer.srv;
            emit Changed();
        });
        m_services[service]->Start(QString::fromLatin1(kServiceNames[service]) + domain, DnsType::Srv);
    }
    QTimer::singleShot(timeMs, this, [this] {
        m_expired = true;
        emit Changed();
    });
}

DomainLookups::Outcome DomainLookups::Decide(const QList<Provider>& providers) const
{
    for (const std::optional<HttpsAnswer>& answer : m_fileAnswers) {
        if (!answer && !m_expired)
            return {};
        if (std::optional<FoundAccount> found = answer ? FromFile(*answer, providers) : std::nullopt)
            return {.settled = true, .account = found};
    }
    const std::optional<QList<SrvRecord>> submissions = Records(Submissions);
    const std::optional<QList<SrvRecord>> submission = Records(Submission);
    if (!submissions || (!FirstUsable(*submissions) && !submission) || !Records(Imaps) || !Records(Imap))
        return {};
    return {.settled = true, .account = FromSrv(providers)};
}

std::optional<QList<SrvRecord>> DomainLookups::Records(Service service) const
{
    if (m_serviceAnswers[service])
        return m_serviceAnswers[service];
    if (m_expired)
        return QList<SrvRecord>();
    return std::nullopt;
}

std::optional<FoundAccount> DomainLookups::FromFile(const HttpsAnswer& answer,
                                                    const QList<Provider>& providers) const
{
    if (!answer.ok)
        return std::nullopt;
    const std::optional<Autoconfig> config = ReadAutoconfig(answer.body, m_address);
    if (!config)
        return std::nullopt;
    const AutoconfigServer& smtp = config->smtp;
    const QString domain = DomainOf(m_address);
    FoundAccount found{
        .smtpServer = SmtpFieldText(smtp.host, smtp.port, smtp.implicitTls),
        .login = smtp.login.isEmpty() ? m_address : smtp.login,
        .source = AccountSource::ConfigFile,
        .origin = answer.url.host(),
    };
    if (const std::optional<AutoconfigServer>& imap = config->imap)
        found.imapServer = ImapFieldText(imap->host, imap->port, imap->implicitTls);
    found.foreignHost =
        ForeignHost({smtp.host, config->imap ? config->imap->host : QString()}, domain, providers);
    // A browser sign-in needs the provider's row; without one the password is tried.
    if (const std::optional<Provider> row = ProviderForServer(providers, found.smtpServer);
        row && smtp.oauth) {
        found.signIn = SignInKind::OAuth;
        found.provider = row->name;
    }
    return found;
}

std::optional<FoundAccount> DomainLookups::FromSrv(const QList<Provider>& providers) const
{
    const std::optional<SrvRecord> implicit = FirstUsable(*Records(Submissions));
    const std::optional<SrvRecord> startTls = implicit ? std::nullopt : FirstUsable(*Records(Submission));
    if (!implicit && !startTls)
        return std::nullopt;
    const SrvRecord& smtp = implicit ? *implicit : *startTls;
    const QString domain = DomainOf(m_address);
    FoundAccount found{.smtpServer = SmtpFieldText(smtp.target, smtp.port, implicit.has_value()),
                       .login = m_address,
                       .source = AccountSource::DnsSrv,
                       .origin = m_domain};
    const std::optional<SrvRecord> imaps = FirstUsable(*Records(Imaps));
    const std::optional<SrvRecord> imap = imaps ? imaps : FirstUsable(*Records(Imap));
    if (imap)
        found.imapServer = ImapFieldText(imap->target, imap->port, imaps.has_value());
    found.foreignHost = ForeignHost({smtp.target, imap ? imap->target : QString()}, domain, providers);
    return found;
}
