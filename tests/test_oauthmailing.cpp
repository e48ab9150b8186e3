// Mailings of an account signed in with a provider, against the real stack a
// provider runs: Postfix takes its logins from Dovecot, whose oauth2 passdb asks the
// local token issuer whether a token is good. The sign-in itself goes through the
// issuer as a browser would; the refresh token is kept as without a keychain.
// Postfix runs only as root; elsewhere the tests skip.

#include "deliverycounts.h"
#include "dovecotserver.h"
#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/runcontrol.h"
#include "postfixserver.h"
#include "scratchuserstore.h"
#include "settings/settingsstore.h"
#include "signin/accesstoken.h"
#include "signin/signin.h"
#include "signin/tokenstore.h"
#include "smtp/session.h"
#include "testbrowser.h"
#include "testmain.h"
#include "tokenissuer.h"

#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const QString kProvider = QStringLiteral("Testanbieter");
const QString kSender = QStringLiteral("absender@example.org");

QStringList Addresses(int count)
{
    QStringList addresses;
    for (int i = 1; i <= count; ++i)
        addresses << QStringLiteral("leser%1@example.org").arg(i);
    return addresses;
}

// The provider's row for the issuer, in Quorvel-Anbieter.ini as an organisation
// would write it, for the servers on this computer.
bool WriteProvidersFile(const TokenIssuer& issuer)
{
    QFile file(ProvidersFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[%1]\r\nServer=127.0.0.1\r\nAutorisierung=%2\r\nToken=%3\r\n"
                              "Bereich=mail offline_access openid email\r\nClientId=quorvel-test\r\n")
                   .arg(kProvider, issuer.url(QStringLiteral("/authorize")).toString(),
                        issuer.url(QStringLiteral("/token")).toString())
                   .toUtf8());
    return true;
}

// Signs in with the provider of 127.0.0.1 in the test's browser and keeps the refresh token as the
// window does; an empty account when that fails.
SignedInAccount SignInAndKeep()
{
    const std::optional<Provider> provider = ProviderForServer(LoadProviders(), QStringLiteral("127.0.0.1"));
    if (!provider)
        return {};
    TestBrowser browser;
    const SignIn::BrowserOverride seam(browser.opener());
    SignIn signIn;
    QSignalSpy finished(&signIn, &SignIn::Finished);
    signIn.Start(*provider, QString());
    if (!finished.wait(20000))
        return {};
    const SignInResult result = finished.takeFirst().at(0).value<SignInResult>();
    if (result.status != SignInResult::Status::SignedIn)
        return {};
    const SignedInAccount account{.provider = result.provider, .mailbox = result.mailbox};
    TokenStore store;
    bool saved = false;
    store.Save(account, result.tokens.refreshToken, [&saved](const SaveOutcome&) { saved = true; });
    return QTest::qWaitFor([&saved] { return saved; }, 10000) ? account : SignedInAccount{};
}

TokenIssuer::Options ForSender(TokenIssuer::Options options)
{
    options.mailbox = kSender;
    return options;
}

// An issuer, a Dovecot that asks it and a Postfix that asks that Dovecot.
struct TokenStack
{
    explicit TokenStack(const TokenIssuer::Options& issuerOptions,
                        const QStringList& mechanisms = {QStringLiteral("xoauth2"),
                                                         QStringLiteral("oauthbearer")})
        : issuer(ForSender(issuerOptions))
    {
        if (!issuer.isRunning())
            return;
        dovecot = std::make_unique<TestDovecot>(TestDovecot::Options{
            .user = kSender,
            .oauth2IntrospectionUrl = issuer.url(QStringLiteral("/introspect")).toString(),
            .oauth2Mechanisms = mechanisms});
        if (dovecot->isRunning())
            postfix = std::make_unique<TestPostfix>(TestPostfix::Options{.senderMailbox = dovecot.get()});
    }
    QString Error() const
    {
        if (!issuer.isRunning())
            return issuer.errorString();
        if (!dovecot->isRunning())
            return dovecot->errorString();
        return postfix->isRunning() ? QString() : postfix->errorString();
    }

    TokenIssuer issuer;
    std::unique_ptr<TestDovecot> dovecot;
    std::unique_ptr<TestPostfix> postfix;
};

} // namespace

class TestOAuthMailing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mailingSignsInWithToken_data();
    void mailingSignsInWithToken();
    void refusedTokenGoesThroughDialogue_data();
    void refusedTokenGoesThroughDialogue();
    void refusedTokenIsRenewedOnce();
    void longMailingRenewsToken();
    void revokedSignInPausesRun();
    void unreachableProviderIsWaitedFor();

private:
    void Prepare(FakeRunWindow& window, const TestPostfix& postfix, const SignedInAccount& account,
                 const QStringList& addresses);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_settings;
    std::optional<RecordFallbackFolderOverride> m_fallback;
    ScratchUserStore m_store;
};

