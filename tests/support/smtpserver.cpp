#include "smtpserver.h"

#include "smtp/session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

struct Certificate
{
    QTemporaryDir dir;
    QString cert;
    QString key;
    QString error;
};

const Certificate& SharedCertificate()
{
    static const std::unique_ptr<Certificate> certificate = [] {
        auto made = std::make_unique<Certificate>();
        made->cert = made->dir.filePath(QStringLiteral("cert.pem"));
        made->key = made->dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       made->key, QStringLiteral("-out"), made->cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            made->error =
                QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return made;
    }();
    return *certificate;
}

} // namespace

QByteArray TestSmtpServer::Message::raw() const
{
    QFile file(emlPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestSmtpServer::TestSmtpServer() : TestSmtpServer(Options{}) {}

TestSmtpServer::TestSmtpServer(const Options& options) : m_options(options)
{
    QStringList args{QStringLiteral("--dir"), m_dir.path()};
    QString mode = QStringLiteral("plain");
    if (options.mute)
        mode = QStringLiteral("mute");
    else if (options.security == Security::StartTls)
        mode = QStringLiteral("starttls");
    else if (options.security == Security::ImplicitTls)
        mode = QStringLiteral("implicit");
    args << QStringLiteral("--mode") << mode;
    if (mode == u"starttls" || mode == u"implicit") {
        const Certificate& certificate = SharedCertificate();
        if (!certificate.error.isEmpty()) {
            m_error = certificate.error;
            return;
        }
        args << QStringLiteral("--cert") << certificate.cert << QStringLiteral("--key") << certificate.key;
    }
    if (!options.user.isEmpty())
        args << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
    if (options.loginMechanismOnly)
        args << QStringLiteral("--login-only");
    for (const QString& address : options.rejectRecipients)
        args << QStringLiteral("--reject") << address;
    for (const QString& address : options.deferRecipients)
        args << QStringLiteral("--defer") << address;
    if (options.replyDelaySeconds > 0)
        args << QStringLiteral("--delay") << QString::number(options.replyDelaySeconds);
    if (options.idleTimeoutSeconds > 0)
        args << QStringLiteral("--idle-timeout") << QString::number(options.idleTimeoutSeconds);
    if (options.smtpUtf8)
        args << QStringLiteral("--smtputf8");
    static const char* const faults[] = {nullptr,
                                         "421-reused-mail",
                                         "close-reused-mail",
                                         "stall-reused-mail",
                                         "close-during-data",
                                         "no-reply-after-data"};
    if (const char* fault = faults[int(options.fault)])
        args << QStringLiteral("--fault") << QString::fromLatin1(fault);

    m_port = m_script.Start(QStringLiteral("smtp_server.py"), args, &m_error);
}

TestSmtpServer::~TestSmtpServer() = default;

QString TestSmtpServer::serverText() const
{
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(m_port);
    return m_options.security == Security::ImplicitTls ? QStringLiteral("smtps://") + hostPort : hostPort;
}

QString TestSmtpServer::caFile()
{
    return SharedCertificate().cert;
}

QList<TestSmtpServer::Message> TestSmtpServer::messages() const
{
    QList<Message> result;
    const QDir dir(m_dir.path());
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        Message message;
        message.emlPath = dir.filePath(name);
        QFile envelope(dir.filePath(name.chopped(4) + QStringLiteral(".json")));
        if (envelope.open(QIODevice::ReadOnly)) {
            const QJsonObject json = QJsonDocument::fromJson(envelope.readAll()).object();
            message.mailFrom = json.value(QStringLiteral("mail_from")).toString();
            for (const QJsonValue& to : json.value(QStringLiteral("rcpt_tos")).toArray())
                message.recipients << to.toString();
            message.authenticated = json.value(QStringLiteral("auth")).toBool();
        }
        result << message;
    }
    return result;
}

bool TestSmtpServer::waitForMessages(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20); // the program's side of a connection lives on events
    }
    return true;
}

TestSmtpServer::Events TestSmtpServer::events() const
{
    Events counted;
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("events")));
    if (!file.open(QIODevice::ReadOnly))
        return counted;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line == "connect")
            ++counted.connections;
        else if (line == "auth")
            ++counted.authExchanges;
        else if (line == "quit")
            ++counted.quits;
        else if (line == "close")
            ++counted.closes;
        else if (line == "idle-close")
            ++counted.idleCloses;
    }
    return counted;
}

bool TestSmtpServer::waitForAllClosed(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const Events now = events();
        if (now.closes >= now.connections)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20); // the program's side of a connection lives on events
    }
}

QJsonObject ParseMailWithPython(const QString& emlPath)
{
    QProcess python;
    python.start(kPython, {SupportFile(QStringLiteral("parse_mail.py")), emlPath});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

MessageInputs PlainMessage(const TestSmtpServer& server)
{
    return {.senderName = QStringLiteral("Absender"),
            .senderAddress = QStringLiteral("absender@example.org"),
            .subject = QStringLiteral("Test"),
            .text = QStringLiteral("Hallo"),
            .server = server.serverText()};
}

MailAttempt SendTo(const MessageInputs& message, const QString& recipient, SmtpSession* session)
{
    const OutgoingMail mail{.message = message, .recipientName = recipient, .recipientAddress = recipient};
    if (session)
        return SendOneMail(mail, *session);
    SmtpSession own;
    own.SetKeepOpen(false);
    return SendOneMail(mail, own);
}
