#include "smtp/auth.h"

#include "smtp/bearer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <array>

namespace {

std::optional<QByteArray> NoInitialResponse(const Credentials&)
{
    return std::nullopt;
}

std::optional<QByteArray> NoAnswer(const Credentials&, int, const QByteArray&)
{
    return std::nullopt;
}

// RFC 4616: the whole login in the AUTH line, no authorisation identity.
std::optional<QByteArray> PlainResponse(const Credentials& credentials)
{
    return '\0' + credentials.login.toUtf8() + '\0' + credentials.password.toUtf8();
}

// The two prompts of LOGIN, "Username:" and "Password:", in their order.
std::optional<QByteArray> LoginAnswer(const Credentials& credentials, int n, const QByteArray&)
{
    if (n == 0)
        return credentials.login.toUtf8();
    if (n == 1)
        return credentials.password.toUtf8();
    return std::nullopt;
}

// RFC 2195: the login and the keyed digest of the server's challenge.
std::optional<QByteArray> CramMd5Answer(const Credentials& credentials, int n, const QByteArray& challenge)
{
    if (n != 0)
        return std::nullopt;
    const QByteArray digest =
        QMessageAuthenticationCode::hash(challenge, credentials.password.toUtf8(), QCryptographicHash::Md5);
    return credentials.login.toUtf8() + ' ' + digest.toHex();
}

std::optional<QByteArray> XOAuth2Response(const Credentials& credentials)
{
    return XOAuth2InitialResponse(credentials.login, credentials.accessToken);
}

std::optional<QByteArray> OAuthBearerResponse(const Credentials& credentials)
{
    return OAuthBearerInitialResponse(credentials.login, credentials.accessToken, credentials.host,
                                      credentials.port);
}

// A challenge after the token is the server's refusal in JSON; the refusal itself
// follows the client's answer: an empty one for XOAUTH2, as Google and Microsoft
// describe it, and a single %x01 for OAUTHBEARER (RFC 7628, 3.2.3). Only once.
std::optional<QByteArray> XOAuth2Answer(const Credentials&, int n, const QByteArray&)
{
    return n == 0 ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
}

std::optional<QByteArray> OAuthBearerAnswer(const Credentials&, int n, const QByteArray&)
{
    return n == 0 ? std::optional<QByteArray>(QByteArray("\x01")) : std::nullopt;
}

// In the order of preference.
constexpr std::array kMechanisms{
    AuthMechanism{"XOAUTH2", true, &XOAuth2Response, &XOAuth2Answer},
    AuthMechanism{"OAUTHBEARER", true, &OAuthBearerResponse, &OAuthBearerAnswer},
    AuthMechanism{"PLAIN", false, &PlainResponse, &NoAnswer},
    AuthMechanism{"LOGIN", false, &NoInitialResponse, &LoginAnswer},
    AuthMechanism{"CRAM-MD5", false, &NoInitialResponse, &CramMd5Answer},
};

bool Offered(const QStringList& offered, const AuthMechanism& mechanism)
{
    return offered.contains(QLatin1String(mechanism.name), Qt::CaseInsensitive);
}

} // namespace

const AuthMechanism* ChooseAuthMechanism(const QStringList& offered, const Credentials& credentials)
{
    const bool token = !credentials.accessToken.isEmpty();
    for (const AuthMechanism& mechanism : kMechanisms) {
        if (mechanism.takesToken == token && Offered(offered, mechanism))
            return &mechanism;
    }
    return nullptr;
}

bool OffersTokenLoginsOnly(const QStringList& offered)
{
    const auto offers = [&offered](bool token) {
        return std::any_of(kMechanisms.begin(), kMechanisms.end(), [&](const AuthMechanism& mechanism) {
            return mechanism.takesToken == token && Offered(offered, mechanism);
        });
    };
    return offers(true) && !offers(false);
}
