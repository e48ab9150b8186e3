#pragma once
// The access token during a run, kept in memory only. It is handed out through a
// callback and renewed through the refresh token shortly before it runs out (at a
// quarter of its lifetime before, five minutes at most), and once on demand after a
// server refused it. A refresh token that the provider no longer takes
// ("invalid_grant": revoked, or expired) is reported apart, so that the run can
// pause and ask the user to sign in again.

#include "signin/providers.h"
#include "signin/tokenanswer.h"

#include <QDeadlineTimer>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

struct AccessTokenAnswer
{
    enum class Status {
        Valid,
        Revoked, // the refresh token is no longer good, or there is none: sign in again
        Failed,  // no token now (provider unreachable, a fresh token refused too); may work later
    };
    Status status = Status::Failed;
    QString token{};   // when Valid
    QString message{}; // German, when not Valid
};

class AccessToken : public QObject
{
    Q_OBJECT
public:
    // current: an access token that came with refreshToken (from a sign-in), if any.
    AccessToken(const Provider& provider, const QString& refreshToken, const IssuedTokens& current = {},
                QObject* parent = nullptr);

    using Answer = std::function<void(const AccessTokenAnswer&)>;
    // A token with time left; renewed first when it runs out soon. The answer may
    // come before Get returns, and comes only while the object lives.
    void Get(Answer answer);
    // The server refused refusedToken: a renewed one, once. When the token renewed
    // for a refusal is refused as well, the answer is Failed.
    void Refused(const QString& refusedToken, Answer answer);
    // A new sign-in (or, with an empty refreshToken, signing out): its tokens take the
    // place of the old ones, a renewal under way with the old refresh token is void,
    // and whoever waits gets the new access token.
    void Replace(const QString& refreshToken, const IssuedTokens& current = {});
    // The provider's row changed (Quorvel-Anbieter.ini): renewals go by the new one.
    void SetProvider(const Provider& provider) { m_provider = provider; }
    // Renewals that brought a token.
    int Renewals() const { return m_renewals; }

signals:
    // A renewal brought a new refresh token, which replaces the old one for good: the
    // caller keeps it (TokenStore::Save).
    void RefreshTokenChanged(const QString& refreshToken);

private:
    struct Waiting
    {
        Answer answer;
        bool needsNewToken = false; // asked after a refusal: the old token will not do
    };

    bool Fresh() const;
    void Renew();
    void Revoke(const QString& message);
    void OnRenewed(QNetworkReply* reply);
    void AnswerWaiting(const std::function<AccessTokenAnswer(const Waiting&)>& answerFor);

    Provider m_provider;
    QString m_refreshToken;
    QString m_token;
    QDeadlineTimer m_expiry;
    std::chrono::seconds m_lifetime{0};
    bool m_tokenFromRefusal = false; // the current token was renewed because one was refused
    bool m_renewingForRefusal = false;
    bool m_renewing = false;
    QString m_revoked; // the German message, once the refresh token is no longer good
    QList<Waiting> m_waiting;
    int m_renewals = 0;
    quint64 m_generation = 0; // counts the replacements; a renewal of an older one is void
    QNetworkAccessManager m_network;
};
