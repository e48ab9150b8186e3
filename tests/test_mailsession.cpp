// One SMTP session for the messages of a run, against the real aiosmtpd server with
// STARTTLS and AUTH: what the server sees (connections, logins, QUIT, close), what
// each message's log shows, and what happens when the server ends a kept session.

#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/runcontrol.h"
#include "mailing/sendlog.h"
#include "recordfiles.h"
#include "scratchuserstore.h"
#include "smtp/session.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kLogin = QStringLiteral("versand");
const QString kPassword = QStringLiteral("Geh3im!Wort");

TestSmtpServer::Options ProviderLike()
{
    TestSmtpServer::Options options;
    options.security = TestSmtpServer::Security::StartTls;
    options.user = kLogin;
    options.password = kPassword;
    return options;
}

MessageInputs Inputs(const TestSmtpServer& server)
{
    MessageInputs message = PlainMessage(server);
    message.account.login = kLogin;
    message.account.password = kPassword;
    return message;
}

QString Recipient(int i)
{
    return QStringLiteral("leser%1@example.org").arg(i);
}

// The lines between "{" and the result line.
QStringList BlockLines(const QString& log)
{
    QStringList lines = log.split(QStringLiteral("\r\n"));
    return lines.mid(2, lines.size() - 4);
}

void VerifyNoSecret(const QString& log)
{
    const QByteArray pass = kPassword.toUtf8();
    const QByteArray user = kLogin.toUtf8();
    for (const QByteArray& secret :
         {pass, pass.toBase64(), (QByteArray(1, '\0') + user + '\0' + pass).toBase64()})
        QVERIFY2(!log.contains(QString::fromUtf8(secret)), qPrintable(log));
}

class RunWindowStub : public RunWindow
{
public:
    MessageInputs inputs;
    QString addressFile;
    QString pace;
    int reports = 0;
    MessageInputs ReadMessageInputs() const override { return inputs; }
    QString AddressFilePath() const override { return addressFile; }
    QString SelectedThroughputText() const override { return pace; }
    bool IgnoreErrors() const override { return false; }
    void SetInputsEnabled(bool) override {}
    void SetStatusText(const QString&) override {}
    void DrawProgress(float) override {}
    void Ask(const QString&, std::function<void(Answer)> answered) override { answered(Answer::Cancel); }
    void Tell(const QString&, Notice, std::function<void()> closed) override { closed(); }
    void ReportDelivery(const MailAttempt&, const QString&, std::function<void()> closed) override
    {
        ++reports;
        closed();
    }
    void OfferSignIn(const QString&, std::function<void()> closed) override { closed(); }
    void Beep() override {}
};

// How a setting differs for the second message from the first.
enum class Change { Server, Login, Password, TrustedCertificates };

} // namespace

