// A password login that the provider refuses because it takes no passwords there
// any more, as Microsoft 365 and Google answer it, through a test mailing of the
// real run against a scripted server: the user is told so in plain German, with the
// provider's name and the way on, the sign-in in the browser, never just that the
// login failed. A refusal that means a wrong password stays an ordinary report; a
// refused token goes through the whole dialogue.

#include "fakerunwindow.h"
#include "mailing/mailcomponent.h"
#include "mailing/runcontrol.h"
#include "scratchuserstore.h"
#include "scriptedserver.h"
#include "settings/settingsstore.h"
#include "signin/providers.h"
#include "smtp/session.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

const QString kGreeting = QStringLiteral("send 220 scripted.example ESMTP\\r\\n");
const QString kEhlo = QStringLiteral("expect EHLO");

QString Ehlo(const QString& auth)
{
    return QStringLiteral("send 250-scripted.example\\r\\n250-ENHANCEDSTATUSCODES\\r\\n250 %1\\r\\n")
        .arg(auth);
}

} // namespace

class TestPasswordsOff : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void refusedTokenDialogue();

private:
    std::optional<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_settings;
    ScratchUserStore m_store;
};

void TestPasswordsOff::init()
{
    m_settings.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_settings.emplace(m_dir->path());
    m_store.Renew();
}

void TestPasswordsOff::cleanup()
{
    m_settings.reset();
}

void TestPasswordsOff::refusals_data()
{
    QTest::addColumn<QStringList>("exchange"); // after the greeting and EHLO
    QTest::addColumn<QString>("auth");         // the EHLO line of the mechanisms
    QTest::addColumn<QString>("providerHere"); // the row that names this server, if any
    QTest::addColumn<QStringList>("told");     // what the box says, every part of it
    QTest::addColumn<bool>("passwordsOff");    // else an ordinary refusal
    const QStringList quit{QStringLiteral("expect QUIT"), QStringLiteral("wait-close")};
    const QString plain = QStringLiteral("AUTH PLAIN LOGIN");
    const QString tellsWhere =
        QStringLiteral("Für die Anmeldung im Browser bitte als Server \u201E%1\u201C eintragen");
    // clang-format off
    QTest::newRow("Microsoft 365: 550 5.7.30")
        << QStringList{"expect AUTH PLAIN", "send 550 5.7.30 Basic authentication is not supported for Client Submission.\\r\\n"} + quit
        << plain << ""
        << QStringList{"\u201EMicrosoft 365\u201C nimmt für den Versand keine Anmeldung mit Passwort mehr an.", tellsWhere.arg("smtp.office365.com"), "550 5.7.30 Basic authentication"} << true;
    QTest::newRow("Microsoft 365: 535 5.7.139, the server named in Quorvel-Anbieter.ini")
        << QStringList{"expect AUTH PLAIN", "send 535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.\\r\\n"} + quit
        << plain << "Microsoft 365"
        << QStringList{"\u201EMicrosoft 365\u201C hat die Anmeldung mit Passwort für den Versand abgeschaltet.", "mit \u201EAnmelden …\u201C im Feld des Passworts", "Jetzt anmelden?"} << true;
    QTest::newRow("Google: 534-5.7.9, two lines")
        << QStringList{"expect AUTH PLAIN", "send 534-5.7.9 Application-specific password required. For more information, go to\\r\\n534 5.7.9  https://support.google.com/mail/?p=InvalidSecondFactor\\r\\n"} + quit
        << plain << ""
        << QStringList{"\u201EGoogle\u201C nimmt hier kein gewöhnliches Passwort an, nur ein App-Passwort oder die Anmeldung im Browser.", tellsWhere.arg("smtp.gmail.com")} << true;
    QTest::newRow("Google: 535-5.7.8 at Google")
        << QStringList{"expect AUTH PLAIN", "send 535-5.7.8 Username and Password not accepted. For more information, go to\\r\\n535 5.7.8  https://support.google.com/mail/?p=BadCredentials\\r\\n"} + quit
        << plain << ""
        << QStringList{"\u201EGoogle\u201C hat Anmeldename und Passwort nicht angenommen: Von Programmen wie diesem nimmt \u201EGoogle\u201C nur ein App-Passwort oder die Anmeldung im Browser an."} << true;
    QTest::newRow("535 5.7.8 elsewhere: a wrong password, reported as it is")
        << QStringList{"expect AUTH PLAIN", "send 535 5.7.8 Error: authentication failed: authentication failure\\r\\n"} + quit
        << plain << ""
        << QStringList{"535 5.7.8 Error: authentication failed"} << false;
    QTest::newRow("EHLO offers only XOAUTH2 and OAUTHBEARER")
        << QStringList{"expect QUIT", "send 221 2.0.0 Bye\\r\\n", "wait-close"}
        << "AUTH XOAUTH2 OAUTHBEARER" << ""
        << QStringList{"Der Server \u201E127.0.0.1\u201C nimmt keine Anmeldung mit Passwort an, nur die Anmeldung beim Anbieter im Browser (OAuth).", "Quorvel-Anbieter.ini"} << true;
    QTest::newRow("EHLO offers only XOAUTH2, a provider's server")
        << QStringList{"expect QUIT", "send 221 2.0.0 Bye\\r\\n", "wait-close"}
        << "AUTH XOAUTH2" << "Google"
        << QStringList{"\u201EGoogle\u201C nimmt für den Versand keine Anmeldung mit Passwort an, nur die Anmeldung im Browser.", "Jetzt anmelden?"} << true;
    // clang-format on
}

