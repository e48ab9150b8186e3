#include "settings/settingsstore.h"
#include "signin/accesstoken.h"
#include "signin/providers.h"
#include "signin/signin.h"
#include "testbrowser.h"
#include "testmain.h"
#include "tokenissuer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <optional>

using namespace std::chrono_literals;
using Status = SignInResult::Status;

Q_DECLARE_METATYPE(SignInResult::Status)
Q_DECLARE_METATYPE(TestBrowser::Mode)
Q_DECLARE_METATYPE(TokenIssuer::Options)

namespace {

// Waits for the attempt under way to end.
SignInResult WaitForResult(QSignalSpy& finished)
{
    if (finished.isEmpty() && !finished.wait(20000))
        return SignInResult{.message = QStringLiteral("(no result)")};
    return finished.takeFirst().at(0).value<SignInResult>();
}

SignInResult SignInWith(const Provider& provider, const QString& login = QString())
{
    SignIn signIn;
    QSignalSpy finished(&signIn, &SignIn::Finished);
    signIn.Start(provider, login);
    return WaitForResult(finished);
}

QString QueryValue(const QUrl& url, const QString& key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// A port on 127.0.0.1 where nothing listens.
quint16 DeadPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Every line the program logs while it lives.
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::Record)) { Lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QString All() { return Lines().join(u'\n'); }

private:
    static QStringList& Lines()
    {
        static QStringList lines;
        return lines;
    }
    static void Record(QtMsgType, const QMessageLogContext&, const QString& message) { Lines() << message; }
    QtMessageHandler m_previous;
};

AccessTokenAnswer WaitForToken(const std::function<void(AccessToken::Answer)>& ask)
{
    std::optional<AccessTokenAnswer> answer;
    ask([&answer](const AccessTokenAnswer& given) { answer = given; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 20000))
        return AccessTokenAnswer{.message = QStringLiteral("(no answer)")};
    return *answer;
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void signInWithPkce_data();
    void signInWithPkce();
    void signInThroughProvidersFile();
    void failedSignIns_data();
    void failedSignIns();
    void unusableProviderEndsAtOnce();
    void issuerDownBeforeBrowser();
    void issuerDownAtCodeExchange();
    void forgedRedirectsAreIgnored();
    void newStartCancelsAttempt();

    void accessTokenRenewedBeforeExpiry();
    void accessTokenRenewedOnceAfterRefusal();
    void revokedRefreshTokenReportedApart();
    void failedRenewalKeepsRunGoing();
    void rotatedRefreshTokenIsUsed();
    void refreshTokenNotSentInTheClear();

private:
    // A signed-in result from issuer, for the access token's tests.
    SignInResult SignedIn(const TokenIssuer& issuer);
};

void TestSignIn::initTestCase()
{
    qRegisterMetaType<SignInResult>();
}

SignInResult TestSignIn::SignedIn(const TokenIssuer& issuer)
{
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    return SignInWith(issuer.provider());
}

void TestSignIn::signInWithPkce_data()
{
    QTest::addColumn<bool>("idToken");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("mailbox");

    // The mailbox the provider names wins over what was typed: it is the one the token is for.
    QTest::newRow("id token") << true << "bernd@example.org"
                              << "anna@example.org";
    QTest::newRow("id token, nothing typed") << true << ""
                                             << "anna@example.org";
    QTest::newRow("no id token: the login") << false << " bernd+news@example.org "
                                            << "bernd+news@example.org";
}

