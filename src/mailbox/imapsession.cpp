#include "mailbox/imapsession.h"

#include "mailbox/imapcommand.h"
#include "mailbox/imaptexts.h"
#include "smtp/bearer.h"
#include "smtp/headers.h"

#include <QSslSocket>

#include <utility>

namespace {

using namespace ImapText;

const ConnectionTexts kConnectionTexts{.notFound = kNotFound,
                                       .noConnection = kNoConnection,
                                       .untrusted = kUntrustedCertificate,
                                       .tlsFailed = kTlsFailed,
                                       .closed = kClosed};

// What the socket reads ahead of the session: what a server sends beyond it waits in
// the network until the session has taken what came before.
constexpr qint64 kReadAhead = 1024 * 1024;
// A literal may be this much larger than the part of a message asked for, for the
// other values a server puts into the same response.
constexpr qsizetype kLiteralSlack = 64 * 1024;

QString FaultReason(ImapResponseReader::Fault fault)
{
    switch (fault) {
    case ImapResponseReader::Fault::LineTooLong:
        return kLineTooLong.arg(ImapResponseReader::kMaxLineBytes);
    case ImapResponseReader::Fault::LiteralTooLarge:
        return kLiteralTooLarge;
    case ImapResponseReader::Fault::NotAResponse:
    case ImapResponseReader::Fault::None:
        break;
    }
    return kNotAResponse;
}

// The server as the connection takes it.
SmtpServerAddress Endpoint(const ImapServerAddress& server)
{
    return {.host = server.host, .port = server.port, .implicitTls = server.implicitTls};
}

const ServerConnection::Timeouts& Limits()
{
    return ServerConnection::Limits();
}

// A response as a report shows it: its text without the tag, a literal as its size.
QString ShownLine(const ImapResponse& response)
{
    return HeaderText(QString::fromUtf8(response.text.left(500)));
}

QByteArrayList CapabilitiesOf(const QByteArray& text)
{
    QByteArrayList capabilities;
    for (const QByteArray& word : text.split(' ')) {
        if (!word.isEmpty())
            capabilities << word.toUpper();
    }
    return capabilities;
}

} // namespace

ImapSession::ImapSession(QObject* parent) : QObject(parent)
{
    m_connection.SetReadAhead(kReadAhead);
    connect(&m_connection, &ServerConnection::TimedOut, this, &ImapSession::OnTimeout);
    connect(&m_connection, &ServerConnection::Connected, this, &ImapSession::OnConnected);
    connect(&m_connection, &ServerConnection::Encrypted, this, &ImapSession::OnEncrypted);
    connect(&m_connection, &ServerConnection::ReadyRead, this, &ImapSession::OnReadyRead);
    connect(&m_connection, &ServerConnection::Failed, this, &ImapSession::OnSocketError);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_call != Call::None)
            Fail(kDeadline.arg(Limits().callMs / 1000));
    });
}

ImapSession::~ImapSession()
{
    DropConnection();
}

bool ImapSession::IsOpen() const
{
    return m_connection.State() == QAbstractSocket::ConnectedState;
}

bool ImapSession::BeginCall(Call call, ImapStage stage)
{
    if (m_call != Call::None) {
        EmitDone({.stage = m_stage, .reason = kBusy});
        return false;
    }
    m_call = call;
    m_stage = stage;
    if (call != Call::Open && !(IsOpen() && m_phase == Phase::Ready)) {
        Fail(kNotOpen);
        return false;
    }
    // An Open begins with a connection of its own.
    if (call == Call::Open)
        DropConnection();
    // However the server keeps talking, a call ends within its time.
    m_deadline.start(Limits().callMs);
    return true;
}

void ImapSession::Open(const ImapSettings& settings)
{
    if (!BeginCall(Call::Open, ImapStage::Connect))
        return;
    m_settings = settings;
    m_reader.Clear();
    m_reader.SetMaxLiteralBytes(kLiteralSlack);
    m_phase = Phase::Connecting;
    m_capabilities.clear();
    m_byeLine.clear();
    m_status = {};
    m_connection.Arm(Limits().connectMs);
    m_connection.Open(Endpoint(settings.server), ServerConnection::TrustedCaFile());
}

