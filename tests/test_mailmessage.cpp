// The mail component against a real SMTP server on 127.0.0.1, and SendOneMail's
// way of driving it. Received mail is read back with Python's email package.

#include "lists/unsubscribe.h"
#include "mailing/mailcomponent.h"
#include "mailing/mailmessage.h"
#include "mailing/sendlog.h"
#include "recordingmail.h"
#include "scratchuserstore.h"
#include "smtp/mailaddress.h"
#include "smtp/mailingmark.h"
#include "smtp/serveraddress.h"
#include "smtp/session.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

Q_DECLARE_METATYPE(MailingMark)

namespace {

const QString kPassword = QStringLiteral("Geh3im!Wort");
const QString kLogin = QStringLiteral("versand");

// Each recorded call as "operation=value|value".
QStringList Calls(const RecordingMail& mail)
{
    QStringList calls;
    for (const RecordedCall& call : mail.calls)
        calls << call.operation + u'=' + call.values.join(u'|');
    return calls;
}

// Sends mail over a session of its own, as a test run would.
MailAttempt Deliver(const OutgoingMail& mail)
{
    SmtpSession session;
    session.SetKeepOpen(false);
    return SendAndWait(mail, session);
}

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

// One way of meeting a server: what it offers and asks, what the program is told
// to allow, and what comes of it.
struct TlsCase
{
    TestSmtpServer::Security security = TestSmtpServer::Security::Plain;
    bool serverAuth = false;        // the server asks for kLogin and kPassword
    QString password;               // the password the program sends
    bool trustCertificate = false;  // the test servers' certificate is trusted
    bool loopbackException = false; // a login may go unencrypted to 127.0.0.1
    bool loginOnly = false;         // the server offers AUTH LOGIN but not PLAIN
    bool accepted = false;          // the message is delivered
    QString logNeedle;              // a text that the shown log holds
};

} // namespace

class TestMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QFile::exists(TestSmtpServer::caFile())); }
    void init() { m_store.Renew(); }

    void sendOneMailDrivesComponentInOrder_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("attachment"); // "file", "missing", "empty"
        QTest::addColumn<QStringList>("optional");
        // clang-format off
        QTest::newRow("login and password, attachment") << "u" << "p" << "file" << QStringList{"AddAttachment=*"};
        QTest::newRow("login only") << "u" << "" << "missing" << QStringList{};
        QTest::newRow("password only") << "" << "p" << "empty" << QStringList{};
        QTest::newRow("neither") << "" << "" << "missing" << QStringList{};
        // clang-format on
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
        RecordingMail mail;
        mail.resultFor = [](const QString&) { return RecordingMail::Refused(SmtpStage::Rcpt, "550 nein"); };
        SmtpSession session;

        const MailAttempt attempt = SendAndWait({.message = {.account = {.senderName = "Name",
                                                                         .senderAddress = "a@b.de",
                                                                         .server = " mail.example.org:587 ",
                                                                         .login = login,
                                                                         .password = password},
                                                             .subject = "Betreff",
                                                             .text = "Text\r\nZwei",
                                                             .attachmentPath = path},
                                                 .recipientName = " x@y.de",
                                                 .recipientAddress = " x@y.de"},
                                                session);
        QTRY_COMPARE(mail.alive, 0);

        // The sender and the login as one value, each text as the window holds it.
        QStringList expected{"silent=true",
                             "Logging=true",
                             "Account=Name|a@b.de| mail.example.org:587 |" + login + u'|' + password,
                             "AddRecipient= x@y.de| x@y.de",
                             "Subject=Betreff",
                             "body=Text\r\nZwei"};
        for (const QString& call : optional)
            expected << (call == u"AddAttachment=*" ? "AddAttachment=" + path : call);
        expected << "Send= mail.example.org:587 "
                 << "Log=";
        QCOMPARE(Calls(mail), expected);
        QCOMPARE(attempt.result.replyText, QStringLiteral("550 nein"));
        QVERIFY(CleanSendLog(attempt.log).contains(QStringLiteral("550 nein")));
        QCOMPARE(mail.instances, 1);
    }

    void sendOneMailReleasesComponentOnError()
    {
        RecordingMail mail;
        mail.throwAt = QStringLiteral("Send");
        SmtpSession session;
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            SendOneMail({.message = {.account = {.senderAddress = "a@b.de", .server = "h"}},
                         .recipientName = "x@y.de",
                         .recipientAddress = "x@y.de"},
                        session, [](const MailAttempt&) { QFAIL("no attempt was made"); }));
        QCOMPARE(mail.instances, 1);
        QCOMPARE(mail.alive, 0);
        QVERIFY(!mail.Operations(1).contains(QStringLiteral("Log")));
    }

    // A newsletter's message carries the tag of its list; a test message, which offers
    // no unsubscribing, belongs to no list.
    void sendOneMailTagsOnlyNewsletters_data()
    {
        QTest::addColumn<bool>("newsletter");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("newsletter") << true << QStringList{"ListUnsubscribe=true", "ListTag=af6de492831a"};
        QTest::newRow("test message") << false << QStringList{};
    }
    void sendOneMailTagsOnlyNewsletters()
    {
        QFETCH(bool, newsletter);
        QFETCH(QStringList, calls);
        RecordingMail mail;
        SmtpSession session;
        SendAndWait({.message = {.account = {.senderAddress = "a@b.de", .server = "h"}},
                     .recipientAddress = "x@y.de",
                     .listUnsubscribe = newsletter,
                     .listTag = ListTag(QStringLiteral("kunden.csv"))},
                    session);
        QStringList marks = Calls(mail).filter(QRegularExpression(QStringLiteral("^List")));
        QCOMPARE(marks, calls);
        // Right after the text, where the unsubscribing was offered before.
        if (newsletter)
            QCOMPARE(Calls(mail).indexOf(marks.first()), Calls(mail).indexOf(QStringLiteral("body=")) + 1);
        QTRY_COMPARE(mail.alive, 0);
    }

    // Through a real server: the marks arrive as a mail program reads them, and what
    // a reply or a bounce quotes of them leads back to the list and proves the
    // recipient; the link to unsubscribe proves it too.
    void mailingMarksArrive()
    {
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QByteArray tag = ListTag(QStringLiteral("/daten/Mitglieder.csv"));
        const MailAttempt attempt =
            Deliver({.message = {.account = {.senderName = "Verein",
                                             .senderAddress = "versand@bäckerei.example",
                                             .server = server.serverText()},
                                 .subject = "Newsletter",
                                 .text = "Text"},
                     .recipientAddress = "anna@example.org",
                     .listUnsubscribe = true,
                     .listTag = tag});
        QVERIFY2(attempt.result.Accepted(), qPrintable(attempt.log));
        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), 1);
        const QJsonObject mail = ParseMailWithPython(received[0].emlPath);
        QCOMPARE(mail["defects"].toArray().size(), 0);
        QCOMPARE(mail["list_id"].toString(), "<q" + tag + ".xn--bckerei-5wa.example>");
        const QString messageId = mail["message_id"].toString();
        const QByteArray proof = RecipientProof(tag, "anna@example.org");
        QVERIFY2(messageId.endsWith(".q" + tag + '.' + proof + "@xn--bckerei-5wa.example>"),
                 qPrintable(messageId));
        QCOMPARE(ListTagOfMessageId(messageId.toUtf8()), tag);
        QCOMPARE(ListTagOfListId(mail["list_id"].toString().toUtf8()), tag);
        const std::optional<MailingMark> mark = MarkOfMessageId(messageId.toUtf8());
        QVERIFY(mark && ProofNames(*mark, "anna@example.org") && !ProofNames(*mark, "bernd@example.org"));
        QCOMPARE(mail["list_unsubscribe"].toString(),
                 "<mailto:versand@xn--bckerei-5wa.example?subject=Abmelden%20q" + tag + '.' + proof + '>');
    }

    void unknownProgIdThrows()
    {
        SmtpSession session;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 CreateMailComponent(QStringLiteral("Mail.Other"), session));
        QVERIFY(dynamic_cast<MailMessage*>(CreateMailComponent(kMailProgId, session).get()));
    }

    void serverText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopback");
        // clang-format off
        QTest::newRow("host") << "mail.example.org" << true << "smtp://mail.example.org:25" << false;
        QTest::newRow("blanks and port") << "  mail.example.org:587 \t" << true << "smtp://mail.example.org:587" << false;
        QTest::newRow("port 465 is implicit TLS") << "mail.example.org:465" << true << "smtps://mail.example.org:465" << false;
        QTest::newRow("smtps default port") << "smtps://mail.example.org" << true << "smtps://mail.example.org:465" << false;
        QTest::newRow("smtp scheme, trailing slash") << "SMTP://127.0.0.1:2525/" << true << "smtp://127.0.0.1:2525" << true;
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
        QTest::newRow("tab in IPv6") << "::\tfff:127.0.0.1" << false << "" << false;
        QTest::newRow("IPv4-mapped loopback") << "[::ffff:127.0.0.1]:2525" << true << "smtp://[::ffff:127.0.0.1]:2525" << true;
        QTest::newRow("NUL in IPv6") << QStringLiteral("::1") + QChar(0) + QStringLiteral("@evil.example") << false << "" << false;
        QTest::newRow("NUL in bracketed IPv6") << QStringLiteral("[::1") + QChar(0) + QStringLiteral("x]:25") << false << "" << false;
        // clang-format on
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

        const MailAttempt attempt = Deliver({.message = {.account = {.senderName = name,
                                                                     .senderAddress = "joerg@example.org",
                                                                     .server = server.serverText()},
                                                         .subject = subject,
                                                         .text = body,
                                                         .attachmentPath = path},
                                             .recipientName = "anna@example.org",
                                             .recipientAddress = "anna@example.org"});
        const QString& log = attempt.log;

        QVERIFY2(attempt.result.Accepted(), qPrintable(log));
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
        // clang-format off
        QTest::newRow("subject") << "Name" << "Hallo\r\nBcc: evil@example.org\r\nX-Evil: 1" << entry << true;
        QTest::newRow("sender name") << "Name\nBcc: evil@example.org" << "Hallo" << entry << true;
        QTest::newRow("lone CR in subject") << "Name" << "Hallo\rX-Evil: 1" << entry << true;
        QTest::newRow("entry with CR LF") << "Name" << "Hallo" << "anna@example.org\r\nRCPT TO:<evil@example.org>" << false;
        QTest::newRow("entry with angle") << "Name" << "Hallo" << "anna@example.org>,<evil@example.org" << false;
        // clang-format on
    }
    void noValueBreaksOutOfItsHeader()
    {
        QFETCH(QString, senderName);
        QFETCH(QString, subject);
        QFETCH(QString, entry);
        QFETCH(bool, sent);
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const MailAttempt attempt = Deliver({.message = {.account = {.senderName = senderName,
                                                                     .senderAddress = "absender@example.org",
                                                                     .server = server.serverText()},
                                                         .subject = subject,
                                                         .text = "Text"},
                                             .recipientName = entry,
                                             .recipientAddress = entry});
        const QString& log = attempt.log;
        QCOMPARE(attempt.result.Accepted(), sent);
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
        QTest::addColumn<TlsCase>("c");
        const auto plain = TestSmtpServer::Security::Plain;
        const auto starttls = TestSmtpServer::Security::StartTls;
        const auto implicit = TestSmtpServer::Security::ImplicitTls;
        // clang-format off
        QTest::newRow("STARTTLS with login") << TlsCase{.security = starttls, .serverAuth = true, .password = kPassword, .trustCertificate = true, .loopbackException = true, .loginOnly = false, .accepted = true, .logNeedle = "AUTH PLAIN ****"};
        QTest::newRow("implicit TLS with login") << TlsCase{.security = implicit, .serverAuth = true, .password = kPassword, .trustCertificate = true, .loopbackException = true, .loginOnly = false, .accepted = true, .logNeedle = "235 2.7.0 Authentication successful"};
        QTest::newRow("STARTTLS without login") << TlsCase{.security = starttls, .serverAuth = false, .password = "", .trustCertificate = true, .loopbackException = true, .loginOnly = false, .accepted = true, .logNeedle = "STARTTLS"};
        QTest::newRow("STARTTLS, untrusted certificate") << TlsCase{.security = starttls, .serverAuth = true, .password = kPassword, .trustCertificate = false, .loopbackException = true, .loginOnly = false, .accepted = false, .logNeedle = "Zertifikat"};
        QTest::newRow("implicit TLS, untrusted certificate") << TlsCase{.security = implicit, .serverAuth = false, .password = "", .trustCertificate = false, .loopbackException = true, .loginOnly = false, .accepted = false, .logNeedle = "Zertifikat"};
        QTest::newRow("no TLS, login, no loopback exception") << TlsCase{.security = plain, .serverAuth = true, .password = kPassword, .trustCertificate = true, .loopbackException = false, .loginOnly = false, .accepted = false, .logNeedle = "keine Verschlüsselung"};
        QTest::newRow("no TLS, login, loopback") << TlsCase{.security = plain, .serverAuth = true, .password = kPassword, .trustCertificate = true, .loopbackException = true, .loginOnly = false, .accepted = true, .logNeedle = "AUTH PLAIN ****"};
        QTest::newRow("AUTH LOGIN") << TlsCase{.security = starttls, .serverAuth = true, .password = kPassword, .trustCertificate = true, .loopbackException = true, .loginOnly = true, .accepted = true, .logNeedle = "AUTH LOGIN ****"};
        QTest::newRow("wrong password") << TlsCase{.security = starttls, .serverAuth = true, .password = "falsch-falsch", .trustCertificate = true, .loopbackException = true, .loginOnly = false, .accepted = false, .logNeedle = "535"};
        // clang-format on
    }
    void tlsAndLogin()
    {
        QFETCH(TlsCase, c);
        TestSmtpServer::Options options;
        options.security = c.security;
        options.loginMechanismOnly = c.loginOnly;
        if (c.serverAuth) {
            options.user = kLogin;
            options.password = kPassword;
        }
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const ServerConnection::TrustedCaFileOverride trust(c.trustCertificate ? TestSmtpServer::caFile()
                                                                               : QString());
        const ServerConnection::ClearLoginOnLoopbackOverride loopback(c.loopbackException);
        MessageInputs message = PlainMessage(server);
        message.account.login = c.serverAuth ? kLogin : QString();
        message.account.password = c.password;
        const MailAttempt attempt = SendTo(message, QStringLiteral("anna@example.org"));
        const QString& log = attempt.log;

        QVERIFY2(attempt.result.Accepted() == c.accepted, qPrintable(log));
        QVERIFY2(CleanSendLog(log).contains(c.logNeedle), qPrintable(log));
        QCOMPARE(server.messages().size(), c.accepted ? 1 : 0);
        if (c.accepted && c.serverAuth)
            QVERIFY(server.messages()[0].authenticated);
        if (!c.loopbackException) {
            for (const QString& line : LogLines(log))
                QVERIFY2(!line.startsWith(QStringLiteral("AUTH")), qPrintable(log));
        }
        VerifyNoSecret(log);
        QVERIFY(!log.contains(c.password.isEmpty() ? kPassword : c.password));
    }

    void rejectedRecipientShowsServerReply()
    {
        TestSmtpServer::Options options;
        options.rejectRecipients = {QStringLiteral("niemand@example.org")};
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const MailAttempt attempt = SendTo(PlainMessage(server), QStringLiteral("niemand@example.org"));
        const QString& log = attempt.log;
        QVERIFY(!attempt.result.Accepted());
        QVERIFY2(log.contains(QStringLiteral("1 of 1 servers failed")), qPrintable(log));
        const QString shown = CleanSendLog(log);
        QVERIFY2(shown.contains(QStringLiteral("\r\n550 5.1.1 <niemand@example.org>")), qPrintable(shown));
        QVERIFY(server.messages().isEmpty());
    }

    void unreachableServerGivesUpInTime_data()
    {
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("connection refused") << false << "Keine Verbindung";
        QTest::newRow("never answers") << true << "Zeitüberschreitung";
        // clang-format on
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
        const MailAttempt attempt = Deliver({.message = {.account = {.senderName = "A",
                                                                     .senderAddress = "a@example.org",
                                                                     .server = serverText},
                                                         .subject = "S",
                                                         .text = "T"},
                                             .recipientName = "b@example.org",
                                             .recipientAddress = "b@example.org"});
        const QString& log = attempt.log;
        // The connect limit is 2 s here; generous room for a busy machine.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!attempt.result.Accepted());
        QVERIFY2(CleanSendLog(log).contains(reason), qPrintable(log));
    }

    void badInputIsAFailedDelivery_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("no server") << "" << "a@example.org" << "b@example.org" << "kein SMTP-Server";
        QTest::newRow("bad server") << "host:99999" << "a@example.org" << "b@example.org" << "ungültig";
        QTest::newRow("no sender") << "127.0.0.1:9" << "" << "b@example.org" << "keine Absenderadresse";
        QTest::newRow("blank entry") << "127.0.0.1:9" << "a@example.org" << "   " << "leer";
        // clang-format on
    }
    void badInputIsAFailedDelivery()
    {
        QFETCH(QString, server);
        QFETCH(QString, sender);
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        const MailAttempt attempt = Deliver({.message = {.account = {.senderName = "A",
                                                                     .senderAddress = sender,
                                                                     .server = server,
                                                                     .login = "u",
                                                                     .password = kPassword},
                                                         .subject = "S",
                                                         .text = "T"},
                                             .recipientName = entry,
                                             .recipientAddress = entry});
        const QString& log = attempt.log;
        QVERIFY(!attempt.result.Accepted());
        QVERIFY2(CleanSendLog(log).contains(reason), qPrintable(log));
        VerifyNoSecret(log);

        // Without silent the component says the same: a failure never leaves Send as
        // an exception, it comes back in the result and the log.
        SmtpSession session;
        MailMessage loud(session);
        loud.Logging(true);
        loud.Account({.senderAddress = sender});
        loud.AddRecipient(entry, entry);
        bool done = false;
        loud.Send(server, [&done] { done = true; });
        QVERIFY(!done);
        QTRY_VERIFY(done);
        QVERIFY(!loud.Result().Accepted());
        QVERIFY2(CleanSendLog(loud.Log()).contains(reason), qPrintable(loud.Log()));
    }

    // The domain travels in its ASCII form; a domain that is no valid international
    // name, or a non-ASCII local part for a server without SMTPUTF8, is refused.
    void addressesGoOutInAsciiForm_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("smtpUtf8"); // the server offers SMTPUTF8
        QTest::addColumn<QString>(
            "envelope"); // MAIL FROM and RCPT TO as the server got them; empty: nothing sent
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("umlaut domain") << "info@bäckerei.example" << "anna@Bücher.example" << false << "info@xn--bckerei-5wa.example anna@xn--bcher-kva.example" << "";
        QTest::newRow("decoded wrongly") << "info@example.org" << "anna@bÃ¼cher.example" << false << "" << "keinen gültigen Domainnamen";
        QTest::newRow("undecodable xn-- label") << "info@example.org" << "anna@xn--zz.example" << false << "" << "keinen gültigen Domainnamen";
        QTest::newRow("sender domain decoded wrongly") << "info@bÃ¤ckerei.example" << "anna@example.org" << false << "" << "keinen gültigen Domainnamen";
        QTest::newRow("umlaut local part, no SMTPUTF8") << "info@example.org" << "jürgen@example.org" << false << "" << "SMTPUTF8";
        QTest::newRow("umlaut sender, no SMTPUTF8") << "jörg@example.org" << "anna@example.org" << false << "" << "SMTPUTF8";
        QTest::newRow("umlaut local part, SMTPUTF8") << "info@example.org" << "jürgen@bücher.example" << true << "info@example.org jürgen@xn--bcher-kva.example" << "";
        // clang-format on
    }
    void addressesGoOutInAsciiForm()
    {
        QFETCH(QString, sender);
        QFETCH(QString, entry);
        QFETCH(bool, smtpUtf8);
        QFETCH(QString, envelope);
        QFETCH(QString, reason);
        TestSmtpServer::Options options;
        options.smtpUtf8 = smtpUtf8;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const MailAttempt attempt = Deliver({.message = {.account = {.senderName = "Absender",
                                                                     .senderAddress = sender,
                                                                     .server = server.serverText()},
                                                         .subject = "S",
                                                         .text = "T"},
                                             .recipientName = entry,
                                             .recipientAddress = entry});
        const QString& log = attempt.log;
        const QList<TestSmtpServer::Message> received = server.messages();
        if (envelope.isEmpty()) {
            QVERIFY(!attempt.result.Accepted());
            QVERIFY2(CleanSendLog(log).contains(reason), qPrintable(log));
            QVERIFY(received.isEmpty());
            // Refused before the envelope: no MAIL FROM with the address went out.
            QVERIFY2(!log.contains(QStringLiteral("MAIL FROM")), qPrintable(log));
            return;
        }
        QVERIFY2(attempt.result.Accepted(), qPrintable(log));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].mailFrom + u' ' + received[0].recipients.join(u' '), envelope);
        const QByteArray raw = received[0].raw();
        if (smtpUtf8) {
            // The address as it stands, in UTF-8 as SMTPUTF8 allows.
            QVERIFY2(log.contains(QStringLiteral(" SMTPUTF8")), qPrintable(log));
            QVERIFY(raw.contains(('<' + received[0].recipients[0] + '>').toUtf8()));
            return;
        }
        for (char c : raw)
            QVERIFY2(uchar(c) < 0x80, "8-bit byte in the message");
        const QJsonObject mail = ParseMailWithPython(received[0].emlPath);
        const QJsonObject to = mail["to"].toArray().at(0).toObject();
        QCOMPARE(mail["from_address"].toString() + u' ' + to["address"].toString(), envelope);
        QCOMPARE(to["name"].toString(), entry);
    }

    // An address goes into the envelope as it is written, one mailbox and nothing
    // more, when it fits one as RFC 5321 has it; one that does not fit is not sent,
    // and the result says that the address is at fault, and why.
    void envelopeFits_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("fault"); // a text of the reason; empty when it fits
        const QString local64(64, u'l');
        // Labels of 63 letters and a last one to make up the length.
        const auto domain = [](int length) {
            QString name;
            while (name.size() + 64 < length)
                name += QString(63, u'd') + u'.';
            return name + QString(length - name.size() - 4, u'e') + QStringLiteral(".org");
        };
        // clang-format off
        QTest::newRow("64 bytes before the @") << local64 + "@example.org" << "";
        QTest::newRow("65 bytes before the @") << local64 + "l@example.org" << "65 Bytes";
        QTest::newRow("umlauts count as two bytes") << QString(33, u'ü') + "@example.org" << "66 Bytes";
        QTest::newRow("254 bytes in all") << local64 + "@" + domain(189) << "";
        QTest::newRow("255 bytes in all") << local64 + "@" + domain(190) << "255 Bytes";
        QTest::newRow("a domain of 256 bytes") << "a@" + domain(256) << "Domainname";
        QTest::newRow("2,000 characters") << QString(2000 - 12, u'x') + "@example.org" << "1988 Bytes";
        QTest::newRow("a blank") << "anna maier@example.org" << "Leerzeichen";
        QTest::newRow("a comma") << "maier,anna@example.org" << "Komma";
        QTest::newRow("two mailboxes") << "anna@example.org, bernd@example.org" << "außerhalb von Anführungszeichen";
        QTest::newRow("a header behind it") << "anna@example.org Bcc: spy@example.net" << "außerhalb von Anführungszeichen";
        QTest::newRow("parameters behind it") << "anna@example.org NOTIFY=NEVER ORCPT=rfc822;x@example.net" << "außerhalb von Anführungszeichen";
        QTest::newRow("parameters in the domain") << "anna@example.org NOTIFY=NEVER" << "Domainnamen";
        QTest::newRow("a semicolon") << "anna;x@example.org" << "\u201E;\u201C";
        QTest::newRow("a dot first") << ".anna@example.org" << "Punkt";
        QTest::newRow("two dots") << "an..na@example.org" << "Punkt";
        QTest::newRow("every symbol an atom may hold") << "a!#$%&'*+-/=?^_`{|}~b@example.org" << "";
        QTest::newRow("a quoted local part with a blank and a comma") << "\"Maier, Anna\"@example.org" << "";
        QTest::newRow("a quoted local part with an escaped quote") << "\"a\\\"b\"@example.org" << "";
        QTest::newRow("an unclosed quote") << "\"anna@example.org" << "Anführungszeichen";
        QTest::newRow("a quote inside the quotes") << "\"an\"na\"@example.org" << "Anführungszeichen";
        QTest::newRow("no domain") << "anna@" << "Domainnamen";
        QTest::newRow("an IPv4 literal") << "anna@[192.0.2.1]" << "";
        QTest::newRow("an IPv6 literal") << "anna@[IPv6:2001:db8::1]" << "";
        QTest::newRow("a literal that is no address") << "anna@[300.1.2.3]" << "IP-Adresse";
        QTest::newRow("a label that begins with a hyphen") << "anna@-example.org" << "Domainname";
        QTest::newRow("an underscore in the domain") << "anna@mail_1.example.org" << "\u201E_\u201C";
        // clang-format on
    }
    void envelopeFits()
    {
        QFETCH(QString, entry);
        QFETCH(QString, fault);
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SmtpSession session;
        session.SetKeepOpen(false);
        const MailAttempt attempt =
            SendAndWait({.message = {.account = {.senderName = "Absender",
                                                 .senderAddress = "absender@example.org",
                                                 .server = server.serverText()},
                                     .subject = "S",
                                     .text = "T"},
                         .recipientName = entry,
                         .recipientAddress = entry},
                        session);
        if (!fault.isEmpty()) {
            QCOMPARE(attempt.result.outcome, SubmissionOutcome::InvalidAddress);
            QVERIFY2(attempt.result.reason.contains(fault), qPrintable(attempt.result.reason));
            QVERIFY2(CleanSendLog(attempt.log).contains(fault), qPrintable(attempt.log));
            // A reason never repeats a long address whole.
            QVERIFY2(attempt.result.reason.size() < 400, qPrintable(attempt.result.reason));
            QCOMPARE(server.events().connections, 0);
            return;
        }
        QVERIFY2(attempt.result.Accepted(), qPrintable(attempt.log));
        const QList<TestSmtpServer::Message> received = server.messages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].recipients, QStringList{entry});
        // Every header line fits the 998 bytes RFC 5322 allows, whatever the name.
        for (const QByteArray& line : received[0].raw().split('\n'))
            QVERIFY2(line.size() <= 998, line.left(100).constData());
    }

    // The header's address is the envelope's, with what a mailto URL cannot hold
    // percent-encoded, so that every mail program reads it and it fits one line.
    void listUnsubscribeValue_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<MailingMark>("mark");
        const MailingMark proven{.tag = "af6de492831a", .proof = "0123456789abcdef01234567"};
        // clang-format off
        QTest::newRow("plain") << "info@example.org" << QByteArray("<mailto:info@example.org?subject=Abmelden>") << MailingMark{};
        QTest::newRow("a newsletter's message proves its recipient") << "info@example.org" << QByteArray("<mailto:info@example.org?subject=Abmelden%20qaf6de492831a.0123456789abcdef01234567>") << proven;
        QTest::newRow("a mark without proof adds nothing") << "info@example.org" << QByteArray("<mailto:info@example.org?subject=Abmelden>") << MailingMark{.tag = "af6de492831a"};
        QTest::newRow("what a URL keeps") << "a.b-c_d~e!f$g'h*i+j@example.org" << QByteArray("<mailto:a.b-c_d~e!f$g'h*i+j@example.org?subject=Abmelden>") << MailingMark{};
        QTest::newRow("what a URL cannot hold") << "a&b=c%d?e#f/g@example.org" << QByteArray("<mailto:a%26b%3Dc%25d%3Fe%23f%2Fg@example.org?subject=Abmelden>") << MailingMark{};
        QTest::newRow("umlaut domain in ASCII form") << "info@bäckerei.example" << QByteArray("<mailto:info@xn--bckerei-5wa.example?subject=Abmelden>") << MailingMark{};
        QTest::newRow("umlaut local part in UTF-8") << "jörg@example.org" << QByteArray("<mailto:j%C3%B6rg@example.org?subject=Abmelden>") << MailingMark{};
        // clang-format on
    }
    void listUnsubscribeValue()
    {
        QFETCH(QString, sender);
        QFETCH(QByteArray, value);
        QFETCH(MailingMark, mark);
        const std::optional<MailAddress> address = ParseMailAddress(sender);
        QVERIFY(address);
        QCOMPARE(ListUnsubscribeValue(*address, mark), value);
    }

    // The attachment is read while the message goes out; when it is no longer what
    // it was when the message started, the message is not delivered.
    void attachmentChangedWhileSent_data()
    {
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("cut short") << qint64(300 * 1000) << "gekürzt";
        QTest::newRow("grown") << qint64(1200 * 1000) << "verändert";
        QTest::newRow("emptied") << qint64(0) << "gekürzt";
        // clang-format on
    }
    void attachmentChangedWhileSent()
    {
        QFETCH(qint64, newSize);
        QFETCH(QString, reason);
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 0.2; // DATA comes more than a second after the start
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("anhang.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000 * 1000, 'a'));
        file.close();
        QTimer::singleShot(300, [&] {
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.resize(newSize);
            file.seek(0);
            file.write(QByteArray(int(std::min<qint64>(newSize, 1000)), 'b'));
            file.close();
        });
        MessageInputs message = PlainMessage(server);
        message.attachmentPath = path;
        const MailAttempt attempt = SendTo(message, QStringLiteral("b@example.org"));
        const QString& log = attempt.log;
        QVERIFY(!attempt.result.Accepted());
        QVERIFY2(CleanSendLog(log).contains(reason), qPrintable(log));
        QVERIFY(!log.contains(kOutcomeUnknownNote));
        QVERIFY(server.messages().isEmpty());
    }

    // "Unknown whether it arrived" only when the final dot went out.
    void unknownOutcomeOnlyAfterFinalDot_data()
    {
        QTest::addColumn<TestSmtpServer::Fault>("fault");
        QTest::addColumn<int>("attachmentBytes");
        QTest::addColumn<bool>("unknown");
        // clang-format off
        QTest::newRow("closed during the data") << TestSmtpServer::Fault::CloseDuringData << 4000000 << false;
        QTest::newRow("no answer after the final dot") << TestSmtpServer::Fault::NoReplyAfterData << 0 << true;
        // clang-format on
    }
    void unknownOutcomeOnlyAfterFinalDot()
    {
        QFETCH(TestSmtpServer::Fault, fault);
        QFETCH(int, attachmentBytes);
        QFETCH(bool, unknown);
        TestSmtpServer::Options options;
        options.fault = fault;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir dir;
        QString path;
        if (attachmentBytes > 0) {
            path = dir.filePath(QStringLiteral("gross.bin"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(attachmentBytes, 'x'));
        }
        const ServerConnection::TimeoutsOverride quick({2000, 1000});
        MessageInputs message = PlainMessage(server);
        message.attachmentPath = path;
        const MailAttempt attempt = SendTo(message, QStringLiteral("b@example.org"));
        const QString& log = attempt.log;
        QVERIFY(!attempt.result.Accepted());
        QVERIFY2(log.contains(QStringLiteral("(Nachricht: ")), qPrintable(log));
        QVERIFY2(log.contains(kOutcomeUnknownNote) == unknown, qPrintable(log));
    }

    void consecutiveMessagesShareNothing()
    {
        TestSmtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const MailAttempt firstAttempt = SendTo(PlainMessage(server), QStringLiteral("erste@example.org"));
        const MailAttempt secondAttempt = SendTo(PlainMessage(server), QStringLiteral("zweite@example.org"));
        QVERIFY(firstAttempt.result.Accepted());
        QVERIFY(secondAttempt.result.Accepted());
        const QString& second = secondAttempt.log;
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
        const MailAttempt attempt = SendTo(PlainMessage(server), QStringLiteral("anna@example.org"));
        const QString& log = attempt.log;
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(attempt.result.Accepted(), qPrintable(log));
        // Seven replies at 0.3 s: the window's timer must have run all along.
        QVERIFY(elapsed >= 1500);
        QVERIFY2(ticks >= elapsed / 20 / 4,
                 qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(elapsed)));
    }

    void abortEndsSubmission()
    {
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 1;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const ServerConnection::TimeoutsOverride longer({10000, 10000});
        SmtpSession session;
        QTimer::singleShot(1500, [&session] { session.Abort(); });
        const MailAttempt attempt =
            SendTo(PlainMessage(server), QStringLiteral("anna@example.org"), &session);
        const QString& log = attempt.log;
        QVERIFY(!attempt.result.Accepted());
        QVERIFY2(CleanSendLog(log).contains(QStringLiteral("Abgebrochen")), qPrintable(log));
        QVERIFY(server.messages().isEmpty());
    }

    // Run as the program runs, inside the application's own event loop: the window's
    // close ends the run, which aborts the session, and the submission under way ends
    // at once with the reason that the program is ending.
    void programEndCancelsSubmissionAtOnce()
    {
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 2;
        TestSmtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const ServerConnection::TimeoutsOverride longer({10000, 10000});
        SmtpSession session;
        std::optional<MailAttempt> attempt;
        QElapsedTimer clock;
        qint64 elapsed = -1;
        QTimer::singleShot(0, [&] {
            clock.start();
            SendOneMail({.message = PlainMessage(server),
                         .recipientName = QStringLiteral("anna@example.org"),
                         .recipientAddress = QStringLiteral("anna@example.org")},
                        session, [&](const MailAttempt& done) {
                            attempt = done;
                            elapsed = clock.elapsed();
                        });
        });
        QTimer::singleShot(2500, [&] {
            session.Abort();
            QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        // Fourteen seconds of dialogue were ahead; it must end right after the abort.
        QVERIFY2(elapsed >= 0 && elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY(attempt && !attempt->result.Accepted());
        const QString& log = attempt->log;
        QVERIFY2(CleanSendLog(log).contains(QStringLiteral("Programm wird beendet")), qPrintable(log));
        QVERIFY(log.endsWith(QStringLiteral("1 of 1 servers failed\r\n}")));
    }

private:
    // Short limits, and the test servers' certificate trusted, unless a test says otherwise.
    ServerConnection::TimeoutsOverride m_shortTimeouts{{2000, 3000}};
    ServerConnection::TrustedCaFileOverride m_trustTestServers{TestSmtpServer::caFile()};
    ScratchUserStore m_store;
};

QUORVEL_TEST_MAIN(TestMailMessage)
#include "test_mailmessage.moc"