void TestSignIn::signInWithPkce()
{
    QFETCH(bool, idToken);
    QFETCH(QString, login);
    QFETCH(QString, mailbox);
    TokenIssuer issuer({.clientSecret = QStringLiteral("kein-geheimnis"), .idToken = idToken});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    // Query items of the provider's address go along, as Google needs them.
    Provider provider = issuer.provider();
    provider.authorizationUrl.setQuery(QStringLiteral("access_type=offline&prompt=consent"));

    const LogCapture log;
    const SignInResult result = SignInWith(provider, login);
    QVERIFY2(result.status == Status::SignedIn, qPrintable(result.message));
    QCOMPARE(result.message, QString());
    QCOMPARE(result.provider, QStringLiteral("Testanbieter"));
    QCOMPARE(result.mailbox, mailbox);
    QVERIFY(result.tokens.accessToken.startsWith(QStringLiteral("at-")));
    QVERIFY(result.tokens.refreshToken.startsWith(QStringLiteral("1//rt+")));
    QCOMPARE(result.tokens.lifetime, 3600s);
    // The issuer refuses a code exchange without the verifier that matches the challenge.
    const TokenIssuer::Events events = issuer.events();
    QCOMPARE(events.signIns, 1);
    QCOMPARE(events.pkceRefusals, 0);
    QCOMPARE(events.tokenRefusals, 0);

    QCOMPARE(browser.opened().size(), 1);
    const QUrl page = browser.opened().first();
    QCOMPARE(QueryValue(page, QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    QCOMPARE(QueryValue(page, QStringLiteral("code_challenge")).size(), 43);
    QVERIFY(QueryValue(page, QStringLiteral("state")).size() >= 32);
    QCOMPARE(QueryValue(page, QStringLiteral("access_type")), QStringLiteral("offline"));
    QCOMPARE(QueryValue(page, QStringLiteral("prompt")), QStringLiteral("consent"));
    QCOMPARE(QueryValue(page, QStringLiteral("scope")), QStringLiteral("mail offline_access openid email"));
    QCOMPARE(QueryValue(page, QStringLiteral("login_hint")), login.trimmed());
    const QUrl redirect(QueryValue(page, QStringLiteral("redirect_uri")));
    QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(redirect.path(), QStringLiteral("/anmeldung"));
    QCOMPARE(browser.lastStatus(), 200);
    // Once the attempt is over, its listener is gone.
    QCOMPARE(browser.statusOf(redirect), 0);
    QVERIFY(!LogCapture::All().contains(result.tokens.accessToken));
    QVERIFY(!LogCapture::All().contains(result.tokens.refreshToken));
}

void TestSignIn::signInThroughProvidersFile()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    QTemporaryDir dir;
    const SettingsFolderOverride folder(dir.path());
    QFile file(ProvidersFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Testanbieter]\r\nServer=127.0.0.1\r\nAutorisierung=%1\r\nToken=%2\r\n"
                              "Bereich=mail offline_access\r\nClientId=quorvel-test\r\n")
                   .arg(issuer.url(QStringLiteral("/authorize")).toString(),
                        issuer.url(QStringLiteral("/token")).toString())
                   .toUtf8());
    file.close();
    const std::optional<Provider> provider =
        ProviderForServer(LoadProviders(), QStringLiteral("127.0.0.1:2525"));
    QVERIFY(provider);

    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    const SignInResult result = SignInWith(*provider, QStringLiteral("anna@example.org"));
    QVERIFY2(result.status == Status::SignedIn, qPrintable(result.message));
    QCOMPARE(result.mailbox, QStringLiteral("anna@example.org"));
}

