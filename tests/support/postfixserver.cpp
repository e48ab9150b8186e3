#include "postfixserver.h"

#include "dovecotserver.h"
#include "testcertificate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace {

// The headers Postfix puts on top of a delivered copy; its Received header is the
// first one and ends them.
struct Trace
{
    QByteArray returnPath;
    QByteArray deliveredTo;
    QByteArray received;
    qsizetype contentStart = 0;
};

Trace ReadTrace(const QByteArray& raw)
{
    Trace trace;
    QByteArray originalTo;
    QByteArray* last = nullptr;
    qsizetype at = 0;
    while (at < raw.size()) {
        qsizetype end = raw.indexOf('\n', at);
        end = end < 0 ? raw.size() : end + 1;
        const QByteArray line = raw.mid(at, end - at);
        QByteArray* header = nullptr;
        if (last && (line.startsWith(' ') || line.startsWith('\t')))
            header = last;
        else if (last == &trace.received)
            break;
        else if (line.startsWith("Return-Path: "))
            header = &trace.returnPath;
        else if (line.startsWith("X-Original-To: "))
            header = &originalTo;
        else if (line.startsWith("Delivered-To: "))
            header = &trace.deliveredTo;
        else if (line.startsWith("Received: "))
            header = &trace.received;
        else
            break;
        *header += line;
        last = header;
        at = end;
    }
    trace.contentStart = at;
    return trace;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString HeaderValue(const QByteArray& header)
{
    const qsizetype colon = header.indexOf(':');
    return QString::fromUtf8(header.mid(colon + 1)).simplified();
}

// A maildir file is named "<seconds>.V<device>I<inode>M<microseconds>.<host>" by
// the time of its delivery.
std::pair<qint64, qint64> DeliveryTime(const QString& name)
{
    static const QRegularExpression parts(QStringLiteral(R"(^(\d+)\.[^.]*M(\d+)\.)"));
    const QRegularExpressionMatch match = parts.match(name);
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

TestPostfix::Session ParseSession(const QString& counts)
{
    // "ehlo=2 starttls=1 auth=0/1 mail=3/5 … commands=15/18": succeeded/sent, or one
    // number when all succeeded.
    TestPostfix::Session session;
    for (const QString& item : counts.split(u' ', Qt::SkipEmptyParts)) {
        const QString name = item.section(u'=', 0, 0);
        const QString value = item.section(u'=', 1);
        session.succeeded[name] = value.section(u'/', 0, 0).toInt();
        session.sent[name] = value.contains(u'/') ? value.section(u'/', 1).toInt() : session.succeeded[name];
    }
    return session;
}

void CountLogLine(const QString& line, TestPostfix::Events& events)
{
    static const QRegularExpression connect(QStringLiteral(R"(/smtpd\[\d+\]: connect from )"));
    static const QRegularExpression disconnect(QStringLiteral(R"(/smtpd\[\d+\]: disconnect from \S+ (.*)$)"));
    static const QRegularExpression saslMethod(QStringLiteral(R"(\bsasl_method=([^,\s]+))"));
    static const QRegularExpression reject(
        QStringLiteral(R"(NOQUEUE: reject: (\S+) from \S+: (.*?); from=)"));
    // The next hop that refuses the failing recipients is part of the instance, not
    // of what a client saw.
    if (line.contains(QLatin1String(" refuser postfix/")))
        return;
    QRegularExpressionMatch match;
    if (line.contains(connect))
        ++events.connections;
    else if (match = disconnect.match(line); match.hasMatch()) {
        ++events.disconnects;
        events.sessions << ParseSession(match.captured(1));
    } else if (line.contains(QLatin1String(": lost connection after ")))
        ++events.lostConnections;
    else if (line.contains(QLatin1String(" authentication failed")))
        ++events.authFailures;
    else if (match = saslMethod.match(line); match.hasMatch())
        events.saslMethods << match.captured(1);
    else if (line.contains(QLatin1String("Message delivery request rate limit exceeded")))
        ++events.rateLimited;
    else if (line.contains(QLatin1String("improper command pipelining")))
        ++events.improperPipelining;
    else if (match = reject.match(line); match.hasMatch())
        events.rejects << match.captured(1) + u' ' + match.captured(2);
}

} // namespace

QByteArray TestPostfix::Message::raw() const
{
    return ReadAll(path);
}

QByteArray TestPostfix::Message::content() const
{
    const QByteArray all = raw();
    return all.mid(ReadTrace(all).contentStart);
}

TestPostfix::TestPostfix() : TestPostfix(Options{}) {}

TestPostfix::TestPostfix(const Options& options) : m_options(options)
{
    if (const TestDovecot* mailbox = options.senderMailbox) {
        m_options.user = mailbox->options().user;
        m_options.password = mailbox->options().password;
    }
    m_error = unavailableReason();
    const TestCertificate& certificate = SharedTestCertificate();
    if (m_error.isEmpty())
        m_error = certificate.error;
    if (!m_error.isEmpty())
        return;
    QStringList args{
        QStringLiteral("--dir"),      m_dir.path(),        QStringLiteral("--cert"), certificate.certFile,
        QStringLiteral("--key"),      certificate.keyFile, QStringLiteral("--user"), m_options.user,
        QStringLiteral("--password"), m_options.password};
    for (const QString& domain : options.domains)
        args << QStringLiteral("--domain") << domain;
    for (const QString& address : options.refusedRecipients)
        args << QStringLiteral("--refuse") << address;
    if (options.messageRateLimit > 0)
        args << QStringLiteral("--message-rate-limit") << QString::number(options.messageRateLimit)
             << QStringLiteral("--rate-time-unit") << QString::number(options.rateTimeUnitSeconds);
    for (const QString& address : options.failingRecipients)
        args << QStringLiteral("--fail") << address;
    if (const TestDovecot* mailbox = options.senderMailbox) {
        args << QStringLiteral("--dovecot-auth-port") << QString::number(mailbox->authPort())
             << QStringLiteral("--lmtp-port") << QString::number(mailbox->lmtpPort())
             << QStringLiteral("--lmtp-recipient") << mailbox->options().user;
    }
    m_port = m_script.Start(QStringLiteral("postfix_instance.py"), args, &m_error);
}

TestPostfix::~TestPostfix()
{
    // The script stops the instance once its input ends; a kill would leave it running.
    m_script.StopByClosingInput(30000);
}

QString TestPostfix::unavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("Postfix runs only as root: its master process refuses every other user");
    for (const char* program : {"/usr/sbin/postfix", "/usr/sbin/saslpasswd2"}) {
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
            return QString::fromLatin1(program) +
                   QStringLiteral(" is missing: scripts/install-deps.sh installs postfix and sasl2-bin");
    }
    return {};
}