void TestOAuthMailing::initTestCase()
{
    if (const QString why = TestPostfix::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (const QString why = TestDovecot::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    qRegisterMetaType<SignInResult>();
    // No keychain: the refresh token stays in Quorvel.INI, as it would then.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
}

void TestOAuthMailing::init()
{
    m_settings.reset();
    m_fallback.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_settings.emplace(m_dir->path());
    m_fallback.emplace(m_dir->filePath(QStringLiteral("Versand")));
    m_store.Renew();
}

void TestOAuthMailing::cleanup()
{
    m_fallback.reset();
    m_settings.reset();
}

void TestOAuthMailing::Prepare(FakeRunWindow& window, const TestPostfix& postfix,
                               const SignedInAccount& account, const QStringList& addresses)
{
    window.inputs.account.senderName = QStringLiteral("Versand");
    window.inputs.account.senderAddress = kSender;
    window.inputs.subject = QStringLiteral("Neuigkeiten");
    window.inputs.text = QStringLiteral("Hallo,\r\n\r\ndie Neuigkeiten.\r\n");
    window.inputs.account.server = postfix.serverText();
    // What the login field holds does not count once the account is signed in.
    window.inputs.account.login = QStringLiteral("jemand-anders");
    window.inputs.account.password = QStringLiteral("kein-passwort");
    window.inputs.account.signedIn = account;
    window.addressFile = m_dir->filePath(QStringLiteral("kunden.txt"));
    QFile list(window.addressFile);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write((addresses.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

void TestOAuthMailing::mailingSignsInWithToken_data()
{
    QTest::addColumn<QString>("mechanism");
    QTest::newRow("XOAUTH2") << QStringLiteral("xoauth2");
    QTest::newRow("OAUTHBEARER") << QStringLiteral("oauthbearer");
}

// A mailing logs in with the token by the mechanism the server offers, and its
// messages arrive; neither the token nor the password field goes anywhere.
void TestOAuthMailing::mailingSignsInWithToken()
{
    QFETCH(QString, mechanism);
    TokenStack stack({}, {mechanism});
    QVERIFY2(stack.Error().isEmpty(), qPrintable(stack.Error()));
    QVERIFY(WriteProvidersFile(stack.issuer));
    const SignedInAccount account = SignInAndKeep();
    QCOMPARE(account.mailbox, kSender);

    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    const QStringList addresses = Addresses(3);
    Prepare(window, *stack.postfix, account, addresses);
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 60000));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 3 gesendet.")),
             qPrintable(window.statuses.last() + u'\n' + stack.postfix->logText()));
    QVERIFY(stack.postfix->waitForMessages(3));
    QCOMPARE(Delivered(*stack.postfix), Once(addresses));
    const TestPostfix::Events events = stack.postfix->events();
    QCOMPARE(events.saslMethods, QStringList(3, mechanism.toUpper()));
    QCOMPARE(events.authFailures, 0);
    QVERIFY(stack.issuer.events().activeIntrospections >= 1);
    QCOMPARE(stack.issuer.events().signIns, 1);
}

void TestOAuthMailing::refusedTokenGoesThroughDialogue_data()
{
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<bool>("expired"); // else one the issuer never gave
    QTest::newRow("XOAUTH2, a forged token") << QStringLiteral("xoauth2") << false;
    QTest::newRow("XOAUTH2, an expired token") << QStringLiteral("xoauth2") << true;
    QTest::newRow("OAUTHBEARER, a forged token") << QStringLiteral("oauthbearer") << false;
    QTest::newRow("OAUTHBEARER, an expired token") << QStringLiteral("oauthbearer") << true;
}

// Postfix refuses a bad token the way the providers do: 334 with the error in JSON,
// the program's answer, 535. The message is not sent, the result says the token was
// refused, and the token shows nowhere.
void TestOAuthMailing::refusedTokenGoesThroughDialogue()
{
    QFETCH(QString, mechanism);
    QFETCH(bool, expired);
    TokenStack stack({.lifetimeSeconds = 1}, {mechanism});
    QVERIFY2(stack.Error().isEmpty(), qPrintable(stack.Error()));
    QString token = QStringLiteral("at-forged-0123456789");
    if (expired) {
        QVERIFY(WriteProvidersFile(stack.issuer));
        const SignedInAccount account = SignInAndKeep();
        QVERIFY(!account.IsEmpty());
        TokenStore store;
        QString refreshToken;
        store.Load(account, [&refreshToken](const StoredToken& kept) { refreshToken = kept.refreshToken; });
        QVERIFY(QTest::qWaitFor([&refreshToken] { return !refreshToken.isEmpty(); }, 10000));
        // The issuer's own token, once its second is over.
        AccessToken source(*ProviderForServer(LoadProviders(), QStringLiteral("127.0.0.1")), refreshToken);
        std::optional<AccessTokenAnswer> answer;
        source.Get([&answer](const AccessTokenAnswer& given) { answer = given; });
        QVERIFY(QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000));
        QCOMPARE(answer->status, AccessTokenAnswer::Status::Valid);
        token = answer->token;
        QTest::qWait(2500);
    }

    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    SmtpSession session;
    MessageInputs message{.account = {.senderAddress = kSender,
                                      .server = stack.postfix->serverText(),
                                      .signedIn = {.provider = kProvider, .mailbox = kSender},
                                      .accessToken = token},
                          .subject = QStringLiteral("Test"),
                          .text = QStringLiteral("Test\r\n")};
    std::optional<MailAttempt> attempt;
    SendOneMail({.message = message, .recipientAddress = QStringLiteral("leser1@example.org")}, session,
                [&attempt](const MailAttempt& done) { attempt = done; });
    QVERIFY(QTest::qWaitFor([&attempt] { return attempt.has_value(); }, 30000));

    const SubmissionResult& result = attempt->result;
    const QString dialogue = result.dialogue.join(u'\n');
    QCOMPARE(result.outcome, SubmissionOutcome::Refused);
    QCOMPARE(result.stage, SmtpStage::Login);
    QVERIFY(result.tokenRefused);
    QVERIFY2(result.replyText.startsWith(QStringLiteral("535")), qPrintable(dialogue));
    QVERIFY2(dialogue.contains(QStringLiteral("AUTH %1 ****").arg(mechanism.toUpper())),
             qPrintable(dialogue));
    QVERIFY2(dialogue.contains(QStringLiteral("334 ")), qPrintable(dialogue));
    QVERIFY2(dialogue.contains(QStringLiteral("\"status\"")), qPrintable(dialogue));
    QVERIFY2(!dialogue.contains(token) && !attempt->log.contains(token), qPrintable(attempt->log));
    QCOMPARE(stack.postfix->messages().size(), 0);
    QVERIFY(stack.postfix->waitForSessions(1));
    QCOMPARE(stack.postfix->events().authFailures, 1);
}

// The server refuses a token that had time left: the run renews it and the message
// goes again over a new connection, without a row of its own and without a report.
void TestOAuthMailing::refusedTokenIsRenewedOnce()
{
    TokenStack stack({});
    QVERIFY2(stack.Error().isEmpty(), qPrintable(stack.Error()));
    QVERIFY(WriteProvidersFile(stack.issuer));
    const SignedInAccount account = SignInAndKeep();
    QVERIFY(!account.IsEmpty());

    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    const QStringList addresses = Addresses(2);
    Prepare(window, *stack.postfix, account, addresses);
    stack.issuer.refuseNextToken();
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 60000));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 2 gesendet.")),
             qPrintable(window.statuses.last()));
    QVERIFY(window.boxes.isEmpty());
    QVERIFY(stack.postfix->waitForMessages(2));
    QCOMPARE(Delivered(*stack.postfix), Once(addresses));
    QCOMPARE(stack.postfix->events().authFailures, 1);
    QCOMPARE(stack.issuer.events().refreshes, 2); // the run's first token, and the renewal
    QVERIFY(stack.postfix->waitForSessions(2));
    QCOMPARE(stack.postfix->events().connections, 2);
}

