#include "smtp/session.h"

#include "smtp/auth.h"
#include "smtp/headers.h"
#include "smtp/sessiontexts.h"
#include "smtp/tlsmemory.h"
#include "smtp/tlspolicy.h"

#include <QHostAddress>
#include <QSslSocket>

#include <algorithm>
#include <optional>

namespace {

using namespace SessionText;

// How the log shows an AUTH line, which holds a secret.
QString MaskedAuth(const AuthMechanism& mechanism)
{
    return QStringLiteral("AUTH %1 ****").arg(QLatin1String(mechanism.name));
}

} // namespace

const ConnectionTexts kConnectionTexts{.notFound = kNotFound,
                                       .noConnection = kNoConnection,
                                       .untrusted = kUntrustedCertificate,
                                       .tlsFailed = kTlsFailed,
                                       .closed = kClosed};

SmtpSession::SmtpSession(QObject* parent) : QObject(parent)
{
    m_loginTimer.setSingleShot(true);
    connect(&m_loginTimer, &QTimer::timeout, this, [this] { Broken(kLoginTimeout); });
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &SmtpSession::KeepAlive);
    connect(&m_channel, &SmtpChannel::Connected, this, &SmtpSession::OnConnected);
    connect(&m_channel, &SmtpChannel::Encrypted, this, &SmtpSession::OnEncrypted);
    connect(&m_channel, &SmtpChannel::Replied, this, &SmtpSession::OnReply);
    connect(&m_channel, &SmtpChannel::Broken, this, &SmtpSession::Broken);
    connect(&m_channel, &SmtpChannel::TimedOut, this, [this] { Broken(kTimeout); });
    connect(&m_channel, &SmtpChannel::Failed, this, &SmtpSession::OnSocketError);
    connect(&m_channel, &SmtpChannel::Logged, this, &SmtpSession::Log);
    connect(&m_channel, &SmtpChannel::Moved, this, [this] {
        if (m_transaction)
            m_transaction->OnMoved();
    });
}

SmtpSession::~SmtpSession()
{
    m_transaction.reset();
    EndConnection(Farewell::None);
}

void SmtpSession::SetKeepOpen(bool keep)
{
    m_keepOpen = keep;
    if (!keep && !m_transaction && IsOpen())
        EndConnection(Farewell::AwaitReply);
}

void SmtpSession::SetMessagesPerConnection(int most)
{
    m_mostPerConnection = std::max(most, 0);
}

int SmtpSession::MostPerConnection() const
{
    return m_mostPerConnection > 0 ? std::min(m_mostPerConnection, kMaxMessagesPerConnection)
                                   : kMaxMessagesPerConnection;
}

bool SmtpSession::IsOpen() const
{
    return m_channel.IsOpen();
}

void SmtpSession::Submit(const SmtpSettings& settings, const OutgoingMessage& message)
{
    if (m_transaction) {
        SubmissionResult busy;
        busy.reason = kBusy;
        QMetaObject::invokeMethod(
            this, [this, busy] { emit Finished(busy); }, Qt::QueuedConnection);
        return;
    }
    m_keepAliveTimer.stop();
    Owner& owner = *this;
    m_transaction = std::make_unique<SmtpTransaction>(message, m_channel, owner);
    m_channel.SetReplyLimit(ServerConnection::Limits().replyMs);
    if (Reusable(settings)) {
        Log(kReusing.arg(settings.server.Url()));
        // A renewed access token serves the next login, should this connection go.
        m_openedWith.accessToken = settings.accessToken;
        m_transaction->Start(m_offered);
        return;
    }
    if (IsOpen())
        EndConnection(Farewell::AwaitReply);
    OpenConnection(settings);
}

bool SmtpSession::Reusable(const SmtpSettings& settings) const
{
    return IsOpen() && m_phase == Phase::Ready && m_openedWith == settings &&
           m_openedTrust == ServerConnection::TrustedCaFile() && m_messagesOnConnection < MostPerConnection();
}

void SmtpSession::Close()
{
    if (m_transaction) {
        Abort();
        return;
    }
    EndConnection(Farewell::AwaitReply);
}

void SmtpSession::Abort()
{
    std::optional<SubmissionResult> cut;
    if (m_transaction) {
        cut = m_transaction->Cancelled(CurrentStage());
        m_transaction.reset();
    }
    EndConnection(Farewell::None);
    // At once rather than queued: the program may be ending, and no event is
    // delivered after this.
    if (cut)
        emit Finished(*cut);
}

