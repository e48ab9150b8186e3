#include "account/serverprobe.h"

#include <QSslSocket>

ServerProbe::ServerProbe(QObject* parent) : QObject(parent)
{
    connect(&m_channel, &SmtpChannel::Replied, this, &ServerProbe::OnReply);
    connect(&m_channel, &SmtpChannel::Encrypted, this, &ServerProbe::OnEncrypted);
    connect(&m_channel, &SmtpChannel::Failed, this, [this](const ConnectionFailure& failure) {
        if (failure.kind == ConnectionFailure::Kind::NotFound)
            return Finish(false, QStringLiteral("%1 nicht gefunden").arg(m_server.host));
        Finish(false, failure.detail);
    });
    connect(&m_channel, &SmtpChannel::Broken, this, [this](const QString& reason) { Finish(false, reason); });
    connect(&m_channel, &SmtpChannel::TimedOut, this,
            [this] { Finish(false, QStringLiteral("Zeitüberschreitung")); });
}

void ServerProbe::Start(const SmtpServerAddress& server, int timeMs, const QString& trustedCaFile)
{
    Cancel();
    m_server = server;
    m_offered = Capabilities();
    m_running = true;
    m_channel.Arm(timeMs);
    m_channel.Open(server, trustedCaFile);
}

void ServerProbe::Cancel()
{
    m_running = false;
    m_channel.End(SmtpChannel::Farewell::None);
}

void ServerProbe::OnReply(SmtpCommand command, const SmtpReply& reply)
{
    if (!Fits(command, reply.code))
        return Finish(false, reply.lines.value(0));
    switch (command) {
    case SmtpCommand::Greeting:
        m_channel.Send(SmtpCommand::Ehlo, "EHLO " + HelloName(m_channel.Socket()->localAddress()));
        return;
    case SmtpCommand::Ehlo:
        return OnHello(reply);
    case SmtpCommand::StartTls:
        m_channel.StartTls();
        return;
    default:
        return Finish(false, reply.lines.value(0));
    }
}

void ServerProbe::OnHello(const SmtpReply& reply)
{
    m_offered = ReadCapabilities(reply);
    if (m_channel.IsEncrypted())
        return Finish(true, QString());
    // A password never goes out in clear: a server without TLS is none to take.
    if (!m_offered.startTls)
        return Finish(false, QStringLiteral("kein STARTTLS"));
    m_channel.Send(SmtpCommand::StartTls, "STARTTLS");
}

// The certificate passed (smtp/connection.h).
void ServerProbe::OnEncrypted()
{
    // After STARTTLS the server says again what it offers; with TLS from the first
    // byte the greeting is still to come.
    if (!m_server.implicitTls)
        m_channel.Send(SmtpCommand::Ehlo, "EHLO " + HelloName(m_channel.Socket()->localAddress()));
}

void ServerProbe::Finish(bool usable, const QString& fault)
{
    if (!m_running)
        return;
    m_running = false;
    m_channel.Disarm();
    // QUIT before any login, and not waited for.
    m_channel.End(usable ? SmtpChannel::Farewell::AwaitReply : SmtpChannel::Farewell::None);
    emit Done({.server = m_server, .usable = usable, .offered = m_offered, .fault = fault});
}
