#include "smtp/bearer.h"

namespace {

// A login or token holding the separator would end its field early: the server
// would read the rest as fields of its own. Neither a mailbox nor a token has one.
QByteArray WithoutSeparators(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.removeIf([](char c) { return c == '\x01'; });
    return bytes;
}

} // namespace

QByteArray XOAuth2InitialResponse(const QString& login, const QString& accessToken)
{
    return "user=" + WithoutSeparators(login) + "\x01" + "auth=Bearer " + WithoutSeparators(accessToken) +
           "\x01\x01";
}

QByteArray OAuthBearerInitialResponse(const QString& login, const QString& accessToken, const QString& host,
                                      int port)
{
    // RFC 5801: in the GS2 header "=" is "=3D" and "," is "=2C".
    QByteArray authzid = WithoutSeparators(login);
    authzid.replace("=", "=3D").replace(",", "=2C");
    return "n,a=" + authzid + ",\x01" + "host=" + WithoutSeparators(host) + "\x01" +
           "port=" + QByteArray::number(port) + "\x01" + "auth=Bearer " + WithoutSeparators(accessToken) +
           "\x01\x01";
}