void SmtpSession::OpenConnection(SmtpSettings settings)
{
    EndConnection(Farewell::None);
    m_offered = Capabilities();
    m_messagesOnConnection = 0;
    m_openedWith = std::move(settings);
    m_openedTrust = ServerConnection::TrustedCaFile();
    m_phase = Phase::Connecting;
    Log(kConnecting.arg(m_openedWith.server.Url()));
    m_channel.Arm(ServerConnection::Limits().connectMs);
    m_channel.Open(m_openedWith.server, m_openedTrust);
}

void SmtpSession::EndConnection(Farewell farewell)
{
    m_loginTimer.stop();
    m_keepAliveTimer.stop();
    m_phase = Phase::Closed;
    m_channel.End(farewell);
}

void SmtpSession::OnConnected()
{
    m_phase = m_openedWith.server.implicitTls ? Phase::Handshake : Phase::Greeting;
}

void SmtpSession::OnEncrypted()
{
    if (!m_transaction)
        return;
    Log(EncryptionNote(*m_channel.Socket()));
    if (m_phase == Phase::Handshake) {
        m_phase = Phase::Greeting;
        return;
    }
    // Everything the server said before the handshake is forgotten: it says it all
    // again in answer to a new EHLO.
    RememberTls(m_openedWith.server);
    m_phase = Phase::SecureHello;
    SayHello(SmtpCommand::Ehlo);
}

void SmtpSession::OnSocketError(const ConnectionFailure& failure)
{
    if (!m_transaction) {
        // An idle connection that the server ended.
        EndConnection(Farewell::None);
        return;
    }
    ConnectionLost(SocketFault(failure));
}

QString SmtpSession::SocketFault(const ConnectionFailure& failure) const
{
    const bool duringTls = m_phase == Phase::Handshake || m_phase == Phase::StartTls;
    return FailureReason(failure, kConnectionTexts, m_openedWith.server.HostPort(), duringTls);
}

void SmtpSession::Broken(const QString& reason)
{
    if (m_transaction)
        ConnectionLost(reason);
    else
        EndConnection(Farewell::None);
}

void SmtpSession::OnReply(SmtpCommand command, const SmtpReply& reply)
{
    if (!m_transaction) {
        // A reply to a command sent on the idle connection between messages: only
        // its failure matters, which ends the connection.
        if (reply.code >= 400 || !Fits(command, reply.code))
            EndConnection(Farewell::None);
        else if (!m_channel.Awaits())
            m_channel.Disarm();
        return;
    }
    if (command == SmtpCommand::Noop) {
        // The answer to a NOOP that went out before this message came: a server that
        // ends the connection with it has taken nothing of the message yet.
        if (reply.code >= 400 || !Fits(command, reply.code))
            ConnectionLost(kClosed);
        return;
    }
    // A refusal has its place at every stage; any other reply only where it is the
    // one the stage goes on with.
    if (reply.code < 400 && !Fits(command, reply.code))
        return Unfit(command, reply);
    switch (command) {
    case SmtpCommand::Greeting:
        return OnGreeting(reply);
    case SmtpCommand::Ehlo:
    case SmtpCommand::Helo:
        return OnHello(reply, command);
    case SmtpCommand::StartTls:
        return OnStartTls(reply);
    case SmtpCommand::Auth:
        return OnAuth(reply);
    case SmtpCommand::Mail:
        // A kept connection that the server ends at MAIL FROM is as dead as a closed one.
        // After how many messages it did may be its limit per connection.
        if (reply.code == 421 && OverKeptConnection()) {
            m_transaction->NoteConnectionEnded(m_messagesOnConnection);
            return ConnectionLost(kClosed);
        }
        break;
    case SmtpCommand::Rcpt:
    case SmtpCommand::Data:
    case SmtpCommand::EndOfData:
    case SmtpCommand::Rset:
    case SmtpCommand::Noop:
        break;
    }
    m_transaction->OnReply(command, reply);
}

// Nothing the server says can be trusted after it.
void SmtpSession::Unfit(SmtpCommand command, const SmtpReply& reply)
{
    ConnectionLost(StageOf(command), kUnfit.arg(QuotedText(ReportLine(reply.lines.value(0)))));
}

void SmtpSession::Log(const QString& line)
{
    if (m_transaction)
        m_transaction->Log(line);
}