// Tokens that last 2 seconds, a mailing several times as long ("ungebremst"): it never
// stops, renews its token on its own, and every address gets its message once.
void TestOAuthMailing::longMailingRenewsToken()
{
    TokenStack stack({.lifetimeSeconds = 2});
    QVERIFY2(stack.Error().isEmpty(), qPrintable(stack.Error()));
    QVERIFY(WriteProvidersFile(stack.issuer));
    const SignedInAccount account = SignInAndKeep();
    QVERIFY(!account.IsEmpty());

    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    window.throughput = QStringLiteral("ungebremst");
    const QStringList addresses = Addresses(60);
    Prepare(window, *stack.postfix, account, addresses);
    MailingRun run(window);
    QElapsedTimer clock;
    clock.start();
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 150000));
    const double lifetimes = double(clock.elapsed()) / 2000.0;
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 60 gesendet.")),
             qPrintable(window.statuses.last()));
    QVERIFY(window.boxes.isEmpty());
    QVERIFY(stack.postfix->waitForMessages(60));
    QCOMPARE(Delivered(*stack.postfix), Once(addresses));
    const TokenIssuer::Events events = stack.issuer.events();
    QCOMPARE(events.signIns, 1);
    QCOMPARE(events.refusedRefreshes, 0);
    // A token is renewed when a quarter of its life is left: after each 1.5 s of the
    // run, with the run's first token one more.
    QVERIFY2(lifetimes >= 2.5, "the mailing must last several lifetimes of a token");
    QVERIFY2(events.refreshes >= int(lifetimes) && events.refreshes <= int(lifetimes / 0.75) + 2,
             qPrintable(QStringLiteral("%1 renewals in %2 lifetimes").arg(events.refreshes).arg(lifetimes)));
    qInfo("renewals of the access token during the mailing: %d in %.1f lifetimes of a token",
          events.refreshes, lifetimes);
    QCOMPARE(stack.postfix->events().authFailures, 0);
}