void ImapSession::OnConnected()
{
    const bool implicitTls = m_settings.server.implicitTls;
    m_phase = implicitTls ? Phase::Handshake : Phase::Greeting;
    m_stage = implicitTls ? ImapStage::Tls : ImapStage::Greeting;
}

void ImapSession::OnEncrypted()
{
    if (m_phase != Phase::StartTls) {
        // TLS from the first byte: the greeting follows
        m_phase = Phase::Greeting;
        m_stage = ImapStage::Greeting;
        return;
    }
    // Everything the server said before the handshake is forgotten, its capabilities
    // too: it says them again.
    m_phase = Phase::Capability;
    m_capabilities.clear();
    Send(Command::Capability, {"CAPABILITY"}, ImapStage::Greeting);
}

void ImapSession::OnReadyRead()
{
    m_reader.Feed(m_connection.TakeReceived());
    for (const ImapResponse& response : m_reader.TakeResponses()) {
        HandleResponse(response);
        // The connection may have ended, or TLS begun: the rest of what came is void.
        if (!m_connection.ReadGoesOn())
            return;
    }
    if (m_reader.CurrentFault() != ImapResponseReader::Fault::None) {
        if (m_call != Call::None)
            Fail(FaultReason(m_reader.CurrentFault()));
        else
            DropConnection();
    }
}

void ImapSession::HandleResponse(const ImapResponse& response)
{
    if (m_call == Call::None) {
        // An idle connection: only a server that ends it has something to say.
        if (response.kind == ImapResponse::Kind::Untagged && ReadStatus(response.text).word == "BYE")
            DropConnection();
        return;
    }
    if (m_command != Command::None || !Greeted())
        m_connection.Arm(Limits().replyMs);
    switch (response.kind) {
    case ImapResponse::Kind::Untagged:
        return HandleUntagged(response);
    case ImapResponse::Kind::Continuation:
        return HandleContinuation(response);
    case ImapResponse::Kind::Tagged:
        if (m_command == Command::None || response.tag != m_tag)
            return Fail(kOutOfTurn, ShownLine(response));
        return HandleTagged(ReadStatus(response.text), response);
    }
}

void ImapSession::HandleUntagged(const ImapResponse& response)
{
    const ImapStatus status = ReadStatus(response.text);
    if (!Greeted()) {
        if (status.word == "BYE" || status.word.isEmpty())
            return FailRefused(kGreetingRefused, response);
        if (status.code == "CAPABILITY")
            m_capabilities = CapabilitiesOf(status.codeText);
        return OnGreeting(status);
    }
    if (status.word == "BYE") {
        // The server is about to close; its reason goes with the end of the connection.
        m_byeLine = ShownLine(response);
        return;
    }
    if (!status.word.isEmpty()) {
        if (status.code == "CAPABILITY")
            m_capabilities = CapabilitiesOf(status.codeText);
        else if (status.code == "UIDVALIDITY")
            m_status.uidValidity = status.codeText.toUInt();
        else if (status.code == "UIDNEXT")
            m_status.uidNext = status.codeText.toUInt();
        return;
    }
    if (response.text.startsWith("CAPABILITY ")) {
        m_capabilities = CapabilitiesOf(response.text.mid(11));
        return;
    }
    const qsizetype blank = response.text.indexOf(' ');
    const QByteArray what = response.text.mid(blank + 1).toUpper();
    if (what == "EXISTS")
        m_status.exists = response.text.left(blank).toUInt();
    else if (what.startsWith("FETCH ") &&
             (m_command == Command::FetchHeaders || m_command == Command::FetchMessages))
        ReadFetch(response);
}

void ImapSession::OnGreeting(const ImapStatus& status)
{
    m_phase = Phase::Capability;
    m_stage = ImapStage::Greeting;
    if (status.word == "PREAUTH") {
        // Logged in by the connection itself: nothing secret goes out, but the mail
        // would come back unencrypted over anything but this machine.
        if (TlsRequired()) {
            m_stage = ImapStage::Tls;
            return Fail(kNoStartTls);
        }
        m_phase = Phase::Ready;
        return Succeed();
    }
    if (m_capabilities.isEmpty())
        return Send(Command::Capability, {"CAPABILITY"}, ImapStage::Greeting);
    AfterCapability();
}

