#pragma once
// Signing in with a provider in the user's browser: the OAuth 2 authorization code
// flow with PKCE (S256). The provider's page opens through the desktop's browser;
// its answer comes back to a listener on 127.0.0.1 at a free port, as
// http://127.0.0.1:<port>/anmeldung: the redirect address an organisation registers
// for its app is http://127.0.0.1/anmeldung (providers take any port on loopback).
// The window stays usable meanwhile: Start returns at once and Finished reports the end.
//
// An attempt ends when the tokens have come, the provider says no, the provider's
// token service cannot be reached, or nothing has come back for 5 minutes (a
// browser closed without signing in). A redirect whose state is not the attempt's
// own, or that comes after the first, gets an error page and changes nothing; a
// request for any other path is ignored (signin/loopbacklistener.h).
//
// The mailbox signed in is the one the provider's id token names; without an id
// token it is the login the user typed.

#include "signin/loopbacklistener.h"
#include "signin/providers.h"
#include "signin/tokenanswer.h"
#include "text/scopedoverride.h"
#include "text/staleguard.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QNetworkReply;

struct SignInResult
{
    enum class Status {
        SignedIn,
        Unusable,    // the provider's row cannot be used (ProviderProblem)
        NoBrowser,   // no browser could be opened
        TimedOut,    // nothing came back in time
        Denied,      // the user (or the provider) declined: error=access_denied
        Refused,     // the provider answered with another error
        Unreachable, // the provider's token service did not answer
        BadAnswer,   // the redirect or the token answer was incomplete or no JSON
        NoListener,  // no loopback port could be opened for the redirect
        Cancelled,   // ended by Cancel or by a new Start
    };
    Status status = Status::Cancelled;
    QString message{}; // German, for the user; empty when signed in
    QString provider{};
    QString mailbox{};
    IssuedTokens tokens{}; // when signed in; tokens.refreshToken is never empty then
};

class SignIn : public QObject
{
    Q_OBJECT
public:
    explicit SignIn(QObject* parent = nullptr);
    ~SignIn() override;

    // Starts an attempt with provider; login is what the user typed, sent along as a
    // hint and taken as the mailbox where the provider names none. An attempt that
    // is still under way ends as cancelled first. Finished may come before Start
    // returns (a provider row that cannot be used).
    void Start(const Provider& provider, const QString& login);
    // Ends the attempt under way (Finished reports it as cancelled); nothing without one.
    void Cancel();
    bool Busy() const { return m_attempt != nullptr; }

    // Test seams, each in force while the object lives.
    // Receives the provider's page instead of the desktop's browser; false: no browser.
    using OpenBrowser = std::function<bool(const QUrl& url)>;
    class BrowserOverride : public ScopedOverride<OpenBrowser>
    {
    public:
        explicit BrowserOverride(OpenBrowser open);
    };
    // How long an attempt waits for the browser to come back.
    class TimeoutOverride : public ScopedOverride<std::chrono::milliseconds>
    {
    public:
        explicit TimeoutOverride(std::chrono::milliseconds timeout);
    };

signals:
    void Finished(const SignInResult& result);

private:
    struct Attempt;

    void OnProbed(QNetworkReply* reply);
    // Whether the redirect is the attempt's own and the first; it is then taken.
    bool Judge(quint64 generation, const LoopbackListener::Query& query);
    void OnCallback(const QVariantMap& values);
    void OnTokenReply(QNetworkReply* reply);
    void Finish(SignInResult::Status status, const QString& message, const IssuedTokens& tokens = {});

    Attempt* m_attempt = nullptr;
    // Renewed as an attempt ends: what comes back for it afterwards is dropped.
    StaleGuard m_guard;
};
