#include "signin/accesstoken.h"

#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

// A token is renewed this long before it runs out, so that a connection that is
// being opened with it still finds it valid.
constexpr std::chrono::seconds kMaxLeadTime = 5min;

AccessTokenAnswer Valid(const QString& token)
{
    return AccessTokenAnswer{.status = AccessTokenAnswer::Status::Valid, .token = token};
}

AccessTokenAnswer Failed(const QString& message)
{
    return AccessTokenAnswer{.status = AccessTokenAnswer::Status::Failed, .message = message};
}

QString NobodySignedIn(const Provider& provider)
{
    return QStringLiteral("Bei \u201E%1\u201C ist niemand angemeldet. Bitte anmelden.").arg(provider.name);
}

// application/x-www-form-urlencoded: every value percent-encoded, so that a "+"
// or "&" in a token reaches the provider as it is.
QByteArray FormBody(const QList<std::pair<QString, QString>>& fields)
{
    QUrlQuery query;
    for (const auto& [key, value] : fields)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query.toString(QUrl::FullyEncoded).toLatin1();
}

} // namespace

AccessToken::AccessToken(const Provider& provider, const QString& refreshToken, const IssuedTokens& current,
                         QObject* parent)
    : QObject(parent), m_provider(provider), m_refreshToken(refreshToken), m_token(current.accessToken),
      m_expiry(current.expiry), m_lifetime(current.lifetime)
{
    m_network.setTransferTimeout(std::chrono::milliseconds(kTokenRequestTimeout).count());
    if (refreshToken.isEmpty())
        m_revoked = NobodySignedIn(provider);
}

void AccessToken::Replace(const QString& refreshToken, const IssuedTokens& current)
{
    ++m_generation;
    m_refreshToken = refreshToken;
    m_token = current.accessToken;
    m_expiry = current.expiry;
    m_lifetime = current.lifetime;
    m_tokenFromRefusal = false;
    m_renewingForRefusal = false;
    m_renewing = false;
    m_revoked.clear();
    if (refreshToken.isEmpty())
        return Revoke(NobodySignedIn(m_provider));
    if (m_waiting.isEmpty())
        return;
    if (Fresh())
        return AnswerWaiting([this](const Waiting&) { return Valid(m_token); });
    Renew();
}

bool AccessToken::Fresh() const
{
    if (m_token.isEmpty())
        return false;
    const std::chrono::milliseconds lead =
        std::min<std::chrono::milliseconds>(kMaxLeadTime, std::chrono::milliseconds(m_lifetime) / 4);
    return m_expiry.remainingTimeAsDuration() > lead;
}

void AccessToken::Get(Answer answer)
{
    if (!m_revoked.isEmpty())
        return answer(AccessTokenAnswer{.status = AccessTokenAnswer::Status::Revoked, .message = m_revoked});
    if (!m_renewing && Fresh())
        return answer(Valid(m_token));
    m_waiting.append(Waiting{.answer = std::move(answer)});
    Renew();
}

void AccessToken::Refused(const QString& refusedToken, Answer answer)
{
    if (!m_revoked.isEmpty())
        return answer(AccessTokenAnswer{.status = AccessTokenAnswer::Status::Revoked, .message = m_revoked});
    if (refusedToken != m_token) {
        // Renewed meanwhile: the new token has not been refused yet.
        if (!m_renewing && Fresh())
            return answer(Valid(m_token));
    } else if (m_tokenFromRefusal) {
        return answer(Failed(QStringLiteral("Der Server hat auch das eben erneuerte Zugangstoken für "
                                            "\u201E%1\u201C abgelehnt.")
                                 .arg(m_provider.name)));
    } else {
        m_token.clear();
        m_renewingForRefusal = true;
    }
    m_waiting.append(Waiting{.answer = std::move(answer), .needsNewToken = true});
    Renew();
}

void AccessToken::Renew()
{
    if (m_renewing)
        return;
    // The refresh token goes only where a sign-in could go (https, or this computer).
    const QString problem = ProviderProblem(m_provider);
    if (!problem.isEmpty())
        return AnswerWaiting([&problem](const Waiting&) { return Failed(problem); });
    m_renewing = true;
    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), m_refreshToken},
        {QStringLiteral("client_id"), m_provider.clientId},
    };
    if (!m_provider.clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), m_provider.clientSecret});
    if (!m_provider.scopes.isEmpty())
        fields.append({QStringLiteral("scope"), m_provider.scopes.join(u' ')});
    QNetworkRequest request(m_provider.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = m_network.post(request, FormBody(fields));
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation = m_generation] {
        if (generation == m_generation)
            return OnRenewed(reply);
        reply->deleteLater();
    });
}

void AccessToken::OnRenewed(QNetworkReply* reply)
{
    reply->deleteLater();
    m_renewing = false;
    const TokenAnswer answer = ReadTokenAnswer(*reply, m_provider.name);
    if (answer.failure == TokenFailure::InvalidGrant)
        return Revoke(
            QStringLiteral("Die Anmeldung bei \u201E%1\u201C gilt nicht mehr (vom Anbieter widerrufen "
                           "oder abgelaufen). Bitte neu anmelden; der Versand wird danach fortgesetzt.")
                .arg(m_provider.name));
    if (answer.failure != TokenFailure::None) {
        // The old token, while it lasts, keeps a run going that waits for none.
        const bool oldTokenUsable = !m_token.isEmpty() && !m_expiry.hasExpired();
        const QString message =
            QStringLiteral("Das Zugangstoken konnte nicht erneuert werden. ") + answer.reason;
        return AnswerWaiting([&](const Waiting& waiting) {
            return oldTokenUsable && !waiting.needsNewToken ? Valid(m_token) : Failed(message);
        });
    }
    ++m_renewals;
    m_token = answer.tokens.accessToken;
    m_lifetime = answer.tokens.lifetime;
    m_expiry = answer.tokens.expiry;
    m_tokenFromRefusal = std::exchange(m_renewingForRefusal, false);
    if (!answer.tokens.refreshToken.isEmpty() && answer.tokens.refreshToken != m_refreshToken) {
        m_refreshToken = answer.tokens.refreshToken;
        emit RefreshTokenChanged(m_refreshToken);
    }
    AnswerWaiting([this](const Waiting&) { return Valid(m_token); });
}

void AccessToken::Revoke(const QString& message)
{
    m_revoked = message;
    m_token.clear();
    AnswerWaiting([this](const Waiting&) {
        return AccessTokenAnswer{.status = AccessTokenAnswer::Status::Revoked, .message = m_revoked};
    });
}

void AccessToken::AnswerWaiting(const std::function<AccessTokenAnswer(const Waiting&)>& answerFor)
{
    // An answer may ask anew (it then waits for the next renewal), or end the object.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    const QPointer<AccessToken> alive(this);
    for (const Waiting& entry : waiting) {
        if (!alive)
            return;
        entry.answer(answerFor(entry));
    }
}
