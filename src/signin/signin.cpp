#include "signin/signin.h"

#include "signin/loopbacklistener.h"

#include <QAbstractOAuthReplyHandler>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout = 5min;
const QString kCallbackPath = QStringLiteral("anmeldung");

SignIn::OpenBrowser& ReplacedBrowser()
{
    static SignIn::OpenBrowser open;
    return open;
}

std::chrono::milliseconds& Timeout()
{
    static std::chrono::milliseconds timeout = kDefaultTimeout;
    return timeout;
}

// Base64url text of bytes from the system's secure source: the PKCE verifier and
// the state, which Qt 6.4 would draw from a generator seeded with the time.
QByteArray RandomText(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray CodeChallenge(const QByteArray& verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Stands between Qt's flow and the loopback listener, in place of Qt 6.4's own
// listener, which takes requests of any size and any number of connections. The
// flow sees only a redirect that carries the attempt's state, and only the first
// one: Qt 6.4 would act on an error redirect whatever its state. The token answer
// goes to the sign-in, which reads it strictly; Qt 6.4's own reading drops every
// failure without a word.
class GuardedReplyHandler : public QAbstractOAuthReplyHandler
{
public:
    GuardedReplyHandler(const LoopbackListener* listener, QObject* parent)
        : QAbstractOAuthReplyHandler(parent), m_listener(listener)
    {
    }
    QString callback() const override { return m_listener->CallbackUrl().toString(); }
    void networkReplyFinished(QNetworkReply* reply) override
    {
        if (onTokenReply)
            onTokenReply(reply);
    }
    void PassOn(const QVariantMap& values) { emit callbackReceived(values); }

    std::function<void(QNetworkReply*)> onTokenReply;

private:
    const LoopbackListener* m_listener;
};

// Everything one attempt uses; deleted as a whole when it ends.
struct SignIn::Attempt : QObject
{
    Provider provider;
    QString login;
    QByteArray verifier = RandomText(32);
    QString state = QString::fromLatin1(RandomText(24));
    bool answered = false; // a redirect with the state has come
    QNetworkAccessManager network{this};
    QTimer timer{this};
    LoopbackListener* listener = nullptr;
    GuardedReplyHandler* guard = nullptr;
    QOAuth2AuthorizationCodeFlow* flow = nullptr;
};

SignIn::BrowserOverride::BrowserOverride(OpenBrowser open)
    : ScopedOverride(ReplacedBrowser(), std::move(open))
{
}

SignIn::TimeoutOverride::TimeoutOverride(std::chrono::milliseconds timeout)
    : ScopedOverride(Timeout(), timeout)
{
}

SignIn::SignIn(QObject* parent) : QObject(parent) {}

SignIn::~SignIn()
{
    // Taken first, so that nothing the attempt's end sets off calls back into it.
    delete std::exchange(m_attempt, nullptr);
}

void SignIn::Start(const Provider& provider, const QString& login)
{
    Cancel();
    const QString problem = ProviderProblem(provider);
    if (!problem.isEmpty()) {
        emit Finished(SignInResult{
            .status = SignInResult::Status::Unusable, .message = problem, .provider = provider.name});
        return;
    }
    m_attempt = new Attempt;
    Attempt* attempt = m_attempt;
    attempt->provider = provider;
    attempt->login = login.trimmed();
    attempt->network.setTransferTimeout(std::chrono::milliseconds(kTokenRequestTimeout).count());

    attempt->timer.setSingleShot(true);
    auto timedOut = m_guard.Wrap([this] {
        Finish(
            SignInResult::Status::TimedOut,
            QStringLiteral("Die Anmeldung bei \u201E%1\u201C wurde beendet: Aus dem Browser kam keine "
                           "Rückmeldung (Fenster geschlossen oder zu lange gewartet). Bitte erneut anmelden.")
                .arg(m_attempt->provider.name));
    });
    connect(&attempt->timer, &QTimer::timeout, attempt, [timedOut]() mutable { timedOut(); });
    attempt->timer.start(Timeout());

    attempt->listener = new LoopbackListener(
        kCallbackPath,
        [this, generation = m_guard.Generation()](const LoopbackListener::Query& query) {
            return Judge(generation, query);
        },
        attempt);
    attempt->guard = new GuardedReplyHandler(attempt->listener, attempt);
    if (!attempt->listener->IsListening()) {
        Finish(
            SignInResult::Status::NoListener,
            QStringLiteral("Die Anmeldung kann keine Rückmeldung vom Browser empfangen: Auf diesem Rechner "
                           "ließ sich kein Empfänger (127.0.0.1) öffnen."));
        return;
    }
    attempt->guard->onTokenReply = m_guard.Wrap([this](QNetworkReply* reply) { OnTokenReply(reply); });

    // Whether the token service answers at all, before the user is sent to sign in
    // for nothing: any HTTP answer will do.
    QNetworkReply* probe = attempt->network.head(QNetworkRequest(provider.tokenUrl));
    connect(probe, &QNetworkReply::finished, attempt,
            [probe, probed = m_guard.Wrap([this](QNetworkReply* reply) { OnProbed(reply); })]() mutable {
                probe->deleteLater();
                probed(probe);
            });
}

void SignIn::Cancel()
{
    if (m_attempt)
        Finish(SignInResult::Status::Cancelled, QStringLiteral("Die Anmeldung wurde abgebrochen."));
}

void SignIn::OnProbed(QNetworkReply* reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        Finish(SignInResult::Status::Unreachable,
               QStringLiteral("Der Anmeldedienst von \u201E%1\u201C ist nicht erreichbar (%2).")
                   .arg(m_attempt->provider.name, reply->errorString()));
        return;
    }
    Attempt* attempt = m_attempt;
    const Provider& provider = attempt->provider;
    attempt->flow = new QOAuth2AuthorizationCodeFlow(provider.clientId, provider.authorizationUrl,
                                                     provider.tokenUrl, &attempt->network, attempt);
    attempt->flow->setScope(provider.scopes.join(u' '));
    attempt->flow->setClientIdentifierSharedKey(provider.clientSecret);
    attempt->flow->setState(attempt->state);
    attempt->flow->setUserAgent(QStringLiteral("Quorvel"));
    attempt->flow->setReplyHandler(attempt->guard);
    // PKCE by hand: Qt has it built in only from 6.8.
    attempt->flow->setModifyParametersFunction([attempt](QAbstractOAuth::Stage stage,
                                                         QMultiMap<QString, QVariant>* parameters) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->replace(QStringLiteral("code_challenge"), CodeChallenge(attempt->verifier));
            parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            if (!attempt->login.isEmpty())
                parameters->replace(QStringLiteral("login_hint"), QUrl::toPercentEncoding(attempt->login));
            // The flow replaces the address's own query; its items (Google's
            // access_type=offline) must go along.
            const QUrlQuery own(attempt->provider.authorizationUrl.query(QUrl::FullyEncoded));
            for (const auto& [key, value] : own.queryItems(QUrl::FullyEncoded)) {
                if (!parameters->contains(key))
                    parameters->insert(key, value);
            }
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->replace(QStringLiteral("code_verifier"), attempt->verifier);
        }
    });
    connect(attempt->flow, &QAbstractOAuth::authorizeWithBrowser, attempt,
            m_guard.Wrap([this](const QUrl& url) {
                const OpenBrowser& replaced = ReplacedBrowser();
                if (!(replaced ? replaced(url) : QDesktopServices::openUrl(url)))
                    Finish(SignInResult::Status::NoBrowser,
                           QStringLiteral("Der Browser für die Anmeldung ließ sich nicht öffnen."));
            }));
    attempt->flow->grant();
}

