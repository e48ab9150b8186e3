#pragma once
// What a token endpoint answered to a sign-in or a renewal, read strictly: the
// tokens when the answer is whole, otherwise what went wrong and a German reason.
// The reason never quotes a token.

#include <QDeadlineTimer>
#include <QString>

#include <chrono>

class QNetworkReply;

struct IssuedTokens
{
    QString accessToken{};
    std::chrono::seconds lifetime{0};
    QDeadlineTimer expiry{}; // when the access token runs out, counted from its arrival
    QString refreshToken{};  // empty when the answer brought none
    // The mailbox the id token names (its email, else its preferred_username, when
    // that is an address); empty without an id token.
    QString mailbox{};
};

enum class TokenFailure {
    None,
    Unreachable,  // no answer: no connection, a timeout, a TLS fault
    InvalidGrant, // "invalid_grant": the code or the refresh token is no longer good
    Refused,      // any other error the endpoint names, or an HTTP error status
    BadAnswer,    // a success that is no JSON object or lacks access_token or expires_in
};

struct TokenAnswer
{
    TokenFailure failure = TokenFailure::None;
    IssuedTokens tokens{};
    QString reason{}; // German, when failure is not None
};

// Reads the finished reply of a token request to providerName's endpoint.
TokenAnswer ReadTokenAnswer(QNetworkReply& reply, const QString& providerName);
// A token request that takes longer than this is given up as unanswered.
inline constexpr std::chrono::seconds kTokenRequestTimeout{30};
