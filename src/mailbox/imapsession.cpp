#include "mailbox/imapsession.h"

#include "mailbox/imapcommand.h"
#include "mailbox/imaptexts.h"
#include "smtp/bearer.h"
#include "smtp/headers.h"
#include "smtp/tlspolicy.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <utility>

namespace {

using namespace ImapText;

ImapSession::Timeouts g_timeouts;
QString g_caFile;

// What the socket reads ahead of the session: what a server sends beyond it waits in
// the network until the session has taken what came before.
constexpr qint64 kReadAhead = 1024 * 1024;
// A literal may be this much larger than the part of a message asked for, for the
// other values a server puts into the same response.
constexpr qsizetype kLiteralSlack = 64 * 1024;
// A LOGOUT is not waited for, but a connection that cannot even hand it over is
// dropped after this.
constexpr int kLogoutGraceMs = 2000;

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

QString ServerName(const ImapServerAddress& server)
{
    return server.host.contains(u':') ? QStringLiteral("[%1]:%2").arg(server.host).arg(server.port)
                                      : QStringLiteral("%1:%2").arg(server.host).arg(server.port);
}

// A response as a report shows it: its text without the tag, a literal as its size.
QString ShownLine(const ImapResponse& response)
{
    return HeaderText(QString::fromUtf8(response.text.left(500)));
}

void Discard(QSslSocket* socket)
{
    socket->abort();
    socket->deleteLater();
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

ImapSession::TimeoutsOverride::TimeoutsOverride(const Timeouts& timeouts)
    : ScopedOverride(g_timeouts, timeouts)
{
}

ImapSession::TrustedCaFileOverride::TrustedCaFileOverride(const QString& path)
    : ScopedOverride(g_caFile, path)
{
}

ImapSession::ImapSession(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ImapSession::OnTimeout);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_call != Call::None)
            Fail(kDeadline.arg(g_timeouts.callMs / 1000));
    });
    connect(&m_lookup, &NameLookup::Found, this, [this](const QList<QHostAddress>& addresses) {
        m_addresses = addresses;
        if (!m_addresses.isEmpty()) {
            ConnectToNextAddress();
            return;
        }
        Fail(kNotFound.arg(ServerName(m_settings.server)));
    });
}

ImapSession::~ImapSession()
{
    DropConnection();
}

bool ImapSession::IsOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool ImapSession::BeginCall(Call call, ImapStage stage)
{
    if (m_call != Call::None) {
        EmitDone({.stage = m_stage, .reason = kBusy});
        return false;
    }
    m_call = call;
    m_stage = stage;
    if (call != Call::Open && !(IsOpen() && m_loggedIn)) {
        Fail(kNotOpen);
        return false;
    }
    // However the server keeps talking, a call ends within its time.
    m_deadline.start(g_timeouts.callMs);
    return true;
}

void ImapSession::Open(const ImapSettings& settings)
{
    if (!BeginCall(Call::Open, ImapStage::Connect))
        return;
    DropConnection();
    m_settings = settings;
    m_trust = g_caFile;
    m_reader.Clear();
    m_reader.SetMaxLiteralBytes(kLiteralSlack);
    m_greeted = false;
    m_encrypted = false;
    m_startingTls = false;
    m_loggedIn = false;
    m_capabilities.clear();
    m_sslErrors.clear();
    m_byeLine.clear();
    m_status = {};
    m_timer.start(g_timeouts.connectMs);
    const QHostAddress literal(settings.server.host);
    if (literal.isNull()) {
        m_lookup.Start(settings.server.host);
        return;
    }
    m_addresses = {literal};
    ConnectToNextAddress();
}

void ImapSession::ConnectToNextAddress()
{
    const QHostAddress address = m_addresses.takeFirst();
    if (m_socket) {
        m_socket->disconnect(this);
        Discard(m_socket);
    }
    auto* socket = new QSslSocket(this);
    m_socket = socket;
    socket->setReadBufferSize(kReadAhead);
    QSslConfiguration configuration = socket->sslConfiguration();
    if (!m_trust.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(m_trust));
    socket->setSslConfiguration(configuration);
    // The certificate must name the server as the user wrote it, not its address.
    socket->setPeerVerifyName(m_settings.server.host);
    connect(socket, &QSslSocket::connected, this, &ImapSession::OnConnected);
    connect(socket, &QSslSocket::encrypted, this, &ImapSession::OnEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &ImapSession::OnReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this, &ImapSession::OnSocketError);
    connect(socket, &QSslSocket::disconnected, this, &ImapSession::OnSocketError);
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        m_sslErrors = texts.join(QStringLiteral("; "));
    });
    if (m_settings.server.implicitTls)
        socket->connectToHostEncrypted(address.toString(), quint16(m_settings.server.port),
                                       m_settings.server.host);
    else
        socket->connectToHost(address, quint16(m_settings.server.port));
}

void ImapSession::OnConnected()
{
    m_stage = m_settings.server.implicitTls ? ImapStage::Tls : ImapStage::Greeting;
}

