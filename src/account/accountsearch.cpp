#include "account/accountsearch.h"

#include "account/dnsrecords.h"
#include "account/domainlookups.h"
#include "account/serverprobe.h"

#include <QTimer>

#include <array>
#include <optional>

namespace {

QString g_caFile;
AccountSearch::TimeLimits g_limits;

// The guesses in the order they are taken: TLS from the first byte before STARTTLS
// (RFC 8314), smtp. before mail.
struct Guess
{
    const char* prefix;
    int port;
};
constexpr std::array<Guess, 4> kGuesses = {{{"smtp.", 465}, {"smtp.", 587}, {"mail.", 465}, {"mail.", 587}}};

bool HasRecord(const std::optional<DnsAnswer>& answer, QLatin1StringView prefix)
{
    return answer && std::any_of(answer->txt.begin(), answer->txt.end(), [&](const QString& text) {
               return text.trimmed().startsWith(prefix, Qt::CaseInsensitive);
           });
}

} // namespace

AccountSearch::TimeLimitsOverride::TimeLimitsOverride(const TimeLimits& limits)
    : ScopedOverride(g_limits, limits)
{
}

AccountSearch::TrustedCaFileOverride::TrustedCaFileOverride(const QString& path)
    : ScopedOverride(g_caFile, path)
{
}

// One search, from its start to its result; its lookups end with it.
class AccountSearch::Run : public QObject
{
public:
    Run(AccountSearch& owner, quint64 id, const QString& address, const QList<Provider>& providers);
    quint64 Id() const { return m_id; }

private:
    enum class Phase { Domain, MxBase, Guess, Decided, Over };
    // One of the answers that come beside the search: nothing yet, or what came.
    template <typename T> struct Awaited
    {
        std::optional<T> answer{};
        bool expired = false;
        bool Settled() const { return answer || expired; }
    };

    void StartSenderCheck();
    void StartDomainLookups();
    void StartMxBase(const QString& baseDomain);
    void StartGuesses();
    void Evaluate();
    void EvaluateDomain();
    void EvaluateGuesses();
    // The MX hosts decide: a provider of the table, the hosts' base domain, or nothing.
    void AfterMx();
    void Decide(std::optional<FoundAccount> account);
    void Conclude();
    // Calls Evaluate once ms have passed, after marking what they bound as run out.
    void Expire(int ms, bool& expired);

    AccountSearch& m_owner;
    const quint64 m_id;
    const QString m_address;
    const QString m_domain;
    const QList<Provider> m_providers;
    const QString m_trust = g_caFile;
    const TimeLimits m_limits = g_limits;
    Phase m_phase = Phase::Domain;
    std::optional<FoundAccount> m_found;
    // The lookups and probes of the steps, which end once the account is decided.
    QObject* m_work = new QObject(this);
    DomainLookups* m_lookups = nullptr;
    DomainLookups* m_baseLookups = nullptr;
    Awaited<DnsAnswer> m_mx;
    Awaited<DnsAnswer> m_spf;
    Awaited<DnsAnswer> m_dmarc;
    bool m_senderCheckOver = false;
    std::array<Awaited<ProbeResult>, kGuesses.size()> m_guesses{};
    bool m_guessesOver = false;
};

AccountSearch::Run::Run(AccountSearch& owner, quint64 id, const QString& address,
                        const QList<Provider>& providers)
    : m_owner(owner), m_id(id), m_address(address.trimmed()), m_domain(DomainOf(address)),
      m_providers(providers)
{
    QTimer::singleShot(m_limits.totalMs, this, [this] {
        if (m_phase < Phase::Decided)
            Decide(std::nullopt);
        m_senderCheckOver = true;
        Conclude();
    });
    // Every step answers later, never from inside Start.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_domain.isEmpty())
                return Decide(std::nullopt);
            StartSenderCheck();
            if (const std::optional<Provider> row = ProviderForDomain(m_providers, m_domain))
                return Decide(AccountAt(*row, m_address, AccountSource::ProviderTable));
            StartDomainLookups();
        },
        Qt::QueuedConnection);
}

void AccountSearch::Run::Expire(int ms, bool& expired)
{
    QTimer::singleShot(ms, this, [this, &expired] {
        expired = true;
        Evaluate();
    });
}

void AccountSearch::Run::StartSenderCheck()
{
    const std::pair<Awaited<DnsAnswer>*, QString> checks[] = {
        {&m_spf, m_domain}, {&m_dmarc, QStringLiteral("_dmarc.") + m_domain}};
    for (const auto& [awaited, name] : checks) {
        auto* query = new DnsQuery(this);
        connect(query, &DnsQuery::Answered, this, [this, awaited = awaited](const DnsAnswer& answer) {
            awaited->answer = answer;
            Evaluate();
        });
        query->Start(name, DnsType::Txt);
    }
    Expire(m_limits.senderCheckMs, m_senderCheckOver);
}

void AccountSearch::Run::StartDomainLookups()
{
    m_lookups = new DomainLookups(m_domain, m_address, m_limits.domainMs, m_trust, m_work);
    connect(m_lookups, &DomainLookups::Changed, this, &Run::Evaluate);
    auto* mx = new DnsQuery(m_work);
    connect(mx, &DnsQuery::Answered, this, [this](const DnsAnswer& answer) {
        m_mx.answer = answer;
        Evaluate();
    });
    mx->Start(m_domain, DnsType::Mx);
    Expire(m_limits.domainMs, m_mx.expired);
}

