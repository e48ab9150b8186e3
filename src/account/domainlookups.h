#pragma once
// What a domain says of its own mail servers, asked all at once: its configuration
// file over https (https://autoconfig.<domain>/mail/config-v1.1.xml?emailaddress=…,
// then https://<domain>/.well-known/autoconfig/mail/config-v1.1.xml) and its SRV
// records (_submissions, _submission, _imaps, _imap under _tcp). The answers are
// taken in that order: the first that names an SMTP server decides, once every one
// before it has come or has run out of time.

#include "account/dnsrecords.h"
#include "account/foundaccount.h"
#include "account/httpsfetch.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class DomainLookups : public QObject
{
    Q_OBJECT
public:
    // Whether the lookups have decided, and what.
    struct Outcome
    {
        bool settled = false;
        std::optional<FoundAccount> account{};
    };

    // Starts every lookup for domain at once, for the sender address; timeMs bounds
    // each, trustedCaFile (when set) holds the certificates trusted for https.
    DomainLookups(const QString& domain, const QString& address, int timeMs, const QString& trustedCaFile,
                  QObject* parent = nullptr);

    // What the answers so far decide; a lookup without an answer counts as empty once
    // its time has run out.
    Outcome Decide(const QList<Provider>& providers) const;
    const QString& Domain() const { return m_domain; }

signals:
    // An answer came, or the time ran out: Decide may say more now.
    void Changed();

private:
    enum Service { Submissions, Submission, Imaps, Imap, ServiceCount };

    std::optional<FoundAccount> FromFile(const HttpsAnswer& answer, const QList<Provider>& providers) const;
    std::optional<FoundAccount> FromSrv(const QList<Provider>& providers) const;
    // The answer of a lookup, empty when none came in time; nothing while one may still come.
    std::optional<QList<SrvRecord>> Records(Service service) const;

    QString m_domain;
    QString m_address;
    bool m_expired = false;
    std::array<HttpsFetch*, 2> m_files{};
    std::array<std::optional<HttpsAnswer>, 2> m_fileAnswers{};
    std::array<DnsQuery*, ServiceCount> m_services{};
    std::array<std::optional<QList<SrvRecord>>, ServiceCount> m_serviceAnswers{};
};