void TestPasswordsOff::refusals()
{
    QFETCH(QStringList, exchange);
    QFETCH(QString, auth);
    QFETCH(QString, providerHere);
    QFETCH(QStringList, told);
    QFETCH(bool, passwordsOff);
    if (!providerHere.isEmpty()) {
        QFile file(ProvidersFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[%1]\r\nServer=127.0.0.1\r\n").arg(providerHere).toUtf8());
    }
    ScriptedSmtpServer server(QStringList{kGreeting, kEhlo, Ehlo(auth)} + exchange);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));

    FakeRunWindow window;
    window.inputs.account = {.senderAddress = QStringLiteral("anna@example.org"),
                             .server = server.serverText(),
                             .login = QStringLiteral("anna@example.org"),
                             .password = QStringLiteral("geheim")};
    window.inputs.subject = QStringLiteral("Test");
    window.inputs.text = QStringLiteral("Test\r\n");
    window.addressFile = m_dir->filePath(QStringLiteral("kunden.txt"));
    QFile list(window.addressFile);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("leser@example.org\r\n");
    list.close();
    MailingRun run(window);
    run.StartRun(RunMode::TestMailing);
    QVERIFY(WaitForRunEnd(run, 30000));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));

    QCOMPARE(window.boxes.size(), 1);
    const QString box = window.boxes.first().text;
    for (const QString& part : told)
        QVERIFY2(box.contains(part), qPrintable(box + u'\n' + part));
    QVERIFY2(!box.contains(QStringLiteral("Anmeldung fehlgeschlagen")), qPrintable(box));
    QVERIFY2(!box.contains(QStringLiteral("geheim")), qPrintable(box));
    // Only a refusal that means it speaks of the sign-in.
    QCOMPARE(box.contains(QStringLiteral("im Browser")), passwordsOff);
    QCOMPARE(window.signInOffers, providerHere.isEmpty() ? 0 : 1);
}

// A refused token goes the whole way: the server's 334 with the error in JSON, the
// program's empty line, the server's 535. What the report tells is that the token
// was refused, and the token is nowhere in it.
void TestPasswordsOff::refusedTokenDialogue()
{
    const QString token = QStringLiteral("ya29.geheimes-token");
    // {"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"}
    const QString json = QStringLiteral(
        "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==");
    ScriptedSmtpServer server(
        {kGreeting, kEhlo, Ehlo(QStringLiteral("AUTH XOAUTH2 PLAIN")), QStringLiteral("expect AUTH XOAUTH2 "),
         QStringLiteral("send 334 %1\\r\\n").arg(json), QStringLiteral("expect "),
         QStringLiteral("send 535-5.7.8 Username and Password not accepted.\\r\\n535 5.7.8 "
                        "https://support.google.com/mail/?p=BadCredentials\\r\\n"),
         QStringLiteral("expect QUIT"), QStringLiteral("wait-close")});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    SmtpSession session;
    const MessageInputs message{.account = {.senderAddress = QStringLiteral("anna@example.org"),
                                            .server = server.serverText(),
                                            .signedIn = {.provider = QStringLiteral("Google"),
                                                         .mailbox = QStringLiteral("anna@example.org")},
                                            .accessToken = token},
                                .subject = QStringLiteral("Test"),
                                .text = QStringLiteral("Test\r\n")};
    std::optional<MailAttempt> attempt;
    SendOneMail({.message = message, .recipientAddress = QStringLiteral("leser@example.org")}, session,
                [&attempt](const MailAttempt& done) { attempt = done; });
    QVERIFY(QTest::qWaitFor([&attempt] { return attempt.has_value(); }, 20000));
    QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
    QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));
    QCOMPARE(server.received().value(2), QString()); // the empty line after the 334

    const SubmissionResult& result = attempt->result;
    QVERIFY(result.tokenRefused);
    QCOMPARE(result.stage, SmtpStage::Login);
    QCOMPARE(result.reason,
             QStringLiteral("Der Server hat die Anmeldung mit dem Zugangstoken des Anbieters abgelehnt."));
    QVERIFY2(result.dialogue.join(u'\n').contains(QStringLiteral("\"status\":\"401\"")),
             qPrintable(result.dialogue.join(u'\n')));
    QVERIFY2(!attempt->log.contains(token) && !result.dialogue.join(u'\n').contains(token),
             qPrintable(attempt->log));
}

QUORVEL_TEST_MAIN(TestPasswordsOff)
#include "test_passwordsoff.moc"