QString TestPostfix::serverText() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString TestPostfix::caFile()
{
    return SharedTestCertificate().certFile;
}

QList<TestPostfix::Message> TestPostfix::messages() const
{
    const QDir inbox(m_dir.filePath(QStringLiteral("mail/inbox/new")));
    QStringList names = inbox.entryList(QDir::Files, QDir::Name);
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return DeliveryTime(a) < DeliveryTime(b); });
    static const QRegularExpression queueId(QStringLiteral(R"(\bid ([0-9A-Za-z]+))"));
    QList<Message> result;
    for (const QString& name : names) {
        Message message;
        message.path = inbox.filePath(name);
        const Trace trace = ReadTrace(message.raw());
        message.recipient = HeaderValue(trace.deliveredTo);
        message.mailFrom = HeaderValue(trace.returnPath).remove(u'<').remove(u'>');
        message.queueId = queueId.match(QString::fromUtf8(trace.received)).captured(1);
        result << message;
    }
    return result;
}

TestPostfix::Events TestPostfix::events() const
{
    Events events;
    const QString log = logText();
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts))
        CountLogLine(line, events);
    return events;
}

QString TestPostfix::logText() const
{
    return QString::fromUtf8(ReadAll(m_dir.filePath(QStringLiteral("maillog"))));
}

bool TestPostfix::waitForMessages(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return messages().size() >= count; }, timeoutMs);
}

bool TestPostfix::waitForSessions(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return events().disconnects >= count; }, timeoutMs);
}

QMap<QString, int> Delivered(const TestPostfix& postfix)
{
    QMap<QString, int> delivered;
    for (const TestPostfix::Message& message : postfix.messages())
        ++delivered[message.recipient.toLower()];
    return delivered;
}
