#include "signin/tokenanswer.h"

#include "text/textfunctions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {

// A token answer is a few kilobytes; anything past this is no token answer.
constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
// Longer lifetimes are read as this long, so that no deadline overflows.
constexpr std::chrono::seconds kMaxLifetime = std::chrono::hours(24 * 365);
// How much of an endpoint's error_description the user is shown.
constexpr qsizetype kMaxDescription = 200;

TokenAnswer Failed(TokenFailure failure, const QString& reason)
{
    return TokenAnswer{.failure = failure, .reason = reason};
}

// One line of plain text from an outside description: its first line, without
// control characters, cut to a readable length.
QString OneLine(const QString& text)
{
    QString line = text.section(u'\n', 0, 0).trimmed();
    line.removeIf([](QChar c) { return IsControlCharacter(c); });
    if (line.size() > kMaxDescription)
        line = line.left(kMaxDescription) + QStringLiteral(" …");
    return line;
}

// expires_in is a number of seconds; some endpoints send it as text.
std::chrono::seconds Lifetime(const QJsonValue& value)
{
    double seconds = 0;
    if (value.isDouble()) {
        seconds = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        seconds = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::chrono::seconds(0);
    }
    if (!(seconds >= 1))
        return std::chrono::seconds(0);
    return std::min(std::chrono::seconds(qint64(std::min(seconds, 1e12))), kMaxLifetime);
}

// The id token came straight from the token endpoint over a checked connection, so
// its signature need not be checked to trust what it says (OpenID Connect 3.1.3.7).
QString MailboxOfIdToken(const QString& idToken)
{
    const QStringList parts = idToken.split(u'.');
    if (parts.size() != 3)
        return QString();
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return QString();
    const QJsonObject claims = QJsonDocument::fromJson(*payload).object();
    for (const char* claim : {"email", "preferred_username"}) {
        const QString value = claims.value(QLatin1String(claim)).toString().trimmed();
        // A Microsoft account may sign in with a telephone number: only an address names a mailbox.
        if (value.contains(u'@') && !std::any_of(value.cbegin(), value.cend(), IsControlCharacter))
            return value;
    }
    return QString();
}

TokenAnswer ErrorAnswer(int status, const QJsonObject& json, const QString& provider)
{
    const QString error = OneLine(json.value(QStringLiteral("error")).toString());
    if (error.isEmpty())
        return Failed(
            TokenFailure::Refused,
            QStringLiteral("Der Anmeldedienst von \u201E%1\u201C antwortete mit dem HTTP-Status %2.")
                .arg(provider)
                .arg(status));
    const QString description = OneLine(json.value(QStringLiteral("error_description")).toString());
    const QString detail = description.isEmpty() ? error : error + QStringLiteral(": ") + description;
    return Failed(
        error == u"invalid_grant" ? TokenFailure::InvalidGrant : TokenFailure::Refused,
        QStringLiteral("Der Anmeldedienst von \u201E%1\u201C hat abgelehnt (%2).").arg(provider, detail));
}

TokenAnswer SuccessAnswer(const QJsonObject& json, const QString& provider)
{
    const QString incomplete =
        QStringLiteral("Die Antwort des Anmeldedienstes von \u201E%1\u201C ist unbrauchbar: ");
    IssuedTokens tokens{
        .accessToken = json.value(QStringLiteral("access_token")).toString(),
        .lifetime = Lifetime(json.value(QStringLiteral("expires_in"))),
        .refreshToken = json.value(QStringLiteral("refresh_token")).toString(),
        .mailbox = MailboxOfIdToken(json.value(QStringLiteral("id_token")).toString()),
    };
    tokens.expiry = QDeadlineTimer(tokens.lifetime);
    if (tokens.accessToken.isEmpty())
        return Failed(TokenFailure::BadAnswer,
                      incomplete.arg(provider) +
                          QStringLiteral("Sie enthält kein Zugangstoken (access_token)."));
    if (tokens.lifetime.count() <= 0)
        return Failed(TokenFailure::BadAnswer,
                      incomplete.arg(provider) +
                          QStringLiteral("Sie nennt keine Gültigkeitsdauer des Zugangstokens (expires_in)."));
    const QJsonValue type = json.value(QStringLiteral("token_type"));
    if (!type.isUndefined() && type.toString().compare(QStringLiteral("Bearer"), Qt::CaseInsensitive) != 0)
        return Failed(TokenFailure::BadAnswer,
                      incomplete.arg(provider) + QStringLiteral("Das Zugangstoken ist kein Bearer-Token."));
    return TokenAnswer{.tokens = tokens};
}

} // namespace

TokenAnswer ReadTokenAnswer(QNetworkReply& reply, const QString& providerName)
{
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return Failed(TokenFailure::Unreachable,
                      QStringLiteral("Der Anmeldedienst von \u201E%1\u201C ist nicht erreichbar (%2).")
                          .arg(providerName, OneLine(reply.errorString())));
    const int status = statusAttribute.toInt();
    if (reply.bytesAvailable() > kMaxAnswerBytes)
        return Failed(TokenFailure::BadAnswer,
                      QStringLiteral("Die Antwort des Anmeldedienstes von \u201E%1\u201C ist zu groß.")
                          .arg(providerName));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.readAll(), &parseError);
    const bool isObject = parseError.error == QJsonParseError::NoError && document.isObject();
    if (status < 200 || status > 299)
        return ErrorAnswer(status, document.object(), providerName);
    if (!isObject)
        return Failed(
            TokenFailure::BadAnswer,
            QStringLiteral("Die Antwort des Anmeldedienstes von \u201E%1\u201C ist unbrauchbar: Sie ist "
                           "kein JSON-Objekt.")
                .arg(providerName));
    return SuccessAnswer(document.object(), providerName);
}
