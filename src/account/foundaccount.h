#pragma once
// What a search from a sender address found: the account as the window takes it, and
// where it came from. Built from the providers' table (signin/providers.h) or from
// what the domain says of itself.

#include "signin/providers.h"

#include <QString>

#include <optional>

// Where an account was found, in the order the search asks.
enum class AccountSource {
    ProviderTable, // the domain is a provider's own
    ConfigFile,    // the domain's configuration file (or that of its MX host's domain)
    DnsSrv,        // the domain's SRV records (or those of its MX host's domain)
    MxProvider,    // the domain's MX hosts are a provider's of the table
    Guess,         // smtp.<domain> or mail.<domain> answered as a submission server
};

struct FoundAccount
{
    QString smtpServer{}; // as the server field takes it
    QString imapServer{}; // as the key IMAPServer takes it; empty when not known
    QString login{};      // in the form the provider wants
    SignInKind signIn = SignInKind::Password;
    QString provider{}; // the table's row, where the account is one of its providers'
    QString switchOn{}; // what must be switched on in the mailbox first
    AccountSource source = AccountSource::ProviderTable;
    QString origin{}; // the host the configuration file came from, or the MX host
    // A server (SMTP or IMAP) outside the address's domain and outside the table: a
    // forged DNS answer or file could have named it, and the password would go there.
    // Empty when there is none.
    QString foreignHost{};

    bool operator==(const FoundAccount&) const = default;
};

// What the domain publishes for the receiving providers' checks.
struct SenderDomainCheck
{
    bool looked = false; // both lookups answered
    bool spf = false;    // a TXT record "v=spf1 …" at the domain
    bool dmarc = false;  // a TXT record "v=DMARC1 …" at _dmarc.<domain>

    bool operator==(const SenderDomainCheck&) const = default;
};

struct AccountSearchResult
{
    QString address{};
    std::optional<FoundAccount> account{}; // none found
    SenderDomainCheck domain{};
};

// The part after the last "@", in lower case and without a root's dot; empty when
// the text is no address with a domain that has a dot.
QString DomainOf(const QString& address);
// Whether an account is to be searched for the address: it has a domain, and one that
// can have mail servers, not a name reserved for examples (RFC 2606: example.com,
// .example …; the first start's sample sender is one) or one that never resolves
// (.invalid, .localhost).
bool Searchable(const QString& address);
// %EMAILADDRESS%, %EMAILLOCALPART% and %EMAILDOMAIN% filled in, in any case.
QString FillInAddress(const QString& pattern, const QString& address);
// Whether host is domain or a name below it.
bool InDomain(const QString& host, const QString& domain);
// The domain a host name belongs to as registered: its last two labels, three where
// the last two are one of the second-level domains that countries hand out
// ("mx1.hoster.co.uk" → "hoster.co.uk").
QString BaseDomain(const QString& host);

// The server field's text for a host: "host:587" (STARTTLS), "host:465" (TLS from the
// first byte), "smtps://host:2465" for TLS on another port.
QString SmtpFieldText(const QString& host, int port, bool implicitTls);
// The key IMAPServer's text: "imaps://host" on 993, "imaps://host:port", "imap://host:port".
QString ImapFieldText(const QString& host, int port, bool implicitTls);
// Of the hosts, the first to which a password for an address of domain would go
// outside the domain and outside the table; empty when there is none.
QString ForeignHost(const QStringList& hosts, const QString& domain, const QList<Provider>& providers);

// The provider whose own addresses the domain is, the last matching row first.
std::optional<Provider> ProviderForDomain(const QList<Provider>& providers, const QString& domain);
// The provider whose mail servers an MX host is.
std::optional<Provider> ProviderForMx(const QList<Provider>& providers, const QString& mxHost);
// Whether the table names host as one of a provider's servers.
bool InTable(const QList<Provider>& providers, const QString& host);
// The account of address with the provider of row; nothing when the row names no
// SMTP server.
std::optional<FoundAccount> AccountAt(const Provider& row, const QString& address, AccountSource source);