// The provider revokes the sign-in in the middle of a run: the run pauses with a
// box that asks to sign in again and leaves the record to go on with; after a new
// sign-in "Mailing starten" sends to exactly the addresses still open.
void TestOAuthMailing::revokedSignInPausesRun()
{
    TokenStack stack({.lifetimeSeconds = 4});
    QVERIFY2(stack.Error().isEmpty(), qPrintable(stack.Error()));
    QVERIFY(WriteProvidersFile(stack.issuer));
    const SignedInAccount account = SignInAndKeep();
    QVERIFY(!account.IsEmpty());

    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    window.throughput = QStringLiteral("60 Emails/min");
    const QStringList addresses = Addresses(12);
    Prepare(window, *stack.postfix, account, addresses);
    MailingRun run(window);
    // Once a message has gone, the admin revokes the sign-in.
    QTimer revoke;
    QObject::connect(&revoke, &QTimer::timeout, [&] {
        if (stack.postfix->messages().size() >= 1) {
            stack.issuer.setRevoked(true);
            revoke.stop();
        }
    });
    revoke.start(50);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 60000));
    QCOMPARE(window.signInOffers, 1);
    const QString box = window.boxes.last().text;
    QVERIFY2(box.contains(QStringLiteral("„Mailing starten“")) &&
                 box.contains(QStringLiteral("Jetzt anmelden?")),
             qPrintable(box));
    QVERIFY2(window.statuses.last().startsWith(
                 QStringLiteral("Versand angehalten: Die Anmeldung beim Anbieter gilt nicht mehr.")),
             qPrintable(window.statuses.last()));
    const int sentBefore = int(stack.postfix->messages().size());
    QVERIFY2(sentBefore >= 1 && sentBefore < addresses.size(), qPrintable(QString::number(sentBefore)));

    // The user signs in anew and starts again, going on with the record.
    stack.issuer.setRevoked(false);
    QVERIFY(!SignInAndKeep().IsEmpty());
    window.throughput = QStringLiteral("ungebremst");
    window.answers = {RunWindow::Answer::Yes};
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 60000));
    QVERIFY2(window.statuses.last().startsWith(
                 QStringLiteral("Fertig: %1 gesendet.").arg(addresses.size() - sentBefore)),
             qPrintable(window.statuses.last()));
    QVERIFY(stack.postfix->waitForMessages(int(addresses.size())));
    QCOMPARE(Delivered(*stack.postfix), Once(addresses));
    QCOMPARE(stack.issuer.events().signIns, 2);
}

// The provider's token service is down for a while when the token runs out: the run
// waits for it, says so, and goes on without the user once it answers again.
void TestOAuthMailing::unreachableProviderIsWaitedFor()
{
    const MailingRun::TokenRetryOverride retry(std::chrono::milliseconds(1000));
    TokenStack stack({.lifetimeSeconds = 2});
    QVERIFY2(stack.Error().isEmpty(), qPrintable(stack.Error()));
    QVERIFY(WriteProvidersFile(stack.issuer));
    const SignedInAccount account = SignInAndKeep();
    QVERIFY(!account.IsEmpty());

    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    FakeRunWindow window;
    window.throughput = QStringLiteral("60 Emails/min");
    const QStringList addresses = Addresses(8);
    Prepare(window, *stack.postfix, account, addresses);
    MailingRun run(window);
    QTimer outage;
    outage.setSingleShot(true);
    QObject::connect(&outage, &QTimer::timeout, [&stack] { stack.issuer.setDown(false); });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (stack.postfix->messages().size() >= 1) {
            stack.issuer.setDown(true);
            outage.start(5000);
            watch.stop();
        }
    });
    watch.start(50);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 90000));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 8 gesendet.")),
             qPrintable(window.statuses.last()));
    QVERIFY(window.boxes.isEmpty());
    QVERIFY(stack.issuer.events().unavailable >= 1);
    const QStringList waited = window.statuses.filter(QStringLiteral("Warten auf den Anmeldedienst bis "));
    QVERIFY2(!waited.isEmpty(), qPrintable(window.statuses.join(u'\n')));
    QVERIFY(stack.postfix->waitForMessages(8));
    QCOMPARE(Delivered(*stack.postfix), Once(addresses));
}

QUORVEL_TEST_MAIN(TestOAuthMailing)
#include "test_oauthmailing.moc"