void TestSignIn::failedSignIns_data()
{
    QTest::addColumn<TokenIssuer::Options>("options");
    QTest::addColumn<TestBrowser::Mode>("browserMode");
    QTest::addColumn<QString>("clientSecret");
    QTest::addColumn<SignInResult::Status>("status");
    QTest::addColumn<QString>("message");

    const auto follow = TestBrowser::Mode::Follow;
    const QString unusable =
        QStringLiteral("Die Antwort des Anmeldedienstes von \u201ETestanbieter\u201C ist "
                       "unbrauchbar: ");
    QTest::newRow("access denied")
        << TokenIssuer::Options{.deny = true} << follow << "" << Status::Denied
        << "Die Anmeldung bei \u201ETestanbieter\u201C wurde abgelehnt; Quorvel hat keinen Zugang erhalten.";
    QTest::newRow("token answer no JSON")
        << TokenIssuer::Options{.fault = QStringLiteral("not-json")} << follow << "" << Status::BadAnswer
        << unusable + "Sie ist kein JSON-Objekt.";
    QTest::newRow("no access_token") << TokenIssuer::Options{.fault = QStringLiteral("no-access-token")}
                                     << follow << "" << Status::BadAnswer
                                     << unusable + "Sie enthält kein Zugangstoken (access_token).";
    QTest::newRow("no expires_in") << TokenIssuer::Options{.fault = QStringLiteral("no-expires-in")} << follow
                                   << "" << Status::BadAnswer
                                   << unusable +
                                          "Sie nennt keine Gültigkeitsdauer des Zugangstokens (expires_in).";
    QTest::newRow("no refresh_token")
        << TokenIssuer::Options{.fault = QStringLiteral("no-refresh-token")} << follow << ""
        << Status::BadAnswer
        << "\u201ETestanbieter\u201C hat kein Erneuerungstoken (refresh_token) geliefert; ohne es gilt die "
           "Anmeldung nur, bis das erste Zugangstoken abläuft.";
    QTest::newRow("server error")
        << TokenIssuer::Options{.fault = QStringLiteral("error-500")} << follow << "" << Status::Refused
        << "Der Anmeldedienst von \u201ETestanbieter\u201C antwortete mit dem HTTP-Status "
           "500.";
    QTest::newRow("wrong client secret")
        << TokenIssuer::Options{.clientSecret = QStringLiteral("richtig")} << follow << "falsch"
        << Status::Refused
        << "Der Anmeldedienst von \u201ETestanbieter\u201C hat abgelehnt (invalid_client).";
    QTest::newRow("no browser") << TokenIssuer::Options{} << TestBrowser::Mode::Unavailable << ""
                                << Status::NoBrowser
                                << "Der Browser für die Anmeldung ließ sich nicht öffnen.";
    QTest::newRow("browser never comes back")
        << TokenIssuer::Options{} << TestBrowser::Mode::Keep << "" << Status::TimedOut
        << "Die Anmeldung bei \u201ETestanbieter\u201C wurde beendet: Aus dem Browser kam keine Rückmeldung "
           "(Fenster geschlossen oder zu lange gewartet). Bitte erneut anmelden.";
}

void TestSignIn::failedSignIns()
{
    QFETCH(TokenIssuer::Options, options);
    QFETCH(TestBrowser::Mode, browserMode);
    QFETCH(QString, clientSecret);
    QFETCH(SignInResult::Status, status);
    QFETCH(QString, message);
    TokenIssuer issuer(options);
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestBrowser browser(browserMode);
    const SignIn::BrowserOverride seam(browser.opener());
    const SignIn::TimeoutOverride timeout(1500ms);
    Provider provider = issuer.provider();
    provider.clientSecret = clientSecret;

    const SignInResult result = SignInWith(provider);
    QCOMPARE(result.message, message);
    QCOMPARE(result.status, status);
    QCOMPARE(result.tokens.accessToken, QString());
    QCOMPARE(result.tokens.refreshToken, QString());
}

void TestSignIn::unusableProviderEndsAtOnce()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    Provider provider = issuer.provider();
    provider.clientId.clear();
    SignIn signIn;
    QSignalSpy finished(&signIn, &SignIn::Finished);
    signIn.Start(provider, QString());
    QCOMPARE(finished.size(), 1);
    const SignInResult result = finished.takeFirst().at(0).value<SignInResult>();
    QCOMPARE(result.status, Status::Unusable);
    QCOMPARE(result.message, ProviderProblem(provider));
    QVERIFY(!signIn.Busy());
    QCOMPARE(browser.opened().size(), 0);
}

void TestSignIn::issuerDownBeforeBrowser()
{
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    const quint16 port = DeadPort();
    Provider provider{
        .name = QStringLiteral("Testanbieter"),
        .authorizationUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/authorize").arg(port)),
        .tokenUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(port)),
        .clientId = QStringLiteral("quorvel-test"),
    };
    const SignInResult result = SignInWith(provider);
    QCOMPARE(result.status, Status::Unreachable);
    QVERIFY2(result.message.startsWith(
                 QStringLiteral("Der Anmeldedienst von \u201ETestanbieter\u201C ist nicht erreichbar (")),
             qPrintable(result.message));
    // Nobody is sent to a page that cannot lead anywhere.
    QCOMPARE(browser.opened().size(), 0);
}