void ImapSession::OnEncrypted()
{
    m_encrypted = true;
    if (!m_startingTls) {
        m_stage = ImapStage::Greeting; // TLS from the first byte: the greeting follows
        return;
    }
    // Everything the server said before the handshake is forgotten, its capabilities
    // too: it says them again.
    m_startingTls = false;
    m_capabilities.clear();
    Send(Command::Capability, {"CAPABILITY"}, ImapStage::Greeting);
}

void ImapSession::OnReadyRead()
{
    QSslSocket* socket = m_socket;
    if (!socket)
        return;
    m_reader.Feed(socket->readAll());
    for (const ImapResponse& response : m_reader.TakeResponses()) {
        HandleResponse(response);
        // The connection may have ended, or TLS begun: the rest of what came is void.
        if (m_socket != socket || m_startingTls)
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
    if (m_command != Command::None || !m_greeted)
        m_timer.start(g_timeouts.responseMs);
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
    if (!m_greeted) {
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
    m_greeted = true;
    m_stage = ImapStage::Greeting;
    if (status.word == "PREAUTH") {
        // Logged in by the connection itself: nothing secret goes out, but the mail
        // would come back unencrypted over anything but this machine.
        if (TlsRequired()) {
            m_stage = ImapStage::Tls;
            return Fail(kNoStartTls);
        }
        m_loggedIn = true;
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
        m_startingTls = true;
        m_reader.Clear();
        m_timer.start(g_timeouts.connectMs);
        m_socket->startClientEncryption();
        return;
    case Command::Login:
    case Command::Authenticate:
        if (!ok)
            return FailRefused(m_settings.accessToken.isEmpty() ? kLoginRefused : kTokenRefused, response);
        m_loggedIn = true;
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
        m_socket->write(m_answeredChallenge ? "*\r\n" : "\r\n");
        m_answeredChallenge = true;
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
    m_answeredChallenge = false;
    SendNextPart();
}

void ImapSession::SendNextPart()
{
    m_socket->write(m_partsLeft.takeFirst() + "\r\n");
    m_timer.start(g_timeouts.responseMs);
}

// A login never goes out in plain text, except to this machine itself; nor does the
// mail of a connection logged in by its greeting.
bool ImapSession::TlsRequired() const
{
    return !m_encrypted && !ClearLoginAllowed(m_socket->peerAddress());
}

void ImapSession::AfterCapability()
{
    if (!m_encrypted && m_capabilities.contains("STARTTLS"))
        return Send(Command::StartTls, {"STARTTLS"}, ImapStage::Tls);
    if (TlsRequired()) {
        m_stage = ImapStage::Tls;
        return Fail(kNoStartTls);
    }
    StartLogin();
}

void ImapSession::StartLogin()
{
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
    m_timer.stop();
    m_deadline.stop();
    m_call = Call::None;
    m_command = Command::None;
    m_lookup.Cancel();
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    m_loggedIn = false;
    if (!socket)
        return;
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::ConnectedState || m_startingTls) {
        Discard(socket);
        return;
    }
    const QByteArray tag = 'q' + QByteArray::number(++m_nextTag);
    socket->write(tag + " LOGOUT\r\n");
    socket->flush();
    // The server answers with BYE and then its tagged answer, and closes; nobody waits
    // for that.
    connect(socket, &QSslSocket::readyRead, socket, [socket, tag] {
        if (socket->readAll().contains(tag + ' '))
            socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLogoutGraceMs, socket, [socket] { Discard(socket); });
}

void ImapSession::Abort()
{
    ++m_generation; // a Done on its way is void
    m_call = Call::None;
    m_command = Command::None;
    DropConnection();
}

void ImapSession::OnSocketError()
{
    if (!m_socket)
        return;
    if (m_call == Call::None) {
        DropConnection(); // an idle connection that the server ended
        return;
    }
    if (m_stage == ImapStage::Connect && !m_addresses.isEmpty()) {
        ConnectToNextAddress();
        return;
    }
    const QString server = QStringLiteral("\u201E%1\u201C").arg(ServerName(m_settings.server));
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        return Fail(kNotFound.arg(ServerName(m_settings.server)));
    case QAbstractSocket::SslHandshakeFailedError:
        if (!m_sslErrors.isEmpty())
            return Fail(kUntrustedCertificate.arg(server, m_sslErrors));
        return Fail(kTlsFailed);
    default:
        break;
    }
    if (m_stage == ImapStage::Connect)
        return Fail(kNoConnection.arg(server, m_socket->errorString()));
    if (m_startingTls || (m_stage == ImapStage::Tls && !m_encrypted))
        return Fail(QStringLiteral("%1 (%2)").arg(kTlsFailed, m_socket->errorString()));
    Fail(kClosed, m_byeLine);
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
    m_timer.stop();
    m_deadline.stop();
    EmitDone(result);
}

// Never from inside a call: whoever waits for Done has always connected first.
void ImapSession::EmitDone(const ImapResult& result)
{
    QMetaObject::invokeMethod(
        this,
        [this, result, generation = m_generation] {
            if (generation == m_generation)
                emit Done(result);
        },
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
    m_lookup.Cancel();
    m_addresses.clear();
    m_timer.stop();
    m_deadline.stop();
    m_partsLeft.clear();
    m_loggedIn = false;
    m_startingTls = false;
    if (QSslSocket* socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        Discard(socket);
    }
}