SmtpStage SmtpSession::CurrentStage() const
{
    switch (m_phase) {
    case Phase::Closed:
    case Phase::Connecting:
        return SmtpStage::Connect;
    case Phase::Greeting:
    case Phase::Hello:
        return SmtpStage::Greeting;
    case Phase::Handshake:
    case Phase::StartTls:
    case Phase::SecureHello:
        return SmtpStage::Tls;
    case Phase::Login:
        return SmtpStage::Login;
    case Phase::Ready:
        break;
    }
    return m_transaction->Stage();
}

void SmtpSession::OnGreeting(const SmtpReply& reply)
{
    if (reply.code >= 400)
        return EndAttempt(SmtpStage::Greeting, reply, kGreetingRefused, Farewell::AtOnce);
    m_phase = Phase::Hello;
    SayHello(SmtpCommand::Ehlo);
}

void SmtpSession::SayHello(SmtpCommand command)
{
    const QByteArray verb = command == SmtpCommand::Helo ? "HELO " : "EHLO ";
    m_channel.Send(command, verb + HelloName(m_channel.Socket()->localAddress()));
}

void SmtpSession::OnHello(const SmtpReply& reply, SmtpCommand command)
{
    if (reply.code < 400) {
        m_offered = command == SmtpCommand::Helo ? Capabilities() : ReadCapabilities(reply);
        m_channel.SetEnhancedCodesOffered(m_offered.enhancedCodes);
        return AfterHello();
    }
    // A server that does not know EHLO still knows HELO (RFC 5321, 4.1.4).
    if (command == SmtpCommand::Ehlo && reply.code >= 500 && reply.code <= 504)
        return SayHello(SmtpCommand::Helo);
    EndAttempt(SmtpStage::Greeting, reply, kGreetingRefused, Farewell::AtOnce);
}

// A login never goes out in plain text, except to this machine itself.
bool SmtpSession::TlsRequired() const
{
    return !m_openedWith.login.isEmpty() && !m_channel.ClearLoginAllowed();
}

QString SmtpSession::ClearRefused() const
{
    return ClearRefusal(m_openedWith.server, TlsRequired());
}

void SmtpSession::AfterHello()
{
    if (m_channel.IsEncrypted())
        return StartLogin();
    if (m_offered.startTls) {
        m_phase = Phase::StartTls;
        m_channel.Send(SmtpCommand::StartTls, "STARTTLS");
        return;
    }
    if (const QString refused = ClearRefused(); !refused.isEmpty())
        return EndAttempt(SmtpStage::Tls, {}, refused, Farewell::AtOnce);
    StartLogin();
}

void SmtpSession::OnStartTls(const SmtpReply& reply)
{
    if (reply.code < 400) {
        m_channel.Arm(ServerConnection::Limits().connectMs);
        m_channel.StartTls();
        return;
    }
    if (const QString refused = ClearRefused(); !refused.isEmpty())
        return EndAttempt(SmtpStage::Tls, reply, refused, Farewell::AtOnce);
    // Without a login nothing secret goes out: the message goes unencrypted, as it
    // would to a server that offers no TLS at all.
    StartLogin();
}

// The AUTH exchange: the mechanism's table (smtp/auth.h) says what goes out, the
// session how many rounds and how long it may take.
void SmtpSession::StartLogin()
{
    if (m_openedWith.login.isEmpty() || m_offered.authMechanisms.isEmpty()) {
        // A server that offers no AUTH says at MAIL FROM whether it wants one.
        ConnectionReady();
        return;
    }
    m_phase = Phase::Login;
    const bool withToken = !m_openedWith.accessToken.isEmpty();
    m_login = {.mechanism = ChooseAuthMechanism(m_offered.authMechanisms, LoginCredentials())};
    if (!m_login.mechanism) {
        // A password login where the server offers token logins only: the provider
        // has turned passwords off.
        m_transaction->NoteLogin(false, !withToken && OffersTokenLoginsOnly(m_offered.authMechanisms));
        return EndAttempt(
            SmtpStage::Login, {},
            (withToken ? kNoTokenMechanism : kNoMechanism).arg(m_offered.authMechanisms.join(u' ')),
            Farewell::AwaitReply);
    }
    const QByteArray name = m_login.mechanism->name;
    const std::optional<QByteArray> initial = m_login.mechanism->initialResponse(LoginCredentials());
    m_loginTimer.start(ServerConnection::Limits().loginMs);
    if (initial)
        m_channel.Send(SmtpCommand::Auth, "AUTH " + name + ' ' + initial->toBase64(),
                       MaskedAuth(*m_login.mechanism));
    else
        m_channel.Send(SmtpCommand::Auth, "AUTH " + name);
}

