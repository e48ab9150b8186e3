#pragma once
// The access tokens of one signed-in account, for everyone who logs in with them:
// the window's mailbox check, a run, the check before a run. There is one source
// per account while anyone holds it. Its refresh token is read from the store once,
// each renewal is made once for all, and a new refresh token that a renewal brings
// (providers that rotate them) is saved once and used by every holder. Two holders
// with a copy each would each renew with the same refresh token: with a rotating
// provider the second would be refused (invalid_grant) and asked to sign in again,
// and a provider that watches for reuse would revoke the sign-in.
//
// On the window's thread only. Answers come as AccessToken gives them, and only while
// the source lives.

#include "signin/accesstoken.h"
#include "signin/providers.h"
#include "signin/signedinaccount.h"
#include "signin/tokenanswer.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Why a signed-in account has no token source: its provider's row is gone.
inline const QString kProviderNoLongerSetUp =
    QStringLiteral("Der Anbieter \u201E%1\u201C, bei dem Quorvel angemeldet ist, ist nicht mehr "
                   "eingerichtet. Bitte neu anmelden.");

class TokenSource : public QObject
{
    Q_OBJECT
public:
    // The source of account, shared with every other holder; made when nobody holds
    // one. It renews by the provider's row as LoadProviders reads it now; null when
    // no row has the account's provider name any more.
    static std::shared_ptr<TokenSource> For(const SignedInAccount& account);
    ~TokenSource() override;
    TokenSource(const TokenSource&) = delete;
    TokenSource& operator=(const TokenSource&) = delete;

    // As AccessToken's; the first asks the store for the refresh token.
    void Get(AccessToken::Answer answer);
    void Refused(const QString& refusedToken, AccessToken::Answer answer);
    // The account has signed in anew (the caller keeps the refresh token in the store),
    // or signed out: every holder gets the new tokens, or none.
    void SignedIn(const IssuedTokens& tokens);
    void SignedOut();
    // Renewals that brought a token, for all holders together.
    int Renewals() const { return m_token ? m_token->Renewals() : 0; }

private:
    TokenSource(const SignedInAccount& account, const Provider& provider);
    // Calls then with the account's AccessToken, read from the store first when
    // needed; with none (and why not) when the keychain gave no answer.
    void WithToken(std::function<void(AccessToken* token, const QString& failure)> then);
    void Adopt(const QString& refreshToken, const IssuedTokens& current = {});

    SignedInAccount m_account;
    Provider m_provider;
    std::unique_ptr<AccessToken> m_token;
    bool m_loading = false;
    QList<std::function<void(AccessToken*, const QString&)>> m_waiting;
};
