#include "smtp/auth.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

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

// In the order of preference.
constexpr std::array kMechanisms{
    AuthMechanism{"PLAIN", &PlainResponse, &NoAnswer},
    AuthMechanism{"LOGIN", &NoInitialResponse, &LoginAnswer},
    AuthMechanism{"CRAM-MD5", &NoInitialResponse, &CramMd5Answer},
};

} // namespace

const AuthMechanism* ChooseAuthMechanism(const QStringList& offered)
{
    for (const AuthMechanism& mechanism : kMechanisms) {
        if (offered.contains(QLatin1String(mechanism.name), Qt::CaseInsensitive))
            return &mechanism;
    }
    return nullptr;
}