bool SignIn::Judge(quint64 generation, const LoopbackListener::Query& query)
{
    Attempt* attempt = m_guard.Current(generation) ? m_attempt : nullptr;
    if (!attempt || attempt->answered || query.value(QStringLiteral("state")) != attempt->state) {
        qWarning(
            "Eine Rückmeldung an die Anmeldung wurde abgewiesen: Sie gehört nicht zu diesem Anmeldeversuch.");
        return false;
    }
    attempt->answered = true;
    // The values come decoded: the flow escapes them itself for the token request.
    QVariantMap values;
    for (auto item = query.cbegin(); item != query.cend(); ++item)
        values.insert(item.key(), item.value());
    // After the browser has its page: the attempt may end meanwhile.
    QMetaObject::invokeMethod(attempt, m_guard.Wrap([this, values] { OnCallback(values); }),
                              Qt::QueuedConnection);
    return true;
}

void SignIn::OnCallback(const QVariantMap& values)
{
    Attempt* attempt = m_attempt;
    const QString error = values.value(QStringLiteral("error")).toString();
    if (error == u"access_denied") {
        Finish(SignInResult::Status::Denied,
               QStringLiteral("Die Anmeldung bei \u201E%1\u201C wurde abgelehnt; Quorvel hat keinen Zugang "
                              "erhalten.")
                   .arg(attempt->provider.name));
    } else if (!error.isEmpty()) {
        Finish(SignInResult::Status::Refused,
               QStringLiteral("Der Anbieter \u201E%1\u201C hat die Anmeldung abgelehnt (%2).")
                   .arg(attempt->provider.name, error.left(100)));
    } else if (values.value(QStringLiteral("code")).toString().isEmpty()) {
        Finish(SignInResult::Status::BadAnswer,
               QStringLiteral(
                   "Die Rückmeldung von \u201E%1\u201C enthält weder eine Freigabe noch einen Fehler.")
                   .arg(attempt->provider.name));
    } else {
        attempt->guard->PassOn(values);
    }
}

void SignIn::OnTokenReply(QNetworkReply* reply)
{
    Attempt* attempt = m_attempt;
    const TokenAnswer answer = ReadTokenAnswer(*reply, attempt->provider.name);
    switch (answer.failure) {
    case TokenFailure::None:
        break;
    case TokenFailure::Unreachable:
        return Finish(SignInResult::Status::Unreachable, answer.reason);
    case TokenFailure::InvalidGrant:
    case TokenFailure::Refused:
        return Finish(SignInResult::Status::Refused, answer.reason);
    case TokenFailure::BadAnswer:
        return Finish(SignInResult::Status::BadAnswer, answer.reason);
    }
    if (answer.tokens.refreshToken.isEmpty())
        return Finish(
            SignInResult::Status::BadAnswer,
            QStringLiteral("\u201E%1\u201C hat kein Erneuerungstoken (refresh_token) geliefert; ohne es "
                           "gilt die Anmeldung nur, bis das erste Zugangstoken abläuft.")
                .arg(attempt->provider.name));
    Finish(SignInResult::Status::SignedIn, QString(), answer.tokens);
}

void SignIn::Finish(SignInResult::Status status, const QString& message, const IssuedTokens& tokens)
{
    Attempt* attempt = std::exchange(m_attempt, nullptr);
    m_guard.Renew();
    // Nothing reaches the listener any more, and nothing of the attempt calls back.
    attempt->listener->Close();
    attempt->guard->onTokenReply = nullptr;
    attempt->timer.stop();
    attempt->deleteLater();
    emit Finished(SignInResult{
        .status = status,
        .message = message,
        .provider = attempt->provider.name,
        .mailbox = tokens.mailbox.isEmpty() ? attempt->login : tokens.mailbox,
        .tokens = tokens,
    });
}
