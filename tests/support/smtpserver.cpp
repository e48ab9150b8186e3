#include "smtpserver.h"

#include "eventcount.h"
#include "smtp/session.h"
#include "testcertificate.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

QStringList BehaviourArguments(const TestSmtpServer::Options& options)
{
    QStringList args;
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
    if (options.pipelining)
        args << QStringLiteral("--pipelining");
    if (options.sizeLimit > 0)
        args << QStringLiteral("--size-limit") << QString::number(options.sizeLimit);
    return args;
}

QStringList LimitArguments(const TestSmtpServer::Options& options)
{
    QStringList args;
    if (options.dailyQuota > 0)
        args << QStringLiteral("--daily-quota") << QString::number(options.dailyQuota);
    if (options.throttleAfter > 0)
        args << QStringLiteral("--throttle-after") << QString::number(options.throttleAfter)
             << QStringLiteral("--throttle-seconds") << QString::number(options.throttleSeconds);
    if (options.windowCount > 0)
        args << QStringLiteral("--window-count") << QString::number(options.windowCount)
             << QStringLiteral("--window-seconds") << QString::number(options.windowSeconds);
    if (options.limitChangesAfter > 0)
        args << QStringLiteral("--limit-change-after") << QString::number(options.limitChangesAfter)
             << QStringLiteral("--later-window-count") << QString::number(options.laterWindowCount);
    if (options.bucketPerMinute > 0)
        args << QStringLiteral("--bucket-per-minute") << QString::number(options.bucketPerMinute)
             << QStringLiteral("--bucket-burst") << QString::number(options.bucketBurst);
    if (options.pauseAfter > 0)
        args << QStringLiteral("--pause-after") << QString::number(options.pauseAfter)
             << QStringLiteral("--pause-seconds") << QString::number(options.pauseSeconds);
    if (options.connectionLimit > 0)
        args << QStringLiteral("--connection-limit") << QString::number(options.connectionLimit)
             << QStringLiteral("--connection-limit-reply") << options.connectionLimitReply;
    if (options.alternateRefusal)
        args << QStringLiteral("--alternate-refusal");
    return args;
}

QStringList ReplyArguments(const TestSmtpServer::Options& options)
{
    QStringList args;
    for (const auto& [address, reply] : options.recipientReplies)
        args << QStringLiteral("--recipient-reply") << address << reply;
    for (const TestSmtpServer::StageReply& row : options.stageReplies)
        args << QStringLiteral("--stage-reply") << row.stage << QString::number(row.skip)
             << QString::number(row.count) << row.reply;
    return args;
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
    if (!options.listenAddress.isEmpty())
        args << QStringLiteral("--host") << options.listenAddress;
    if (options.port != 0)
        args << QStringLiteral("--port") << QString::number(options.port);
    if (mode == u"starttls" || mode == u"implicit") {
        const TestCertificate& certificate = SharedTestCertificate();
        if (options.certFile.isEmpty() && !certificate.error.isEmpty()) {
            m_error = certificate.error;
            return;
        }
        args << QStringLiteral("--cert")
             << (options.certFile.isEmpty() ? certificate.certFile : options.certFile)
             << QStringLiteral("--key")
             << (options.keyFile.isEmpty() ? certificate.keyFile : options.keyFile);
    }
    args << BehaviourArguments(options) << LimitArguments(options) << ReplyArguments(options);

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
    return SharedTestCertificate().certFile;
}

QString TestSmtpServer::keyFile()
{
    return SharedTestCertificate().keyFile;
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
    return QTest::qWaitFor([&] { return messages().size() >= count; }, timeoutMs);
}

TestSmtpServer::Events TestSmtpServer::events() const
{
    // The lines smtp_server.py writes, one per event.
    static const std::pair<QByteArrayView, int Events::*> kinds[] = {
        {"connect", &Events::connections},
        {"auth", &Events::authExchanges},
        {"quit", &Events::quits},
        {"close", &Events::closes},
        {"idle-close", &Events::idleCloses},
        {"helo", &Events::helos},
        {"ehlo", &Events::ehlos},
        {"mail", &Events::mails},
        {"mail-refused", &Events::refusedMails},
        {"rset", &Events::rsets},
        {"noop", &Events::noops},
        {"pipelined", &Events::pipelinedTransactions},
    };
    return CountEvents(QDir(m_dir.path()).filePath(QStringLiteral("events")), kinds);
}

bool TestSmtpServer::waitForAllClosed(int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            const Events now = events();
            return now.closes >= now.connections;
        },
        timeoutMs);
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
    return {.account = {.senderName = QStringLiteral("Absender"),
                        .senderAddress = QStringLiteral("absender@example.org"),
                        .server = server.serverText()},
            .subject = QStringLiteral("Test"),
            .text = QStringLiteral("Hallo")};
}

MailAttempt SendAndWait(const OutgoingMail& mail, SmtpSession& session)
{
    std::optional<MailAttempt> attempt;
    QEventLoop loop;
    SendOneMail(mail, session, [&](const MailAttempt& done) {
        attempt = done;
        loop.quit();
    });
    if (!attempt)
        loop.exec();
    return attempt.value_or(MailAttempt{});
}

MailAttempt SendTo(const MessageInputs& message, const QString& recipient, SmtpSession* session)
{
    const OutgoingMail mail{.message = message, .recipientName = recipient, .recipientAddress = recipient};
    if (session)
        return SendAndWait(mail, *session);
    SmtpSession own;
    own.SetKeepOpen(false);
    return SendAndWait(mail, own);
}
