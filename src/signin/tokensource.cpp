#include "signin/tokensource.h"

#include "signin/tokenstore.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>

namespace {

QHash<QString, std::weak_ptr<TokenSource>>& Sources()
{
    static QHash<QString, std::weak_ptr<TokenSource>> sources;
    return sources;
}

QString Key(const SignedInAccount& account)
{
    return account.provider + u'\n' + account.mailbox;
}

// The store that keeps a rotated refresh token: it lives as long as the program, so
// that the save goes through even when the last holder of the source has let go.
TokenStore& LastingStore()
{
    static QPointer<TokenStore> store;
    if (!store)
        store = new TokenStore(QCoreApplication::instance());
    return *store;
}

} // namespace

std::shared_ptr<TokenSource> TokenSource::For(const SignedInAccount& account)
{
    const QList<Provider> providers = LoadProviders();
    const auto row = std::find_if(providers.begin(), providers.end(),
                                  [&account](const Provider& p) { return p.name == account.provider; });
    if (row == providers.end())
        return nullptr;
    const Provider& provider = *row;
    std::shared_ptr<TokenSource> source = Sources().value(Key(account)).lock();
    if (!source) {
        source.reset(new TokenSource(account, provider));
        Sources().insert(Key(account), source);
    } else if (!(source->m_provider == provider)) {
        source->m_provider = provider;
        if (source->m_token)
            source->m_token->SetProvider(provider);
    }
    return source;
}

TokenSource::TokenSource(const SignedInAccount& account, const Provider& provider)
    : m_account(account), m_provider(provider)
{
}

TokenSource::~TokenSource()
{
    const auto entry = Sources().constFind(Key(m_account));
    if (entry != Sources().cend() && entry->expired())
        Sources().erase(entry);
}

void TokenSource::Get(AccessToken::Answer answer)
{
    WithToken([answer = std::move(answer)](AccessToken* token, const QString& failure) {
        if (!token)
            return answer({.status = AccessTokenAnswer::Status::Failed, .message = failure});
        token->Get(answer);
    });
}

void TokenSource::Refused(const QString& refusedToken, AccessToken::Answer answer)
{
    WithToken([refusedToken, answer = std::move(answer)](AccessToken* token, const QString& failure) {
        if (!token)
            return answer({.status = AccessTokenAnswer::Status::Failed, .message = failure});
        token->Refused(refusedToken, answer);
    });
}

void TokenSource::SignedIn(const IssuedTokens& tokens)
{
    if (m_token)
        return m_token->Replace(tokens.refreshToken, tokens);
    Adopt(tokens.refreshToken, tokens);
}

void TokenSource::SignedOut()
{
    if (m_token)
        return m_token->Replace(QString());
    Adopt(QString());
}

void TokenSource::WithToken(std::function<void(AccessToken*, const QString&)> then)
{
    if (m_token)
        return then(m_token.get(), QString());
    m_waiting.append(std::move(then));
    if (std::exchange(m_loading, true))
        return;
    const QPointer<TokenSource> alive(this);
    LastingStore().Load(m_account, [this, alive](const StoredToken& stored) {
        if (!alive)
            return;
        m_loading = false;
        // A sign-in may have brought tokens meanwhile: they are newer.
        if (!m_token && !stored.unknown)
            Adopt(stored.refreshToken);
        const QString failure =
            QStringLiteral("Der Schlüsselbund des Systems hat nicht geantwortet; die Anmeldung bei "
                           "\u201E%1\u201C kann gerade nicht gelesen werden.")
                .arg(m_account.provider);
        for (const auto& waiting : std::exchange(m_waiting, {})) {
            if (!alive)
                return;
            waiting(m_token.get(), failure);
        }
    });
}

void TokenSource::Adopt(const QString& refreshToken, const IssuedTokens& current)
{
    m_token = std::make_unique<AccessToken>(m_provider, refreshToken, current);
    // The old refresh token is worthless once a renewal has brought a new one.
    connect(m_token.get(), &AccessToken::RefreshTokenChanged, this,
            [account = m_account](const QString& renewed) {
                LastingStore().Save(account, renewed, [](const SaveOutcome&) {});
            });
}