void SmtpSession::OnAuth(const SmtpReply& reply)
{
    if (reply.code >= 400) {
        // A refusal for now ("454 4.7.0 Temporary authentication failure") is none of the token.
        const bool tokenRefused = m_login.mechanism->takesToken && reply.code >= 500;
        m_transaction->NoteLogin(tokenRefused, false);
        return EndAttempt(SmtpStage::Login, reply, tokenRefused ? kTokenRefused : kLoginRefused,
                          Farewell::AtOnce);
    }
    // After "*" the exchange is over, whatever the server says: a refusal ends it as
    // it should, another challenge would go on for ever.
    if (m_login.cancelled)
        return ConnectionLost(kLoginEndless);
    if (reply.code != 334)
        return ConnectionReady();
    const QByteArray challenge = QByteArray::fromBase64(reply.lines.value(0).mid(4).trimmed().toLatin1());
    const std::optional<QByteArray> answer =
        m_login.mechanism->answer(LoginCredentials(), m_login.challenges++, challenge);
    if (!answer) {
        // The mechanism has nothing left to say: "*" cancels the exchange, once.
        m_login.cancelled = true;
        m_channel.Send(SmtpCommand::Auth, "*");
        return;
    }
    if (m_login.mechanism->takesToken) {
        // The server's error about the token, and the answer that lets it say no:
        // neither is secret.
        Log(kTokenError.arg(HeaderText(QString::fromUtf8(challenge.left(kTokenErrorShown)))));
        m_channel.Send(SmtpCommand::Auth, answer->toBase64(), answer->isEmpty() ? kEmptyLine : QString());
        return;
    }
    m_channel.Send(SmtpCommand::Auth, answer->toBase64(), MaskedAuth(*m_login.mechanism));
}

Credentials SmtpSession::LoginCredentials() const
{
    return {.login = m_openedWith.login,
            .password = m_openedWith.password,
            .accessToken = m_openedWith.accessToken,
            .host = m_openedWith.server.host,
            .port = m_openedWith.server.port};
}

void SmtpSession::ConnectionReady()
{
    m_loginTimer.stop();
    m_phase = Phase::Ready;
    m_transaction->Start(m_offered);
}

void SmtpSession::KeepAlive()
{
    if (m_transaction || m_phase != Phase::Ready || !IsOpen()) {
        m_keepAliveTimer.stop();
        return;
    }
    // One at a time: a server that does not answer the last one ends the connection
    // by the reply limit.
    if (!m_channel.Awaits())
        m_channel.Send(SmtpCommand::Noop, "NOOP");
}

void SmtpSession::ConnectionLost(const QString& reason)
{
    ConnectionLost(CurrentStage(), reason);
}

void SmtpSession::ConnectionLost(SmtpStage stage, const QString& reason)
{
    // A kept connection that turns out dead before the server accepted MAIL FROM
    // carried nothing of this message: a new one takes it.
    if (OverKeptConnection() && m_transaction->Untouched()) {
        Log(kCarriedOver);
        m_transaction->Withdraw();
        OpenConnection(m_openedWith);
        return;
    }
    EndAttempt(stage, {}, reason, Farewell::None);
}

void SmtpSession::EndAttempt(SmtpStage stage, const SmtpReply& reply, const QString& reason,
                             Farewell farewell)
{
    // The transaction takes its verdict while the connection can still tell whether
    // the final dot left.
    m_transaction->Fail(stage, reply, reason);
    EndConnection(farewell);
}

bool SmtpSession::ConnectionGoesOn() const
{
    return m_keepOpen && m_messagesOnConnection + 1 < MostPerConnection();
}

void SmtpSession::TransactionOver(SmtpTransaction::Afterwards afterwards)
{
    if (afterwards == SmtpTransaction::Afterwards::Drop)
        EndConnection(Farewell::None);
    SubmissionResult result = m_transaction->Result();
    result.servedBefore = m_messagesOnConnection;
    const bool goesOn = ConnectionGoesOn();
    m_transaction.reset();
    // What has not gone out yet belongs to no message's log.
    m_channel.ForgetUnsent();
    if (m_phase == Phase::Ready && IsOpen()) {
        ++m_messagesOnConnection;
        if (!goesOn) {
            EndConnection(Farewell::AwaitReply);
        } else {
            if (!m_channel.Awaits())
                m_channel.Disarm();
            m_keepAliveTimer.start(ServerConnection::Limits().keepAliveMs);
        }
    }
    // Never from inside Submit: whoever waits for it has always connected first.
    QMetaObject::invokeMethod(
        this, [this, result] { emit Finished(result); }, Qt::QueuedConnection);
}