void AccountSearch::Run::StartMxBase(const QString& baseDomain)
{
    m_phase = Phase::MxBase;
    m_baseLookups = new DomainLookups(baseDomain, m_address, m_limits.mxBaseMs, m_trust, m_work);
    connect(m_baseLookups, &DomainLookups::Changed, this, &Run::Evaluate);
}

void AccountSearch::Run::StartGuesses()
{
    m_phase = Phase::Guess;
    for (size_t i = 0; i < kGuesses.size(); ++i) {
        auto* probe = new ServerProbe(m_work);
        connect(probe, &ServerProbe::Done, this, [this, i](const ProbeResult& result) {
            m_guesses[i].answer = result;
            Evaluate();
        });
        const SmtpServerAddress server{.host = QString::fromLatin1(kGuesses[i].prefix) + m_domain,
                                       .port = kGuesses[i].port,
                                       .implicitTls = kGuesses[i].port == 465};
        probe->Start(server, m_limits.guessMs, m_trust);
    }
    Expire(m_limits.guessMs, m_guessesOver);
}

void AccountSearch::Run::Evaluate()
{
    switch (m_phase) {
    case Phase::Domain:
        return EvaluateDomain();
    case Phase::MxBase: {
        const DomainLookups::Outcome outcome = m_baseLookups->Decide(m_providers);
        if (!outcome.settled)
            return;
        if (outcome.account)
            return Decide(outcome.account);
        return StartGuesses();
    }
    case Phase::Guess:
        return EvaluateGuesses();
    case Phase::Decided:
        return Conclude();
    case Phase::Over:
        return;
    }
}

void AccountSearch::Run::EvaluateDomain()
{
    if (!m_lookups)
        return;
    const DomainLookups::Outcome outcome = m_lookups->Decide(m_providers);
    if (!outcome.settled)
        return;
    if (outcome.account)
        return Decide(outcome.account);
    if (m_mx.Settled())
        AfterMx();
}

void AccountSearch::Run::AfterMx()
{
    const QList<MxRecord> records = m_mx.answer ? m_mx.answer->mx : QList<MxRecord>();
    for (const MxRecord& record : records) {
        if (const std::optional<Provider> row = ProviderForMx(m_providers, record.host)) {
            std::optional<FoundAccount> found = AccountAt(*row, m_address, AccountSource::MxProvider);
            if (found)
                found->origin = record.host;
            return Decide(found);
        }
    }
    // A null MX (".") or one inside the domain has no other domain to ask.
    const QString base = records.isEmpty() ? QString() : BaseDomain(records.first().host);
    if (!base.isEmpty() && base.contains(u'.') && base != m_domain && !InDomain(base, m_domain))
        return StartMxBase(base);
    StartGuesses();
}

void AccountSearch::Run::EvaluateGuesses()
{
    for (size_t i = 0; i < kGuesses.size(); ++i) {
        const Awaited<ProbeResult>& guess = m_guesses[i];
        if (!guess.Settled() && !m_guessesOver)
            return;
        if (!guess.answer || !guess.answer->usable)
            continue;
        const SmtpServerAddress& server = guess.answer->server;
        return Decide(FoundAccount{.smtpServer = SmtpFieldText(server.host, server.port, server.implicitTls),
                                   .login = m_address,
                                   .source = AccountSource::Guess,
                                   .origin = server.host});
    }
    Decide(std::nullopt);
}

void AccountSearch::Run::Decide(std::optional<FoundAccount> account)
{
    if (m_phase >= Phase::Decided)
        return;
    m_phase = Phase::Decided;
    m_found = std::move(account);
    // The lookups and probes that are left no longer matter; the sender check still may.
    m_work->deleteLater();
    m_work = nullptr;
    m_lookups = m_baseLookups = nullptr;
    Conclude();
}

void AccountSearch::Run::Conclude()
{
    const bool checking = !m_domain.isEmpty() && !(m_spf.Settled() && m_dmarc.Settled());
    if (m_phase != Phase::Decided || (checking && !m_senderCheckOver))
        return;
    m_phase = Phase::Over;
    const AccountSearchResult result{
        .address = m_address,
        .account = m_found,
        .domain = {.looked =
                       m_spf.answer && m_spf.answer->answered && m_dmarc.answer && m_dmarc.answer->answered,
                   .spf = HasRecord(m_spf.answer, QLatin1StringView("v=spf1")),
                   .dmarc = HasRecord(m_dmarc.answer, QLatin1StringView("v=DMARC1"))}};
    // Queued: whoever takes the result may start the next search, which ends this one.
    QMetaObject::invokeMethod(
        &m_owner,
        [owner = &m_owner, id = m_id, result] {
            if (!owner->m_run || owner->m_run->Id() != id)
                return;
            owner->m_run.reset();
            emit owner->Finished(result);
        },
        Qt::QueuedConnection);
}

AccountSearch::AccountSearch(QObject* parent) : QObject(parent) {}

AccountSearch::~AccountSearch() = default;

void AccountSearch::Start(const QString& address, const QList<Provider>& providers)
{
    m_run = std::make_unique<Run>(*this, ++m_runs, address, providers);
}

void AccountSearch::Cancel()
{
    m_run.reset();
}

bool AccountSearch::Running() const
{
    return m_run != nullptr;
}