class TestMailSession : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_store.Renew(); }
    // A run serves its steps one after the other; the steps are called here instead
    // of waiting for the pace's timer, which the run sets from the pace all the same.
    void runOpensSessionsByPace_data()
    {
        QTest::addColumn<QString>("pace");
        QTest::addColumn<int>("connections");
        // clang-format off
        QTest::newRow("ungebremst: one session for the run") << "ungebremst" << 1;
        QTest::newRow("60 a minute: one session for the run") << "60 Emails/min" << 1;
        QTest::newRow("2 a minute: a session for each message") << "2 Emails/min" << 4;
        QTest::newRow("1 a minute: a session for each message") << "1 Emails/min" << 4;
        // clang-format on
    }
    void runOpensSessionsByPace()
    {
        QFETCH(QString, pace);
        QFETCH(int, connections);
        TestSmtpServer server(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        QFile list(dir.filePath(QStringLiteral("adressen.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4; ++i)
            list.write((Recipient(i) + QStringLiteral("\r\n")).toUtf8());
        list.close();
        RunWindowStub window;
        window.inputs = Inputs(server);
        window.addressFile = list.fileName();
        window.pace = pace;
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        QVERIFY(DriveToEnd(run));

        QVERIFY(!run.IsRunning());
        QCOMPARE(window.reports, 0); // no delivery failed
        QCOMPARE(server.messages().size(), 4);
        QVERIFY(server.waitForAllClosed());
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.connections, connections);
        QCOMPARE(seen.authExchanges, connections);
        // Every session, the kept one too, ends with a QUIT.
        QCOMPARE(seen.quits, connections);
    }

    // An address of the list that does not fit an envelope is passed over with its
    // reason, and the run goes on with the next over the same session.
    void unfitAddressesArePassedOver()
    {
        TestSmtpServer server(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        const RecordFallbackFolderOverride fallback(dir.filePath(QStringLiteral("Versand")));
        QFile list(dir.filePath(QStringLiteral("adressen.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        const QString tooLong = QString(2000, u'x') + QStringLiteral("@example.org");
        for (const QString& entry : {Recipient(0), QStringLiteral("leser 1@example.org"), tooLong,
                                     QStringLiteral("leser3@example.org,bcc@example.net"), Recipient(4)})
            list.write((entry + QStringLiteral("\r\n")).toUtf8());
        list.close();
        RunWindowStub window;
        window.inputs = Inputs(server);
        window.addressFile = list.fileName();
        window.pace = QStringLiteral("ungebremst");
        MailingRun run(window);
        run.StartRun(RunMode::RealMailing);
        QVERIFY(DriveToEnd(run));
        QCOMPARE(window.reports, 3);
        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), 2);
        QCOMPARE(received[1].recipients, QStringList{Recipient(4)});
        QCOMPARE(server.events().connections, 1);
        const std::optional<FoundRecord> found = FindNewestRecord(list.fileName());
        QVERIFY(found);
        const QList<QStringList> rows = ReadRecordWithPython(found->path).Entries();
        QCOMPARE(rows.size(), 5);
        const QString skipped = QStringLiteral("übersprungen: ungültige Adresse");
        QCOMPARE(rows[0].value(1), QStringLiteral("gesendet"));
        QCOMPARE(rows[1].value(1), skipped);
        QVERIFY2(rows[1].value(2).contains(QStringLiteral("Leerzeichen")), qPrintable(rows[1].value(2)));
        QCOMPARE(rows[2].value(0), tooLong);
        QCOMPARE(rows[2].value(1), skipped);
        QVERIFY2(rows[2].value(2).contains(QStringLiteral("länger")), qPrintable(rows[2].value(2)));
        QCOMPARE(rows[3].value(1), skipped);
        QCOMPARE(rows[4].value(1), QStringLiteral("gesendet"));
    }

    void reusedSessionLogShowsItsOwnDialogue()
    {
        TestSmtpServer server(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        const MailAttempt firstAttempt = SendTo(Inputs(server), Recipient(1), &session);
        const MailAttempt secondAttempt = SendTo(Inputs(server), Recipient(2), &session);
        const QString& first = firstAttempt.log;
        const QString& second = secondAttempt.log;

        QVERIFY2(firstAttempt.result.Accepted(), qPrintable(first));
        QVERIFY2(secondAttempt.result.Accepted(), qPrintable(second));
        const QString firstShown = CleanSendLog(first);
        for (const QString& opening : {QStringLiteral("STARTTLS"), QStringLiteral("AUTH PLAIN ****")})
            QVERIFY2(firstShown.contains(opening), qPrintable(first));
        const QStringList lines = BlockLines(second);
        QCOMPARE(lines.value(0),
                 QStringLiteral("Die offene Verbindung zu smtp://127.0.0.1:%1 wird weiter benutzt.")
                     .arg(server.port()));
        QVERIFY2(lines.value(1).startsWith(QStringLiteral("MAIL FROM:<absender@example.org>")),
                 qPrintable(second));
        for (const QString& line : lines) {
            for (const QString& opening : {QStringLiteral("EHLO"), QStringLiteral("STARTTLS"),
                                           QStringLiteral("AUTH"), QStringLiteral("220 ")})
                QVERIFY2(!line.startsWith(opening), qPrintable(second));
        }
        QVERIFY(lines.contains(QStringLiteral("RCPT TO:<%1>").arg(Recipient(2))));
        QVERIFY(!second.contains(Recipient(1)));
        VerifyNoSecret(first);
        VerifyNoSecret(second);
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.connections, 1);
        QCOMPARE(seen.authExchanges, 1);
    }

    // Where the server offers PIPELINING, MAIL FROM, RCPT TO and DATA go out in one
    // write: a message costs two round trips, not four.
    void pipelinesWhereOffered()
    {
        TestSmtpServer::Options options = ProviderLike();
        options.pipelining = true;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        for (int i = 0; i < 3; ++i) {
            const MailAttempt attempt = SendTo(Inputs(server), Recipient(i), &session);
            QVERIFY2(attempt.result.Accepted(), qPrintable(attempt.log));
        }
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.pipelinedTransactions, 3);
        QCOMPARE(seen.connections, 1);
        QCOMPARE(seen.authExchanges, 1);
    }

    // Each further message finds the kept session dead before MAIL FROM was accepted;
    // it goes out once, over a new session, and the log shows both.
    void deadKeptSessionIsReplaced_data()
    {
        QTest::addColumn<TestSmtpServer::Fault>("fault");
        QTest::addColumn<double>("idleTimeout");
        QTest::addColumn<QString>("firstAttempt"); // a line of the failed first attempt
        const auto none = TestSmtpServer::Fault::None;
        // clang-format off
        QTest::newRow("closed while idle") << none << 1.0 << "Verbindung zu smtp://127.0.0.1:";
        QTest::newRow("421 to MAIL FROM") << TestSmtpServer::Fault::Reply421ToReusedMail << 0.0 << "421 4.4.2";
        QTest::newRow("closed at MAIL FROM") << TestSmtpServer::Fault::CloseAtReusedMail << 0.0 << "Der Server hat die offene Verbindung beendet";
        // clang-format on
    }
    void deadKeptSessionIsReplaced()
    {
        QFETCH(TestSmtpServer::Fault, fault);
        QFETCH(double, idleTimeout);
        QFETCH(QString, firstAttempt);
        TestSmtpServer::Options options = ProviderLike();
        options.fault = fault;
        options.idleTimeoutSeconds = idleTimeout;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        QList<MailAttempt> attempts;
        for (int i = 0; i < 3; ++i) {
            if (idleTimeout > 0) // the server drops the idle session
                QTRY_COMPARE_WITH_TIMEOUT(server.events().idleCloses, i, 5000);
            attempts << SendTo(Inputs(server), Recipient(i), &session);
        }

        for (const MailAttempt& attempt : attempts)
            QVERIFY2(attempt.result.Accepted(), qPrintable(attempt.log));
        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(received[i].recipients, QStringList{Recipient(i)});
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.connections, 3);
        QCOMPARE(seen.authExchanges, 3);
        const QString shown = CleanSendLog(attempts[1].log);
        QVERIFY2(shown.contains(firstAttempt), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("AUTH PLAIN ****")), qPrintable(shown));
        QCOMPARE(shown.count(QStringLiteral("DATA\r\n")), 1);
        VerifyNoSecret(attempts[1].log);
    }

    // A kept session that says nothing to MAIL FROM costs one reply limit, not two,
    // and the message goes over a new connection: nothing of it had gone out.
    void stalledKeptSessionIsReplacedInTime()
    {
        TestSmtpServer::Options options = ProviderLike();
        options.fault = TestSmtpServer::Fault::StallAtReusedMail;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        QVERIFY(SendTo(Inputs(server), Recipient(1), &session).result.Accepted());
        QElapsedTimer clock;
        clock.start();
        const MailAttempt second = SendTo(Inputs(server), Recipient(2), &session);
        // One second for each reply here; a hang would take the server's hour.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(second.result.Accepted(), qPrintable(second.log));
        QVERIFY2(CleanSendLog(second.log).contains(QStringLiteral("neue Verbindung")),
                 qPrintable(second.log));
        QCOMPARE(server.messages().size(), 2);
        QCOMPARE(server.events().connections, 2);
    }

    void sessionEndsAfterHundredMessages()
    {
        TestSmtpServer server(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        for (int i = 0; i < 101; ++i) {
            const MailAttempt attempt = SendTo(Inputs(server), Recipient(i), &session);
            QVERIFY2(attempt.result.Accepted(), qPrintable(attempt.log));
        }
        QCOMPARE(server.messages().size(), 101);
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.connections, 2);
        QCOMPARE(seen.quits, 1);
    }

    // Told a limit per connection, a session ends each connection after that many
    // messages. Each result says how many messages its connection carried before it,
    // and a message that went over a new connection because the server ended the kept
    // one at MAIL FROM ("421") after how many it did.
    void connectionCarriesNoMoreThanTold()
    {
        TestSmtpServer::Options options = ProviderLike();
        options.connectionLimit = 3;
        options.connectionLimitReply = QStringLiteral("421 4.7.0 Too many messages, closing connection");
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        QList<int> servedBefore;
        QList<std::optional<int>> endedAfter;
        for (int i = 0; i < 8; ++i) {
            if (i == 4)
                session.SetMessagesPerConnection(2);
            const MailAttempt attempt = SendTo(Inputs(server), Recipient(i), &session);
            QVERIFY2(attempt.result.Accepted(), qPrintable(attempt.log));
            servedBefore << attempt.result.servedBefore;
            endedAfter << attempt.result.endedAfter;
        }
        QCOMPARE(servedBefore, (QList<int>{0, 1, 2, 0, 1, 0, 1, 0}));
        QCOMPARE(endedAfter, (QList<std::optional<int>>{{}, {}, {}, 3, {}, {}, {}, {}}));
        QCOMPARE(server.messages().size(), 8);
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.connections, 4);
        QCOMPARE(seen.refusedMails, 1);
    }

    void sessionServesNoOtherSettings_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("needle");
        // clang-format off
        QTest::newRow("another server") << Change::Server << true << "AUTH PLAIN ****";
        QTest::newRow("another login") << Change::Login << false << "535";
        QTest::newRow("another password") << Change::Password << false << "535";
        QTest::newRow("other trusted certificates") << Change::TrustedCertificates << false << "Zertifikat";
        // clang-format on
    }
    void sessionServesNoOtherSettings()
    {
        QFETCH(Change, change);
        QFETCH(bool, delivered);
        QFETCH(QString, needle);
        TestSmtpServer server(ProviderLike());
        TestSmtpServer other(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY2(other.isRunning(), qPrintable(other.errorString()));
        SmtpSession session;
        QVERIFY(SendTo(Inputs(server), Recipient(1), &session).result.Accepted());

        MessageInputs changed = Inputs(server);
        std::optional<ServerConnection::TrustedCaFileOverride> systemCertificates;
        switch (change) {
        case Change::Server:
            changed.account.server = other.serverText();
            break;
        case Change::Login:
            changed.account.login = QStringLiteral("jemand");
            break;
        case Change::Password:
            changed.account.password = QStringLiteral("falsch-falsch");
            break;
        case Change::TrustedCertificates:
            systemCertificates.emplace(QString());
            break;
        }
        const MailAttempt attempt = SendTo(changed, Recipient(2), &session);
        const QString& log = attempt.log;

        QVERIFY2(attempt.result.Accepted() == delivered, qPrintable(log));
        QVERIFY2(CleanSendLog(log).contains(needle), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("wird weiter benutzt")));
        QCOMPARE(server.messages().size(), 1);
        QCOMPARE(other.messages().size(), change == Change::Server ? 1 : 0);
        // The first session ended before the other settings were tried.
        QVERIFY(server.events().quits >= 1);
    }

    void sessionEnds_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::addColumn<int>("quits");
        // clang-format off
        QTest::newRow("run ends: QUIT") << false << 1;
        QTest::newRow("program ends: closed without waiting") << true << 0;
        // clang-format on
    }
    void sessionEnds()
    {
        QFETCH(bool, programEnds);
        QFETCH(int, quits);
        TestSmtpServer server(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        QVERIFY(SendTo(Inputs(server), Recipient(1), &session).result.Accepted());
        QCOMPARE(server.events().closes, 0);
        if (programEnds)
            session.Abort();
        else
            session.Close();
        QTRY_COMPARE(server.events().closes, 1);
        const TestSmtpServer::Events seen = server.events();
        QCOMPARE(seen.connections, 1);
        QCOMPARE(seen.quits, quits);
    }

    // A session of its own for each message, as "&Test" has: nothing is kept.
    void noSessionKeptOutsideRun()
    {
        TestSmtpServer server(ProviderLike());
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(SendTo(Inputs(server), Recipient(1)).result.Accepted());
        QVERIFY(SendTo(Inputs(server), Recipient(2)).result.Accepted());
        QVERIFY(server.waitForAllClosed());
        QCOMPARE(server.events().connections, 2);
        QCOMPARE(server.events().quits, 2);
    }

private:
    ServerConnection::TimeoutsOverride m_shortTimeouts{{2000, 1000}};
    ServerConnection::TrustedCaFileOverride m_trustTestServers{TestSmtpServer::caFile()};
    ScratchUserStore m_store;
};

QUORVEL_TEST_MAIN(TestMailSession)
#include "test_mailsession.moc"
