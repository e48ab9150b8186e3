// One source of access tokens per signed-in account: the window and a run renew
// through it by turns, with a provider that rotates its refresh tokens.

#include "app/form1.h"
#include "app/signinslot.h"
#include "desktoprecorder.h"
#include "fakerunwindow.h"
#include "mainwindowparts.h"
#include "recordingmail.h"
#include "settings/settingsstore.h"
#include "signin/accesstoken.h"
#include "signin/tokenstore.h"
#include "signinwaits.h"
#include "testmain.h"
#include "tokenissuer.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestTokenSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowAndRunShareRotatingToken();
};

void TestTokenSource::initTestCase()
{
    qRegisterMetaType<SignInResult>();
    // No keychain: a refresh token that is kept goes to Quorvel.INI, where a test can see it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
}

// The window (its mailbox check) and a run of the same account renew by turns with a
// provider that takes each refresh token once and hands out a new one with every
// renewal: they share one source, so that no renewal is refused and the token kept
// is the one that is good now.
void TestTokenSource::windowAndRunShareRotatingToken()
{
    QTemporaryDir dir;
    const SettingsFolderOverride folder(dir.path());
    TokenIssuer issuer({.lifetimeSeconds = 1, .rotate = true});
    QVERIFY2(issuer.isRunning(), qPrintable(issuer.errorString()));
    QVERIFY(issuer.writeProvidersFile());
    DesktopRecorder desktop;
    Form1 form;
    form.show();
    SrvPropTB(form, SrvProp::Server)->setText(QStringLiteral("127.0.0.1:2525"));
    QVERIFY(SignInThroughWindow(form));
    auto* slot = form.findChild<SignInSlot*>();
    QVERIFY(slot);

    RecordingMail mail;
    FakeRunWindow window;
    window.inputs = form.ReadMessageInputs();
    window.inputs.account.senderAddress = QStringLiteral("anna@example.org");
    QVERIFY(!window.inputs.account.signedIn.IsEmpty());
    MailingRun run(window);
    for (int round = 1; round <= 2; ++round) {
        QTest::qWait(1100);
        const AccessTokenAnswer answer = WaitForToken([&](auto done) { slot->GetAccessToken(done); });
        QVERIFY2(answer.status == AccessTokenAnswer::Status::Valid, qPrintable(answer.message));
        QTest::qWait(1100);
        run.StartRun(RunMode::TestMailing);
        QVERIFY(DriveToEnd(run, 20000));
        QCOMPARE(window.signInOffers, 0);
        QCOMPARE(mail.Recipients().size(), round);
    }
    const TokenIssuer::Events events = issuer.events();
    QCOMPARE(events.refusedRefreshes, 0);
    QCOMPARE(events.refreshes, 4);

    // What Quorvel.INI keeps is the newest refresh token, the only one still good.
    TokenStore store;
    std::optional<StoredToken> stored;
    QVERIFY(QTest::qWaitFor(
        [&] {
            store.Load(window.inputs.account.signedIn,
                       [&stored](const StoredToken& given) { stored = given; });
            return QTest::qWaitFor([&] { return stored.has_value(); }, 10000) &&
                   !stored->refreshToken.isEmpty();
        },
        10000));
    AccessToken kept(issuer.provider(), stored->refreshToken);
    const AccessTokenAnswer renewed = WaitForToken([&](auto done) { kept.Get(done); });
    QVERIFY2(renewed.status == AccessTokenAnswer::Status::Valid, qPrintable(renewed.message));
    QCOMPARE(issuer.events().refusedRefreshes, 0);
}

QUORVEL_TEST_MAIN(TestTokenSource)
#include "test_tokensource.moc"