void TestSignIn::issuerDownAtCodeExchange()
{
    std::optional<TokenIssuer> issuer(std::in_place);
    QVERIFY2(issuer->isRunning(), qPrintable(issuer->errorString()));
    TestBrowser browser(TestBrowser::Mode::Keep);
    const SignIn::BrowserOverride seam(browser.opener());
    SignIn signIn;
    QSignalSpy finished(&signIn, &SignIn::Finished);
    signIn.Start(issuer->provider(), QString());
    QVERIFY(QTest::qWaitFor([&] { return !browser.opened().isEmpty(); }, 10000));
    const QUrl back = browser.redirectOf(browser.opened().first());
    QVERIFY(back.isValid());

    issuer.reset();
    browser.statusOf(back);
    const SignInResult result = WaitForResult(finished);
    QCOMPARE(result.status, Status::Unreachable);
    QVERIFY2(result.message.startsWith(
                 QStringLiteral("Der Anmeldedienst von \u201ETestanbieter\u201C ist nicht erreichbar (")),
             qPrintable(result.message));
}

void TestSignIn::forgedRedirectsAreIgnored()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestBrowser browser(TestBrowser::Mode::Keep);
    const SignIn::BrowserOverride seam(browser.opener());
    SignIn signIn;
    QSignalSpy finished(&signIn, &SignIn::Finished);
    signIn.Start(issuer.provider(), QString());
    QVERIFY(QTest::qWaitFor([&] { return !browser.opened().isEmpty(); }, 10000));
    const QUrl back = browser.redirectOf(browser.opened().first());
    QVERIFY(!QueryValue(back, QStringLiteral("code")).isEmpty());

    // Another page's redirect, with a state of its own: a code and an error.
    QUrl forged = back;
    QUrlQuery query(back);
    query.removeQueryItem(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("fremd"));
    forged.setQuery(query);
    QCOMPARE(browser.statusOf(forged), 200);
    forged.setQuery(QStringLiteral("error=access_denied&state=fremd"));
    browser.statusOf(forged);
    forged.setQuery(QStringLiteral("code=abc"));
    browser.statusOf(forged);
    // Other paths get no answer at all, and neither do bytes that are no HTTP request.
    QUrl elsewhere = back;
    elsewhere.setPath(QStringLiteral("/favicon.ico"));
    QCOMPARE(browser.statusOf(elsewhere), 0);
    QTcpSocket junk;
    junk.connectToHost(QHostAddress::LocalHost, quint16(back.port()));
    QVERIFY(junk.waitForConnected(5000));
    junk.write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16));
    junk.waitForDisconnected(2000);

    QCOMPARE(finished.size(), 0);
    QVERIFY(signIn.Busy());
    const TokenIssuer::Events before = issuer.events();
    QCOMPARE(before.signIns + before.tokenRefusals + before.pkceRefusals, 0);

    // The browser's own redirect still signs in, and only once.
    QCOMPARE(browser.statusOf(back), 200);
    const SignInResult result = WaitForResult(finished);
    QVERIFY2(result.status == Status::SignedIn, qPrintable(result.message));
    QCOMPARE(browser.statusOf(back), 0);
    QCOMPARE(issuer.events().signIns, 1);
}

void TestSignIn::newStartCancelsAttempt()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    TestBrowser keep(TestBrowser::Mode::Keep);
    std::optional<SignIn::BrowserOverride> seam(std::in_place, keep.opener());
    SignIn signIn;
    QSignalSpy finished(&signIn, &SignIn::Finished);
    signIn.Start(issuer.provider(), QString());
    QVERIFY(QTest::qWaitFor([&] { return !keep.opened().isEmpty(); }, 10000));
    const QUrl firstBack = keep.redirectOf(keep.opened().first());

    TestBrowser follow;
    seam.reset();
    seam.emplace(follow.opener());
    signIn.Start(issuer.provider(), QString());
    QCOMPARE(WaitForResult(finished).status, Status::Cancelled);
    QCOMPARE(WaitForResult(finished).status, Status::SignedIn);
    // The first attempt's redirect reaches nobody.
    QCOMPARE(keep.statusOf(firstBack), 0);

    signIn.Cancel();
    QCOMPARE(finished.size(), 0);
}