void ImapSession::HandleTagged(const ImapStatus& status, const ImapResponse& response)
{
    const Command command = std::exchange(m_command, Command::None);
    m_partsLeft.clear();
    const bool ok = status.word == "OK";
    switch (command) {
    case Command::Capability:
        if (!ok)
            return FailRefused(kGreetingRefused, response);
        return AfterCapability();
    case Command::StartTls:
        if (!ok)
            return FailRefused(kStartTlsRefused, response);
        // What the server put after its answer is forgotten with the reader.
        m_reader.Clear();
        m_connection.Arm(Limits().connectMs);
        m_connection.StartTls();
        return;
    case Command::Login:
    case Command::Authenticate:
        if (!ok)
            return FailRefused(m_settings.accessToken.isEmpty() ? kLoginRefused : kTokenRefused, response);
        m_phase = Phase::Ready;
        return Succeed();
    case Command::Examine:
        if (!ok)
            return FailRefused(kExamineRefused, response);
        return Succeed();
    case Command::FetchHeaders:
    case Command::FetchMessages:
        if (!ok)
            return FailRefused(kFetchRefused, response);
        return Succeed();
    case Command::None:
        return;
    }
}

void ImapSession::HandleContinuation(const ImapResponse& response)
{
    if (!m_partsLeft.isEmpty())
        return SendNextPart();
    if (m_command == Command::Authenticate) {
        // A challenge after the whole login went out is a refusal that waits for the
        // client's empty answer (XOAUTH2, OAUTHBEARER); a second one is cancelled.
        m_connection.Write(m_phase == Phase::Challenged ? "*\r\n" : "\r\n");
        m_phase = Phase::Challenged;
        return;
    }
    Fail(kOutOfTurn, ShownLine(response));
}

void ImapSession::Send(Command command, const QByteArrayList& parts, ImapStage stage)
{
    m_command = command;
    m_stage = stage;
    m_tag = 'q' + QByteArray::number(++m_nextTag);
    m_partsLeft = parts;
    m_partsLeft.first().prepend(m_tag + ' ');
    SendNextPart();
}

void ImapSession::SendNextPart()
{
    m_connection.Write(m_partsLeft.takeFirst() + "\r\n");
    m_connection.Arm(Limits().replyMs);
}

// A login never goes out in plain text, except to this machine itself; nor does the
// mail of a connection logged in by its greeting.
bool ImapSession::TlsRequired() const
{
    return !m_connection.IsEncrypted() && !m_connection.ClearLoginAllowed();
}

void ImapSession::AfterCapability()
{
    if (!m_connection.IsEncrypted() && m_capabilities.contains("STARTTLS")) {
        m_phase = Phase::StartTls;
        return Send(Command::StartTls, {"STARTTLS"}, ImapStage::Tls);
    }
    if (TlsRequired()) {
        m_stage = ImapStage::Tls;
        return Fail(kNoStartTls);
    }
    StartLogin();
}

void ImapSession::StartLogin()
{
    m_phase = Phase::Login;
    m_stage = ImapStage::Login;
    const QByteArray login = m_settings.login.toUtf8();
    const bool saslIr = m_capabilities.contains("SASL-IR");
    const auto authenticate = [&](const QByteArray& mechanism, const QByteArray& initial) {
        const QByteArray response = initial.toBase64();
        Send(Command::Authenticate,
             saslIr ? QByteArrayList{"AUTHENTICATE " + mechanism + ' ' + response}
                    : QByteArrayList{"AUTHENTICATE " + mechanism, response},
             ImapStage::Login);
    };
    if (!m_settings.accessToken.isEmpty()) {
        if (m_capabilities.contains("AUTH=OAUTHBEARER"))
            return authenticate("OAUTHBEARER",
                                OAuthBearerInitialResponse(m_settings.login, m_settings.accessToken,
                                                           m_settings.server.host, m_settings.server.port));
        if (m_capabilities.contains("AUTH=XOAUTH2"))
            return authenticate("XOAUTH2", XOAuth2InitialResponse(m_settings.login, m_settings.accessToken));
        return Fail(kNoTokenLogin);
    }
    if (m_capabilities.contains("AUTH=PLAIN"))
        return authenticate("PLAIN", '\0' + login + '\0' + m_settings.password.toUtf8());
    if (m_capabilities.contains("LOGINDISABLED"))
        return Fail(kNoLoginMechanism);
    QByteArrayList parts{"LOGIN"};
    const bool literalPlus = m_capabilities.contains("LITERAL+");
    AddImapString(parts, login, literalPlus);
    AddImapString(parts, m_settings.password.toUtf8(), literalPlus);
    Send(Command::Login, parts, ImapStage::Login);
}

