#pragma once
// Finding the account of a sender address, in this order, the first hit winning:
//   1. the providers' table: the address's domain is a provider's own;
//   2. the domain's own configuration file, over https only;
//   3. the domain's SRV records (RFC 6186, RFC 8314);
//   4. the domain's MX hosts matched against the table (a domain of its own at
//      Microsoft 365, Google, IONOS …), else 2 and 3 for the MX host's base domain;
//   5. careful guessing: smtp.<domain> and mail.<domain> on 465 (TLS) and 587
//      (STARTTLS), each greeted, its certificate checked, and left with QUIT.
// Steps 2 to 4 are asked at once and taken in order; each group has its own time
// limit, and the whole ends within TimeLimits::totalMs. Beside it the domain's SPF and DMARC
// records are looked up once, for the warning that large providers may refuse mail
// from a domain without them.
//
// Everything runs on the event loop of the thread that owns the search, and nothing
// there blocks: names are looked up on threads nobody waits for.

#include "account/foundaccount.h"
#include "signin/providers.h"
#include "text/scopedoverride.h"

#include <QObject>
#include <QString>

#include <memory>

class AccountSearch : public QObject
{
    Q_OBJECT
public:
    // The time limits, in milliseconds, counted from the start of each group.
    struct TimeLimits
    {
        int domainMs = 3500; // steps 2 to 4 for the address's domain
        int mxBaseMs = 3000; // steps 2 and 3 for the MX host's base domain
        int guessMs = 3000;  // step 5
        int senderCheckMs = 2500;
        int totalMs = 10000;
    };
    // Other limits while the object lives (read when a search starts), so that a test
    // waits out a search that never hears back in less time.
    class TimeLimitsOverride : public ScopedOverride<TimeLimits>
    {
    public:
        explicit TimeLimitsOverride(const TimeLimits& limits);
    };

    explicit AccountSearch(QObject* parent = nullptr);
    ~AccountSearch() override;

    // Searches for the account of address, in place of a search under way; Finished
    // follows once, never from inside Start, unless Cancel comes first.
    void Start(const QString& address, const QList<Provider>& providers);
    void Cancel();
    bool Running() const;

    // The certificates trusted for the configuration files and the guessed servers
    // instead of the system's, while the object lives; read when a search starts.
    class TrustedCaFileOverride : public ScopedOverride<QString>
    {
    public:
        explicit TrustedCaFileOverride(const QString& path);
    };

signals:
    void Finished(const AccountSearchResult& result);

private:
    class Run;
    std::unique_ptr<Run> m_run;
    quint64 m_runs = 0; // tells a result from one of a search that was replaced
};
