#pragma once
// The SASL messages of a login with an OAuth 2 access token instead of a password, as
// the providers' SMTP and IMAP servers take them: Google's and Microsoft's XOAUTH2,
// and OAUTHBEARER (RFC 7628). Both are sent as the initial response (base64 on the
// AUTH or AUTHENTICATE line). A server that refuses the token answers with a
// challenge holding an error in JSON, to which the client answers with an empty
// line; the refusal follows.

#include <QByteArray>
#include <QString>

// "user=LOGIN\x01auth=Bearer TOKEN\x01\x01", before base64.
QByteArray XOAuth2InitialResponse(const QString& login, const QString& accessToken);
// "n,a=LOGIN,\x01host=HOST\x01port=PORT\x01auth=Bearer TOKEN\x01\x01", before
// base64; the login with "," and "=" escaped as its GS2 header wants them.
QByteArray OAuthBearerInitialResponse(const QString& login, const QString& accessToken, const QString& host,
                                      int port);