void ImapSession::Examine(const QByteArray& mailbox)
{
    if (!BeginCall(Call::Examine, ImapStage::Examine))
        return;
    m_status = {};
    Send(Command::Examine, {ExamineCommand(mailbox)}, ImapStage::Examine);
}

void ImapSession::FetchHeaders(quint32 firstUid, const QByteArrayList& fields, qsizetype maxBytes)
{
    if (!BeginCall(Call::Fetch, ImapStage::Fetch))
        return;
    m_firstUid = std::max<quint32>(firstUid, 1);
    m_reader.SetMaxLiteralBytes(maxBytes + kLiteralSlack);
    Send(Command::FetchHeaders, {FetchHeadersCommand(m_firstUid, fields, maxBytes)}, ImapStage::Fetch);
}

void ImapSession::FetchMessages(const QList<quint32>& uids, qsizetype maxBytes)
{
    if (!BeginCall(Call::Fetch, ImapStage::Fetch))
        return;
    if (uids.isEmpty())
        return Succeed();
    m_firstUid = 1;
    m_reader.SetMaxLiteralBytes(maxBytes + kLiteralSlack);
    Send(Command::FetchMessages, {FetchMessagesCommand(uids, maxBytes)}, ImapStage::Fetch);
}

void ImapSession::ReadFetch(const ImapResponse& response)
{
    std::optional<FetchItems> items = ReadFetchItems(response);
    if (!items)
        return Fail(kNotAResponse, ShownLine(response));
    // A FETCH the server sends of its own accord (new flags) carries no body.
    if (!items->body || items->uid < m_firstUid)
        return;
    emit Fetched(FetchedMessage{.uid = items->uid, .size = items->size, .bytes = std::move(*items->body)});
}

void ImapSession::Logout()
{
    m_deadline.stop();
    m_call = Call::None;
    m_command = Command::None;
    m_partsLeft.clear();
    m_phase = Phase::Closed;
    // The server answers with BYE and then its tagged answer, and closes; nobody waits
    // for that.
    const QByteArray tag = 'q' + QByteArray::number(++m_nextTag);
    m_connection.End({.line = tag + " LOGOUT\r\n", .answer = tag + ' '});
}

void ImapSession::Abort()
{
    m_calls.Renew();
    m_call = Call::None;
    m_command = Command::None;
    DropConnection();
}

void ImapSession::OnSocketError(const ConnectionFailure& failure)
{
    if (m_call == Call::None) {
        DropConnection(); // an idle connection that the server ended
        return;
    }
    const bool duringTls = m_phase == Phase::Handshake || m_phase == Phase::StartTls;
    const bool closed = failure.kind == ConnectionFailure::Kind::Closed && !duringTls;
    Fail(FailureReason(failure, kConnectionTexts, Endpoint(m_settings.server).HostPort(), duringTls),
         closed ? m_byeLine : QString());
}

void ImapSession::OnTimeout()
{
    if (m_call != Call::None)
        Fail(kTimeout);
    else
        DropConnection();
}

void ImapSession::Succeed()
{
    const ImapResult result{.ok = true, .stage = m_stage};
    m_call = Call::None;
    m_command = Command::None;
    m_connection.Disarm();
    m_deadline.stop();
    EmitDone(result);
}

// Never from inside a call: whoever waits for Done has always connected first.
void ImapSession::EmitDone(const ImapResult& result)
{
    QMetaObject::invokeMethod(this, m_calls.Wrap([this, result] { emit Done(result); }),
                              Qt::QueuedConnection);
}

void ImapSession::Fail(const QString& reason, const QString& serverLine, bool refused)
{
    const ImapResult result{
        .ok = false, .stage = m_stage, .refused = refused, .reason = reason, .serverLine = serverLine};
    m_call = Call::None;
    m_command = Command::None;
    DropConnection();
    EmitDone(result);
}

void ImapSession::FailRefused(const QString& reason, const ImapResponse& response)
{
    Fail(reason, ShownLine(response), true);
}

void ImapSession::DropConnection()
{
    m_deadline.stop();
    m_partsLeft.clear();
    m_phase = Phase::Closed;
    m_connection.End();
}
