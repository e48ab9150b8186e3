#include "signinwaits.h"

#include <QTest>
#include <QUrlQuery>

#include <optional>

SignInResult WaitForResult(QSignalSpy& finished)
{
    if (finished.isEmpty() && !finished.wait(20000))
        return SignInResult{.message = QStringLiteral("(no result)")};
    return finished.takeFirst().at(0).value<SignInResult>();
}

AccessTokenAnswer WaitForToken(const std::function<void(AccessToken::Answer)>& ask)
{
    std::optional<AccessTokenAnswer> answer;
    ask([&answer](const AccessTokenAnswer& given) { answer = given; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 20000))
        return AccessTokenAnswer{.message = QStringLiteral("(no answer)")};
    return *answer;
}

QString QueryValue(const QUrl& url, const QString& key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}