void TestSignIn::accessTokenRenewedBeforeExpiry()
{
    TokenIssuer issuer({.lifetimeSeconds = 2});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    const SignInResult signedIn = SignedIn(issuer);
    QVERIFY2(signedIn.status == Status::SignedIn, qPrintable(signedIn.message));
    AccessToken token(issuer.provider(), signedIn.tokens.refreshToken, signedIn.tokens);

    AccessTokenAnswer answer = WaitForToken([&](auto done) { token.Get(done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Valid);
    QCOMPARE(answer.token, signedIn.tokens.accessToken);
    QCOMPARE(token.Renewals(), 0);

    // A quarter of its lifetime before it runs out, a token is renewed; two asking
    // meanwhile share one renewal.
    QTest::qWait(1600);
    std::optional<AccessTokenAnswer> first;
    token.Get([&first](const AccessTokenAnswer& given) { first = given; });
    answer = WaitForToken([&](auto done) { token.Get(done); });
    QVERIFY(first);
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Valid);
    QCOMPARE(first->token, answer.token);
    QVERIFY(answer.token != signedIn.tokens.accessToken);
    QCOMPARE(token.Renewals(), 1);
    QCOMPARE(issuer.events().refreshes, 1);
}

void TestSignIn::accessTokenRenewedOnceAfterRefusal()
{
    TokenIssuer issuer;
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    const SignInResult signedIn = SignedIn(issuer);
    QVERIFY2(signedIn.status == Status::SignedIn, qPrintable(signedIn.message));
    AccessToken token(issuer.provider(), signedIn.tokens.refreshToken, signedIn.tokens);
    const QString first = signedIn.tokens.accessToken;

    const AccessTokenAnswer renewed = WaitForToken([&](auto done) { token.Refused(first, done); });
    QCOMPARE(renewed.status, AccessTokenAnswer::Status::Valid);
    QVERIFY(renewed.token != first);
    QCOMPARE(token.Renewals(), 1);

    // A second connection that still used the first token gets the renewed one.
    const AccessTokenAnswer again = WaitForToken([&](auto done) { token.Refused(first, done); });
    QCOMPARE(again.token, renewed.token);
    QCOMPARE(token.Renewals(), 1);

    // Refused once more, the renewed token is not renewed again.
    const AccessTokenAnswer failed = WaitForToken([&](auto done) { token.Refused(renewed.token, done); });
    QCOMPARE(failed.status, AccessTokenAnswer::Status::Failed);
    QCOMPARE(
        failed.message,
        QStringLiteral("Der Server hat auch das eben erneuerte Zugangstoken für \u201ETestanbieter\u201C "
                       "abgelehnt."));
    QCOMPARE(token.Renewals(), 1);
    QCOMPARE(issuer.events().refreshes, 1);
}

void TestSignIn::revokedRefreshTokenReportedApart()
{
    TokenIssuer issuer({.lifetimeSeconds = 1});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    const SignInResult signedIn = SignedIn(issuer);
    QVERIFY2(signedIn.status == Status::SignedIn, qPrintable(signedIn.message));
    AccessToken token(issuer.provider(), signedIn.tokens.refreshToken, signedIn.tokens);
    issuer.setRevoked(true);
    QTest::qWait(1100);

    const QString revoked =
        QStringLiteral("Die Anmeldung bei \u201ETestanbieter\u201C gilt nicht mehr (vom Anbieter "
                       "widerrufen oder abgelaufen). Bitte neu anmelden; der Versand wird "
                       "danach fortgesetzt.");
    AccessTokenAnswer answer = WaitForToken([&](auto done) { token.Get(done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Revoked);
    QCOMPARE(answer.message, revoked);
    QCOMPARE(answer.token, QString());
    // Known to be revoked, the refresh token is not tried again.
    answer = WaitForToken([&](auto done) { token.Refused(signedIn.tokens.accessToken, done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Revoked);
    QCOMPARE(issuer.events().refusedRefreshes, 1);
    QCOMPARE(token.Renewals(), 0);

    // Without a refresh token nobody is signed in, and nothing is asked.
    AccessToken nobody(issuer.provider(), QString());
    answer = WaitForToken([&](auto done) { nobody.Get(done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Revoked);
    QCOMPARE(answer.message,
             QStringLiteral("Bei \u201ETestanbieter\u201C ist niemand angemeldet. Bitte anmelden."));
    QCOMPARE(issuer.events().refusedRefreshes, 1);
}

void TestSignIn::failedRenewalKeepsRunGoing()
{
    TokenIssuer issuer({.lifetimeSeconds = 8, .refreshFault = QStringLiteral("error-500")});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    const SignInResult signedIn = SignedIn(issuer);
    QVERIFY2(signedIn.status == Status::SignedIn, qPrintable(signedIn.message));
    AccessToken token(issuer.provider(), signedIn.tokens.refreshToken, signedIn.tokens);

    // Due for renewal (2 s before the end) but not run out: the old token still serves.
    QTest::qWait(6500);
    AccessTokenAnswer answer = WaitForToken([&](auto done) { token.Get(done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Valid);
    QCOMPARE(answer.token, signedIn.tokens.accessToken);
    // A refused token needs a new one, which does not come.
    answer = WaitForToken([&](auto done) { token.Refused(signedIn.tokens.accessToken, done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Failed);
    QCOMPARE(answer.message,
             QStringLiteral("Das Zugangstoken konnte nicht erneuert werden. Der Anmeldedienst von "
                            "\u201ETestanbieter\u201C antwortete mit dem HTTP-Status 500."));
    QCOMPARE(issuer.events().refreshes, 0);
    QCOMPARE(token.Renewals(), 0);
}

void TestSignIn::rotatedRefreshTokenIsUsed()
{
    TokenIssuer issuer({.lifetimeSeconds = 1, .rotate = true});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    const SignInResult signedIn = SignedIn(issuer);
    QVERIFY2(signedIn.status == Status::SignedIn, qPrintable(signedIn.message));
    AccessToken token(issuer.provider(), signedIn.tokens.refreshToken, signedIn.tokens);
    QSignalSpy changed(&token, &AccessToken::RefreshTokenChanged);

    // The issuer takes each refresh token once: the second renewal works only with the new one.
    for (int renewal = 1; renewal <= 2; ++renewal) {
        QTest::qWait(1100);
        const AccessTokenAnswer answer = WaitForToken([&](auto done) { token.Get(done); });
        QVERIFY2(answer.status == AccessTokenAnswer::Status::Valid, qPrintable(answer.message));
    }
    QCOMPARE(token.Renewals(), 2);
    QCOMPARE(changed.size(), 2);
    QVERIFY(changed.at(1).at(0).toString() != signedIn.tokens.refreshToken);
}

void TestSignIn::refreshTokenNotSentInTheClear()
{
    Provider provider{
        .name = QStringLiteral("Firma"),
        .authorizationUrl = QUrl(QStringLiteral("https://id.firma.example/authorize")),
        .tokenUrl = QUrl(QStringLiteral("http://id.firma.example/token")),
        .clientId = QStringLiteral("app"),
    };
    AccessToken token(provider, QStringLiteral("1//rt"));
    const AccessTokenAnswer answer = WaitForToken([&](auto done) { token.Get(done); });
    QCOMPARE(answer.status, AccessTokenAnswer::Status::Failed);
    QCOMPARE(answer.message, ProviderProblem(provider));
    QVERIFY(answer.message.contains(QStringLiteral("nicht verschlüsselt")));
}

QUORVEL_TEST_MAIN(TestSignIn)
#include "test_signin.moc"
