// The mail component against a real SMTP server on 127.0.0.1, and SendOneMail's
// way of driving it. Received mail is read back with Python's email package.

#include "mailing/mailcomponent.h"
#include "mailing/mailmessage.h"
#include "mailing/sendlog.h"
#include "mailing/smtpserveraddress.h"
#include "smtpserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

const QString kPassword = QStringLiteral("Geh3im!Wort");
const QString kLogin = QStringLiteral("versand");

// Stands in for the component and writes down every call.
class RecordingComponent : public MailComponent
{
public:
    RecordingComponent(QStringList& calls, int& alive, bool throwOnSend)
        : m_calls(calls), m_alive(alive), m_throwOnSend(throwOnSend)
    {
        ++m_alive;
    }
    ~RecordingComponent() override { --m_alive; }
    void silent(bool value) override { m_calls << QStringLiteral("silent=%1").arg(value); }
    void Logging(bool value) override { m_calls << QStringLiteral("Logging=%1").arg(value); }
    void FromName(const QString& v) override { m_calls << "FromName=" + v; }
    void From(const QString& v) override { m_calls << "From=" + v; }
    void AddRecipient(const QString& a, const QString& n) override
    {
        m_calls << "AddRecipient=" + a + "|" + n;
    }
    void Subject(const QString& v) override { m_calls << "Subject=" + v; }
    void body(const QString& v) override { m_calls << "body=" + v; }
    void MailServerUserName(const QString& v) override { m_calls << "MailServerUserName=" + v; }
    void MailServerPassWord(const QString& v) override { m_calls << "MailServerPassWord=" + v; }
    void AddAttachment(const QString& v) override { m_calls << "AddAttachment=" + v; }
    void Send(const QString& v) override
    {
        m_calls << "Send=" + v;
        if (m_throwOnSend)
            throw std::runtime_error("kaputt");
    }
    QString Log() const override
    {
        m_calls << QStringLiteral("Log");
        return QStringLiteral("log");
    }

private:
    QStringList& m_calls;
    int& m_alive;
    bool m_throwOnSend;
};

struct FactoryGuard
{
    explicit FactoryGuard(MailComponentFactory factory)
        : previous(SetMailComponentFactory(kMailProgId, std::move(factory)))
    {
    }
    ~FactoryGuard() { SetMailComponentFactory(kMailProgId, previous); }
    MailComponentFactory previous;
};

QStringList LogLines(const QString& log)
{
    return log.split(QStringLiteral("\r\n"));
}

// Nothing that would give the password away: itself or the base64 that AUTH sends.
void VerifyNoSecret(const QString& log)
{
    const QByteArray pass = kPassword.toUtf8();
    const QByteArray user = kLogin.toUtf8();
    const QList<QByteArray> forbidden{pass, pass.toBase64(),
                                      (QByteArray(1, '\0') + user + '\0' + pass).toBase64(),
                                      (user + '\0' + user + '\0' + pass).toBase64()};
    for (const QByteArray& secret : forbidden)
        QVERIFY2(!log.contains(QString::fromUtf8(secret)), qPrintable(log));
}

QString Send(const TestSmtpServer& server, const QString& recipient, const QString& login = {},
             const QString& password = {}, const QString& subject = QStringLiteral("Test"))
{
    return SendOneMail(QStringLiteral("Absender"), QStringLiteral("absender@example.org"), recipient,
                       recipient, subject, QStringLiteral("Hallo"), server.serverText(), login, password,
                       QString());
}

} // namespace

class TestMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The real limits; the tests below use short ones.
        const MailMessage::Timeouts real = MailMessage::CurrentTimeouts();
        QCOMPARE(real.connectMs, 30000);
        QCOMPARE(real.responseSeconds, 60);
        QCOMPARE(real.lowSpeedSeconds, 60);
        MailMessage::SetTimeoutsForTesting({2000, 3, 3});
        MailMessage::SetTrustedCaFile(TestSmtpServer::caFile());
        QVERIFY(QFile::exists(TestSmtpServer::caFile()));
    }

    void cleanupTestCase()
    {
        MailMessage::SetTimeoutsForTesting({});
        MailMessage::SetTrustedCaFile({});
    }

    void sendOneMailDrivesComponentInOrder_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("attachment"); // "file", "missing", "empty"
        QTest::addColumn<QStringList>("optional");
        QTest::newRow("login and password, attachment")
            << "u"
            << "p"
            << "file" << QStringList{"MailServerUserName=u", "MailServerPassWord=p", "AddAttachment=*"};
        QTest::newRow("login only") << "u"
                                    << ""
                                    << "missing" << QStringList{"MailServerUserName=u"};
        QTest::newRow("password only") << ""
                                       << "p"
                                       << "empty" << QStringList{"MailServerPassWord=p"};
        QTest::newRow("neither") << ""
                                 << ""
                                 << "missing" << QStringList{};
    }
    void sendOneMailDrivesComponentInOrder()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, attachment);
        QFETCH(QStringList, optional);
        QTemporaryDir dir;
        QString path;
        if (attachment == u"file") {
            path = dir.filePath(QStringLiteral("anhang.txt"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (attachment == u"missing") {
            path = dir.filePath(QStringLiteral("gelöscht.txt"));
        }
        QStringList calls;
        int alive = 0;
        FactoryGuard guard([&] { return std::make_unique<RecordingComponent>(calls, alive, false); });

        const QString log = SendOneMail("Name", "a@b.de", " x@y.de", " x@y.de", "Betreff", "Text\r\nZwei",
                                        " mail.example.org:587 ", login, password, path);

        QStringList expected{"silent=1",
                             "Logging=1",
                             "FromName=Name",
                             "From=a@b.de",
                             "AddRecipient= x@y.de| x@y.de",
                             "Subject=Betreff",
                             "body=Text\r\nZwei"};
        for (const QString& call : optional)
            expected << (call == u"AddAttachment=*" ? "AddAttachment=" + path : call);
        expected << "Send= mail.example.org:587 "
                 << "Log";
        QCOMPARE(calls, expected);
        QCOMPARE(log, QStringLiteral("log"));
        QCOMPARE(alive, 0);
    }

    void sendOneMailReleasesComponentOnError()
    {
        QStringList calls;
        int alive = 0;
        FactoryGuard guard([&] { return std::make_unique<RecordingComponent>(calls, alive, true); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 SendOneMail("", "a@b.de", "x@y.de", "x@y.de", "", "", "h", "", "", ""));
        QCOMPARE(alive, 0);
        QVERIFY(!calls.contains(QStringLiteral("Log")));
    }

    void unknownProgIdThrows()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, CreateMailComponent(QStringLiteral("Mail.Other")));
        QVERIFY(dynamic_cast<MailMessage*>(CreateMailComponent(kMailProgId).get()));
    }

    void serverText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("host") << "mail.example.org" << true << "smtp://mail.example.org:25" << false;
        QTest::newRow("blanks and port")
            << "  mail.example.org:587 \t" << true << "smtp://mail.example.org:587" << false;
        QTest::newRow("port 465 is implicit TLS")
            << "mail.example.org:465" << true << "smtps://mail.example.org:465" << false;
        QTest::newRow("smtps default port")
            << "smtps://mail.example.org" << true << "smtps://mail.example.org:465" << false;
        QTest::newRow("smtp scheme, trailing slash")
            << "SMTP://127.0.0.1:2525/" << true << "smtp://127.0.0.1:2525" << true;
        QTest::newRow("IPv6 with port") << "[::1]:2525" << true << "smtp://[::1]:2525" << true;
        QTest::newRow("bare IPv6") << "::1" << true << "smtp://[::1]:25" << true;
        QTest::newRow("localhost") << "LocalHost" << true << "smtp://LocalHost:25" << true;
        QTest::newRow("127.8.9.10") << "127.8.9.10" << true << "smtp://127.8.9.10:25" << true;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << true << "smtp://128.0.0.1:25" << false;
        QTest::newRow("umlaut host") << "mail.müller.de" << true << "smtp://mail.müller.de:25" << false;
        QTest::newRow("empty") << "   " << false << "" << false;
        QTest::newRow("port zero") << "host:0" << false << "" << false;
        QTest::newRow("port too big") << "host:65536" << false << "" << false;
        QTest::newRow("port not a number") << "host:25a" << false << "" << false;
        QTest::newRow("open bracket") << "[::1:25" << false << "" << false;
        QTest::newRow("blank inside") << "mail example.org" << false << "" << false;
        QTest::newRow("credentials in URL") << "smtp://user:pw@host" << false << "" << false;
        QTest::newRow("path") << "smtp://host/ehlo" << false << "" << false;
        QTest::newRow("CR LF") << "host\r\nRSET" << false << "" << false;
        QTest::newRow("other scheme") << "http://host" << false << "" << false;
        // What follows a NUL must not slip past the address check into the URL.
        QTest::newRow("NUL in IPv6") << QStringLiteral("::1") + QChar(0) + QStringLiteral("@evil.example")
                                     << false << "" << false;
        QTest::newRow("NUL in bracketed IPv6")
            << QStringLiteral("[::1") + QChar(0) + QStringLiteral("x]:25") << false << "" << false;
    }
    void serverText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, url);
        QFETCH(bool, loopback);
        QString error;
        const std::optional<SmtpServerAddress> address = ParseSmtpServer(text, &error);
        QCOMPARE(address.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(address->Url(), url);
        QCOMPARE(address->IsLoopback(), loopback);
    }

    void messageArrivesIntact()
    {
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Prüfbericht Größe ÄÖÜ.pdf"));
        QByteArray content;
        for (int i = 0; i < 70000; ++i)
            content += char(i * 7 % 256);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const QString name = QStringLiteral("Jörg Müller-Straße \U0001F600 \"Büro\"");
        const QString subject = QStringLiteral("Grüße aus Köln – ") + QString(40, QChar(u'ä')) + " Ende";
        const QString body = QStringLiteral("Liebe Grüße,\r\nZeile zwei\rZeile drei\n.\r\n") +
                             QString(200, u'ß') + QStringLiteral(" \t\r\nLetzte Zeile \u20AC");

        const QString log = SendOneMail(name, "joerg@example.org", "anna@example.org", "anna@example.org",
                                        subject, body, server.serverText(), QString(), QString(), path);

        QVERIFY2(!DeliveryFailed(log), qPrintable(log));
        const QStringList lines = LogLines(log);
        QVERIFY(lines.at(0).endsWith(QStringLiteral(".execute()")));
        QCOMPARE(lines.at(1), QStringLiteral("{"));
        QCOMPARE(lines.last(), QStringLiteral("}"));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("0 of 1 servers failed"));
        QVERIFY(lines.contains(QStringLiteral("RCPT TO:<anna@example.org>")));
        // The message itself is one line with its size.
        QVERIFY(!log.contains(QStringLiteral("Zeile zwei")));
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("(Nachricht: ")); }));

        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].recipients, QStringList{"anna@example.org"});
        QCOMPARE(received[0].mailFrom, QStringLiteral("joerg@example.org"));
        const QByteArray raw = received[0].raw();
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\n')
                QVERIFY2(i > 0 && raw[i - 1] == '\r', "bare LF in the message");
            if (raw[i] == '\r')
                QVERIFY2(i + 1 < raw.size() && raw[i + 1] == '\n', "bare CR in the message");
            QVERIFY2(uchar(raw[i]) < 0x80, "8-bit byte in the message");
        }
        for (const QByteArray& line : raw.split('\n'))
            QVERIFY2(line.size() <= 999, line.left(100).constData());

        const QJsonObject mail = ParseMailWithPython(received[0].emlPath);
        QVERIFY(!mail.isEmpty());
        QCOMPARE(mail["defects"].toArray().size(), 0);
        QCOMPARE(mail["from_name"].toString(), name);
        QCOMPARE(mail["from_address"].toString(), QStringLiteral("joerg@example.org"));
        QCOMPARE(mail["subject"].toString(), subject);
        QString expectedBody = body;
        expectedBody.replace("\r\n", "\n").replace('\r', '\n');
        QCOMPARE(mail["body"].toString(), expectedBody);
        QCOMPARE(mail["content_type"].toString(), QStringLiteral("multipart/mixed"));
        QCOMPARE(mail["text_transfer_encoding"].toString(), QStringLiteral("quoted-printable"));
        QVERIFY(mail["text_content_type"].toString().contains(QStringLiteral("utf-8"), Qt::CaseInsensitive));
        QCOMPARE(mail["mime_version"].toString(), QStringLiteral("1.0"));
        QVERIFY(mail["date"].toString().contains(QString::number(QDate::currentDate().year())));
        QVERIFY(mail["message_id"].toString().endsWith(QStringLiteral("@example.org>")));
        const QJsonArray to = mail["to"].toArray();
        QCOMPARE(to.size(), 1);
        QCOMPARE(to[0]["address"].toString(), QStringLiteral("anna@example.org"));
        const QJsonArray attachments = mail["attachments"].toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments[0]["filename"].toString(), QFileInfo(path).fileName());
        QCOMPARE(attachments[0]["content_type"].toString(), QStringLiteral("application/pdf"));
        QCOMPARE(attachments[0]["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    }

    void noValueBreaksOutOfItsHeader_data()
    {
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("sent");
        const QString entry = QStringLiteral("anna@example.org");
        QTest::newRow("subject") << "Name"
                                 << "Hallo\r\nBcc: evil@example.org\r\nX-Evil: 1" << entry << true;
        QTest::newRow("sender name") << "Name\nBcc: evil@example.org"
                                     << "Hallo" << entry << true;
        QTest::newRow("lone CR in subject") << "Name"
                                            << "Hallo\rX-Evil: 1" << entry << true;
        QTest::newRow("entry with CR LF") << "Name"
                                          << "Hallo"
                                          << "anna@example.org\r\nRCPT TO:<evil@example.org>" << false;
        QTest::newRow("entry with angle") << "Name"
                                          << "Hallo"
                                          << "anna@example.org>,<evil@example.org" << false;
    }
    void noValueBreaksOutOfItsHeader()
    {
        QFETCH(QString, senderName);
        QFETCH(QString, subject);
        QFETCH(QString, entry);
        QFETCH(bool, sent);
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString log = SendOneMail(senderName, "absender@example.org", entry, entry, subject, "Text",
                                        server.serverText(), QString(), QString(), QString());
        QCOMPARE(!DeliveryFailed(log), sent);
        QVERIFY(!log.contains(QStringLiteral("evil@example.org>\r\n")));
        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), sent ? 1 : 0);
        if (!sent) {
            QVERIFY2(CleanSendLog(log).contains(QStringLiteral("unzulässige Zeichen")), qPrintable(log));
            return;
        }
        QCOMPARE(received[0].recipients, QStringList{entry});
        const QJsonObject mail = ParseMailWithPython(received[0].emlPath);
        for (const QJsonValue& header : mail["header_names"].toArray()) {
            QVERIFY2(header.toString().compare("Bcc", Qt::CaseInsensitive) != 0, "header added");
            QVERIFY2(header.toString().compare("X-Evil", Qt::CaseInsensitive) != 0, "header added");
        }
    }

    void tlsAndLogin_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("serverAuth");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trustCertificate");
        QTest::addColumn<bool>("loopbackException");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("logNeedle");
        QTest::addColumn<bool>("loginOnly");
        const int plain = int(TestSmtpServer::Security::Plain);
        const int starttls = int(TestSmtpServer::Security::StartTls);
        const int implicit = int(TestSmtpServer::Security::ImplicitTls);
        QTest::newRow("STARTTLS with login")
            << starttls << true << kPassword << true << true << true << "AUTH PLAIN ****" << false;
        QTest::newRow("implicit TLS with login") << implicit << true << kPassword << true << true << true
                                                 << "235 2.7.0 Authentication successful" << false;
        QTest::newRow("STARTTLS without login")
            << starttls << false << "" << true << true << true << "STARTTLS" << false;
        QTest::newRow("STARTTLS, untrusted certificate")
            << starttls << true << kPassword << false << true << false << "Zertifikat" << false;
        QTest::newRow("implicit TLS, untrusted certificate")
            << implicit << false << "" << false << true << false << "Zertifikat" << false;
        QTest::newRow("no TLS, login, no loopback exception")
            << plain << true << kPassword << true << false << false << "keine Verschlüsselung" << false;
        QTest::newRow("no TLS, login, loopback")
            << plain << true << kPassword << true << true << true << "AUTH PLAIN ****" << false;
        QTest::newRow("AUTH LOGIN") << starttls << true << kPassword << true << true << true
                                    << "AUTH LOGIN ****" << true;
        QTest::newRow("wrong password")
            << starttls << true << "falsch-falsch" << true << true << false << "535" << false;
    }
    void tlsAndLogin()
    {
        QFETCH(int, security);
        QFETCH(bool, serverAuth);
        QFETCH(QString, password);
        QFETCH(bool, trustCertificate);
        QFETCH(bool, loopbackException);
        QFETCH(bool, accepted);
        QFETCH(QString, logNeedle);
        QFETCH(bool, loginOnly);
        TestSmtpServer::Options options;
        options.security = TestSmtpServer::Security(security);
        options.loginMechanismOnly = loginOnly;
        if (serverAuth) {
            options.user = kLogin;
            options.password = kPassword;
        }
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        MailMessage::SetTrustedCaFile(trustCertificate ? TestSmtpServer::caFile() : QString());
        MailMessage::SetPlainLoginOnLoopbackAllowed(loopbackException);
        const QString log =
            Send(server, QStringLiteral("anna@example.org"), serverAuth ? kLogin : QString(), password);
        MailMessage::SetTrustedCaFile(TestSmtpServer::caFile());
        MailMessage::SetPlainLoginOnLoopbackAllowed(true);

        QVERIFY2(DeliveryFailed(log) != accepted, qPrintable(log));
        QVERIFY2(CleanSendLog(log).contains(logNeedle), qPrintable(log));
        QCOMPARE(server.messages().size(), accepted ? 1 : 0);
        if (accepted && serverAuth)
            QVERIFY(server.messages()[0].authenticated);
        if (!loopbackException) {
            for (const QString& line : LogLines(log))
                QVERIFY2(!line.startsWith(QStringLiteral("AUTH")), qPrintable(log));
        }
        VerifyNoSecret(log);
        QVERIFY(!log.contains(password.isEmpty() ? kPassword : password));
    }

    void rejectedRecipientShowsServerReply()
    {
        TestSmtpServer::Options options;
        options.rejectRecipients = {QStringLiteral("niemand@example.org")};
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString log = Send(server, QStringLiteral("niemand@example.org"));
        QVERIFY(DeliveryFailed(log));
        QVERIFY2(log.contains(QStringLiteral("1 of 1 servers failed")), qPrintable(log));
        const QString shown = CleanSendLog(log);
        QVERIFY2(shown.contains(QStringLiteral("\r\n550 5.1.1 <niemand@example.org>")), qPrintable(shown));
        QVERIFY(server.messages().isEmpty());
    }

    void unreachableServerGivesUpInTime_data()
    {
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("reason");
        QTest::newRow("connection refused") << false << "Keine Verbindung";
        QTest::newRow("never answers") << true << "Zeitüberschreitung";
    }
    void unreachableServerGivesUpInTime()
    {
        QFETCH(bool, mute);
        QFETCH(QString, reason);
        QString serverText;
        std::optional<TestSmtpServer> server;
        if (mute) {
            TestSmtpServer::Options options;
            options.mute = true;
            server.emplace(options);
            QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
            serverText = server->serverText();
        } else {
            // A port that just stopped listening.
            TestSmtpServer closed;
            QVERIFY2(closed.isRunning(), qPrintable(closed.errorString()));
            serverText = closed.serverText();
        }
        QElapsedTimer clock;
        clock.start();
        const QString log = SendOneMail("A", "a@example.org", "b@example.org", "b@example.org", "S", "T",
                                        serverText, QString(), QString(), QString());
        // The connect limit is 2 s here; generous room for a busy machine.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(DeliveryFailed(log));
        QVERIFY2(CleanSendLog(log).contains(reason), qPrintable(log));
    }

    void badInputIsAFailedDelivery_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no server") << ""
                                   << "a@example.org"
                                   << "b@example.org"
                                   << "kein SMTP-Server";
        QTest::newRow("bad server") << "host:99999"
                                    << "a@example.org"
                                    << "b@example.org"
                                    << "ungültig";
        QTest::newRow("no sender") << "127.0.0.1:9"
                                   << ""
                                   << "b@example.org"
                                   << "keine Absenderadresse";
        QTest::newRow("blank entry") << "127.0.0.1:9"
                                     << "a@example.org"
                                     << "   "
                                     << "leer";
    }
    void badInputIsAFailedDelivery()
    {
        QFETCH(QString, server);
        QFETCH(QString, sender);
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        const QString log =
            SendOneMail("A", sender, entry, entry, "S", "T", server, "u", kPassword, QString());
        QVERIFY(DeliveryFailed(log));
        QVERIFY2(CleanSendLog(log).contains(reason), qPrintable(log));
        VerifyNoSecret(log);

        MailMessage loud;
        loud.Logging(true);
        loud.From(sender);
        loud.AddRecipient(entry, entry);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, loud.Send(server));
        QVERIFY(DeliveryFailed(loud.Log()));
    }

    void consecutiveMessagesShareNothing()
    {
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString first = Send(server, QStringLiteral("erste@example.org"));
        const QString second = Send(server, QStringLiteral("zweite@example.org"));
        QVERIFY(!DeliveryFailed(first));
        QVERIFY(!DeliveryFailed(second));
        QVERIFY(!second.contains(QStringLiteral("erste@")));
        QCOMPARE(second.count(QStringLiteral(".execute()")), 1);
        QCOMPARE(second.count(QStringLiteral("MAIL FROM:")), 1);
        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), 2);
        QCOMPARE(received[1].recipients, QStringList{"zweite@example.org"});
    }

    void windowKeepsProcessingEventsDuringSubmission()
    {
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 0.3;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QElapsedTimer clock;
        clock.start();
        const QString log = Send(server, QStringLiteral("anna@example.org"));
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(!DeliveryFailed(log), qPrintable(log));
        // Seven replies at 0.3 s: the window's timer must have run all along.
        QVERIFY(elapsed >= 1500);
        QVERIFY2(ticks >= elapsed / 20 / 4,
                 qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(elapsed)));
    }

    void abortAllEndsSubmission()
    {
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 1;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        MailMessage::SetTimeoutsForTesting({10000, 10, 10});
        QTimer::singleShot(1500, [] { MailMessage::AbortAll(); });
        const QString log = Send(server, QStringLiteral("anna@example.org"));
        MailMessage::SetTimeoutsForTesting({2000, 3, 3});
        QVERIFY(DeliveryFailed(log));
        QVERIFY2(CleanSendLog(log).contains(QStringLiteral("Abgebrochen")), qPrintable(log));
        QVERIFY(server.messages().isEmpty());
    }

    // Last: QCoreApplication::exit leaves every later event loop of this process at once.
    void programEndCancelsSubmissionAtOnce()
    {
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 2;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        MailMessage::SetTimeoutsForTesting({10000, 10, 10});
        QTimer::singleShot(2500, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        const QString log = Send(server, QStringLiteral("anna@example.org"));
        const qint64 elapsed = clock.elapsed();
        MailMessage::SetTimeoutsForTesting({2000, 3, 3});
        // Fourteen seconds of dialogue were ahead; it must end right after the exit.
        QVERIFY2(elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY(DeliveryFailed(log));
        QVERIFY2(CleanSendLog(log).contains(QStringLiteral("Programm wird beendet")), qPrintable(log));
        QVERIFY(log.endsWith(QStringLiteral("1 of 1 servers failed\r\n}")));
    }
};

QTEST_MAIN(TestMailMessage)
#include "test_mailmessage.moc"
