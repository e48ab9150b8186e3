// The listener on 127.0.0.1 that the browser comes back to after a sign-in: forged
// redirects, a second one, other paths and bytes that are no HTTP change nothing
// and get an error page or no answer; a local program that floods it with
// connections and an endless request line is held to a few KB and a handful of
// connections, and the browser's own redirect still signs in.

#include "peakmemory.h"
#include "pythonscript.h"
#include "signin/loopbacklistener.h"
#include "signin/signin.h"
#include "signinwaits.h"
#include "testbrowser.h"
#include "testmain.h"
#include "tokenissuer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using SignInStatus = SignInResult::Status;

namespace {

// A sign-in under way: its issuer, the browser that opened its page and keeps the
// redirect back to itself, and that redirect.
struct PendingSignIn
{
    TokenIssuer issuer;
    TestBrowser browser{TestBrowser::Mode::Keep};
    const SignIn::BrowserOverride seam{browser.opener()};
    SignIn signIn;
    QSignalSpy finished{&signIn, &SignIn::Finished};
    QUrl back;

    // Whether the sign-in got as far as the browser's redirect.
    bool Start()
    {
        if (!issuer.isRunning())
            return false;
        signIn.Start(issuer.provider(), QString());
        if (!QTest::qWaitFor([this] { return !browser.opened().isEmpty(); }, 10000))
            return false;
        back = browser.redirectOf(browser.opened().first());
        return true;
    }
};

} // namespace

class TestSignInListener : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void forgedRedirectsAreIgnored();
    void listenerBoundedUnderFlood();
};

void TestSignInListener::initTestCase()
{
    qRegisterMetaType<SignInResult>();
}

void TestSignInListener::forgedRedirectsAreIgnored()
{
    PendingSignIn pending;
    QVERIFY2(pending.Start(), qPrintable(pending.issuer.errorString()));
    auto& [issuer, browser, seam, signIn, finished, back] = pending;
    QVERIFY(!QueryValue(back, QStringLiteral("code")).isEmpty());

    // Another page's redirect, with a state of its own: a code, an error, no state at
    // all, and the right state twice. Each gets the error page, not the one that says
    // the answer has arrived.
    QUrl forged = back;
    QUrlQuery query(back);
    query.removeQueryItem(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("fremd"));
    forged.setQuery(query);
    QCOMPARE(browser.statusOf(forged), 400);
    forged.setQuery(QStringLiteral("error=access_denied&state=fremd"));
    QCOMPARE(browser.statusOf(forged), 400);
    forged.setQuery(QStringLiteral("code=abc"));
    QCOMPARE(browser.statusOf(forged), 400);
    forged.setQuery(back.query() + QStringLiteral("&state=") + QueryValue(back, QStringLiteral("state")));
    QCOMPARE(browser.statusOf(forged), 400);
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
    QVERIFY2(result.status == SignInStatus::SignedIn, qPrintable(result.message));
    QCOMPARE(browser.statusOf(back), 0);
    QCOMPARE(issuer.events().signIns, 1);
}

// A local program that opens 200 connections to the listener and sends a request
// line without end: the listener holds a handful of them and a few KB of the line,
// and the browser's redirect still gets through.
void TestSignInListener::listenerBoundedUnderFlood()
{
    PendingSignIn pending;
    QVERIFY2(pending.Start(), qPrintable(pending.issuer.errorString()));
    auto& [issuer, browser, seam, signIn, finished, back] = pending;
    QVERIFY(back.isValid());

    QVERIFY(ResetPeakMemory());
    const long before = ProcStatusKb("VmHWM");
    constexpr qint64 kFlood = 64 * 1024 * 1024;
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {SupportFile(QStringLiteral("listener_flood.py")), QStringLiteral("--port"),
                  QString::number(back.port()), QStringLiteral("--idle"), QStringLiteral("200"),
                  QStringLiteral("--flood"), QString::number(kFlood)});
    QVERIFY(QTest::qWaitFor([&] { return client.canReadLine(); }, 60000));
    const QString report = QString::fromLatin1(client.readLine()).trimmed();
    static const QRegularExpression shape(QStringLiteral(R"(^FLOODED (\d+) OPEN (\d+)$)"));
    const QRegularExpressionMatch match = shape.match(report);
    QVERIFY2(match.hasMatch(), qPrintable(report));
    // Ended after a few KB; what went out beyond them is what the system buffers.
    QVERIFY2(match.captured(1).toLongLong() < kFlood / 2, qPrintable(report));
    QVERIFY2(match.captured(2).toInt() <= LoopbackListener::kMaxConnections, qPrintable(report));

    QCOMPARE(browser.statusOf(back), 200);
    const SignInResult result = WaitForResult(finished);
    QVERIFY2(result.status == SignInStatus::SignedIn, qPrintable(result.message));
    const long rise = ProcStatusKb("VmHWM") - before;
    QVERIFY2(rise < 20 * 1024, qPrintable(QStringLiteral("peak memory rose by %1 KiB").arg(rise)));
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(10000));
}

QUORVEL_TEST_MAIN(TestSignInListener)
#include "test_signinlistener.moc"
