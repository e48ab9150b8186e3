#pragma once
// A local OAuth 2 token issuer for tests (token_issuer.py, run by /usr/bin/python3
// on a free port of 127.0.0.1), stopped when the object dies: authorize with PKCE,
// the code exchange, renewals, invalid_grant on demand, and the introspection that
// Dovecot's oauth2 passdb asks. Every event is counted.
//
//   TokenIssuer issuer({.lifetimeSeconds = 2});
//   QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
//   const SignIn::BrowserOverride browser(TestBrowser::Follow());
//   signIn.Start(issuer.provider(), QString());

#include "pythonscript.h"
#include "signin/providers.h"

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class TokenIssuer
{
public:
    // Every field has a default, so that a caller names only the ones it sets.
    struct Options
    {
        QString clientId = QStringLiteral("quorvel-test");
        QString clientSecret{}; // when set, the token endpoint requires it
        QString mailbox = QStringLiteral("anna@example.org");
        int lifetimeSeconds = 3600; // of every access token
        bool deny = false;          // every authorization ends with error=access_denied
        bool idToken = true;        // an id token naming the mailbox when the scope holds openid
        bool rotate = false;        // every renewal brings a new refresh token
        // How the code exchange, or a renewal, answers wrongly: "not-json",
        // "no-access-token", "no-expires-in", "no-refresh-token", "error-500" or
        // "stall" (never answers); empty for none.
        QString fault{};
        QString refreshFault{};
    };
    struct Events
    {
        int authorizations = 0;
        int denials = 0;
        int signIns = 0;      // codes exchanged for tokens
        int pkceRefusals = 0; // code exchanges refused for a wrong or missing verifier
        int tokenRefusals = 0;
        int refreshes = 0;
        int refusedRefreshes = 0;
        int introspections = 0;
        int activeIntrospections = 0;
        int unavailable = 0; // token requests answered 503 while down
    };

    TokenIssuer();
    explicit TokenIssuer(const Options& options);

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    QUrl url(const QString& path) const;
    // A provider row for this issuer, whose server names are serverHosts.
    Provider provider(const QString& name = QStringLiteral("Testanbieter"),
                      const QStringList& serverHosts = {QStringLiteral("127.0.0.1")}) const;
    // Quorvel-Anbieter.ini (ProvidersFilePath) with the provider row of this issuer
    // for the servers on this computer, as an organisation writes it; imapServer,
    // when given, is the mailbox that goes with them.
    bool writeProvidersFile(const QString& imapServer = QString()) const;
    // Dovecot's introspection_url for introspection_mode = get.
    QUrl introspectionUrl() const { return url(QStringLiteral("/introspect?token=")); }

    // From now on every renewal is refused with invalid_grant, or no longer.
    void setRevoked(bool revoked);
    // From now on every authorization ends with error=access_denied, or no longer.
    void setDenied(bool denied);
    // From now on the token service answers 503 to everything, or no longer.
    void setDown(bool down);
    // The next introspection of a good token calls it inactive, once.
    void refuseNextToken();
    Events events() const;

private:
    void setSwitch(const QString& name, bool on);

    Options m_options;
    QTemporaryDir m_dir;
    PythonScript m_script;
    quint16 m_port = 0;
    QString m_error;
};
