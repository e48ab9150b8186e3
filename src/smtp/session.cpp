#include "smtp/session.h"

#include "smtp/auth.h"
#include "smtp/headers.h"
#include "smtp/tlsmemory.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

SmtpSession::Timeouts g_timeouts;
QString g_caFile;
bool g_plainLoginOnLoopback = true;

// How much of the message data may wait in the socket's buffers at a time.
constexpr qint64 kDataHighWater = 256 * 1024;
constexpr qint64 kDataChunk = 64 * 1024;
// A QUIT is not waited for, but a connection that cannot even hand it over is
// dropped after this.
constexpr int kQuitGraceMs = 2000;
// Of what the server sends after QUIT, only its answer matters: more than this
// is no answer, and the connection is dropped.
constexpr qint64 kQuitReadBytes = 4096;
// What the session reads in one go: a server that sends reply after reply without
// being asked is stopped at the first, never after it has been read whole.
constexpr qsizetype kReadSlice = 16 * 1024;
// How often it is looked whether the system has sent more of the message data
// after the final dot left the program.
constexpr int kDrainPollMs = 250;

const QString kCarriedOver = QStringLiteral(
    "Der Server hat die offene Verbindung beendet, bevor er die Nachricht annahm; sie geht über eine neue "
    "Verbindung.");
const QString kTimeout = QStringLiteral("Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet.");
const QString kClosed = QStringLiteral("Der Server hat den Auftrag abgelehnt oder die Verbindung beendet.");
const QString kOutOfTurn =
    QStringLiteral("Der Server hat geantwortet, ohne gefragt zu sein; die Verbindung wurde "
                   "abgebrochen.");
// Marks a line of the log that the server sent without being asked.
const QString kOutOfTurnMark = QStringLiteral("(unaufgefordert) ");
const QString kNoStartTls = QStringLiteral("Der Server bietet keine Verschlüsselung (STARTTLS) an; "
                                           "Anmeldename und Kennwort werden nicht unverschlüsselt gesendet.");
const QString kTlsFailed = QStringLiteral("Die verschlüsselte Verbindung zum Server kam nicht zustande.");
const QString kGreetingRefused = QStringLiteral("Der Server hat die Verbindung abgelehnt.");
const QString kLoginRefused = QStringLiteral("Der Server hat die Anmeldung abgelehnt.");
const QString kLoginEndless =
    QStringLiteral("Der Server hat die Anmeldung nicht beendet, obwohl das Programm sie abgebrochen hat; "
                   "die Verbindung wurde abgebrochen.");
const QString kLoginTimeout =
    QStringLiteral("Zeitüberschreitung: Die Anmeldung beim Server wurde nicht rechtzeitig abgeschlossen.");
const QString kSenderRefused = QStringLiteral("Der Server hat den Absender abgelehnt.");
const QString kRecipientRefused = QStringLiteral("Der Server hat den Empfänger abgelehnt.");
const QString kMessageRefused = QStringLiteral("Der Server hat die Nachricht nicht angenommen.");

QString Printable(const QByteArray& bytes)
{
    return HeaderText(QString::fromUtf8(bytes));
}

QString FaultReason(ReplyReader::Fault fault)
{
    switch (fault) {
    case ReplyReader::Fault::LineTooLong:
        return QStringLiteral("Der Server hat eine Antwortzeile geschickt, die zu lang ist "
                              "(mehr als %1 Bytes); die Verbindung wurde abgebrochen.")
            .arg(ReplyReader::kMaxLineBytes);
    case ReplyReader::Fault::TooManyLines:
        return QStringLiteral("Der Server hat eine Antwort von mehr als %1 Zeilen geschickt; die Verbindung "
                              "wurde abgebrochen.")
            .arg(ReplyReader::kMaxLines);
    case ReplyReader::Fault::MixedCodes:
        return QStringLiteral(
            "Der Server hat eine Antwort geschickt, deren Zeilen verschiedene Codes tragen; "
            "die Verbindung wurde abgebrochen.");
    case ReplyReader::Fault::NotAReply:
    case ReplyReader::Fault::None:
        break;
    }
    return QStringLiteral("Der Server hat etwas geschickt, das keine SMTP-Antwort ist; die Verbindung wurde "
                          "abgebrochen.");
}

QString ServerName(const SmtpServerAddress& server)
{
    return server.host.contains(u':') ? QStringLiteral("[%1]:%2").arg(server.host).arg(server.port)
                                      : QStringLiteral("%1:%2").arg(server.host).arg(server.port);
}

// The argument of EHLO: this machine's address on the connection as an address
// literal, which every server accepts and which tells nothing the server does not see.
QByteArray HelloName(const QHostAddress& local)
{
    bool mapped = false;
    const quint32 v4 = local.toIPv4Address(&mapped);
    if (mapped || local.protocol() == QAbstractSocket::IPv4Protocol)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    QHostAddress plain(local);
    plain.setScopeId(QString());
    if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + plain.toString().toLatin1() + ']';
    return "[127.0.0.1]";
}

QString ProtocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

// Ends a connection at once, without a word to the server.
void Discard(QSslSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

// Bytes the system still holds of what the program wrote to the connection: not
// yet sent, or not yet acknowledged by the server. Nothing where that cannot be told.
std::optional<qint64> UnsentBytes(const QAbstractSocket& socket)
{
#ifdef Q_OS_LINUX
    int queued = 0;
    if (socket.socketDescriptor() >= 0 && ::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(socket);
#endif
    return std::nullopt;
}

// The certificate of a server given by its address must name that address among
// its subject alternative names; a name that merely reads the same (its common
// name, or a DNS entry) does not do, though Qt's own check takes either.
bool NamesAddress(const QSslCertificate& certificate, const QHostAddress& address)
{
    const QStringList named =
        certificate.subjectAlternativeNames().values(QSsl::AlternativeNameEntryType::IpAddressEntry);
    return std::any_of(named.begin(), named.end(), [&address](const QString& entry) {
        return QHostAddress(entry).isEqual(address, QHostAddress::StrictConversion);
    });
}

QString NoSmtpUtf8Reason(const OutgoingMessage& message)
{
    QString address = message.sender.Text();
    for (const OutgoingMessage::Recipient& recipient : message.recipients) {
        if (recipient.address.NeedsSmtpUtf8())
            address = recipient.address.Text();
    }
    return QStringLiteral(
               "Die Adresse %1 enthält vor dem \u201E@\u201C Zeichen, die der Server nicht annimmt: "
               "Er bietet keine internationalisierten Adressen (SMTPUTF8) an. Die Nachricht wurde "
               "nicht gesendet.")
        .arg(QuotedText(address));
}

} // namespace

// One message on its way through the dialogue.
struct SmtpSession::Submission
{
    Submission(const SmtpSettings& with, const OutgoingMessage& what)
        : settings(with), message(what), data(what)
    {
    }

    SmtpSettings settings;
    OutgoingMessage message;
    MessageData data;
    SubmissionResult result;
    DialogueLog dialogue;
    bool overOpenConnection = false; // a connection opened for an earlier message
    bool carriedOver = false;
    bool mailAccepted = false;
    bool refused = false; // a reply refused it; the result tells which
    qsizetype nextRecipient = 0;
    bool dataGoing = false;
    bool atLineStart = true;
    qint64 dataBytes = 0;
    qint64 dotEnd = -1; // where the final dot ends among the bytes handed to the socket
    const AuthMechanism* mechanism = nullptr;
    int challenges = 0;
    bool loginCancelled = false; // "*" went out: whatever comes next ends the login
    QString sslErrors;
    bool startingTls = false;
};

SmtpSession::TimeoutsOverride::TimeoutsOverride(const Timeouts& timeouts)
    : ScopedOverride(g_timeouts, timeouts)
{
}

SmtpSession::TrustedCaFileOverride::TrustedCaFileOverride(const QString& path)
    : ScopedOverride(g_caFile, path)
{
}

SmtpSession::PlainLoginOnLoopbackOverride::PlainLoginOnLoopbackOverride(bool allowed)
    : ScopedOverride(g_plainLoginOnLoopback, allowed)
{
}

SmtpSession::SmtpSession(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SmtpSession::OnTimeout);
    m_loginTimer.setSingleShot(true);
    connect(&m_loginTimer, &QTimer::timeout, this, [this] {
        if (m_current)
            ConnectionLost(kLoginTimeout);
        else
            DropConnection();
    });
    m_drainTimer.setInterval(kDrainPollMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &SmtpSession::WatchDrain);
    connect(&m_lookup, &NameLookup::Found, this, [this](const QList<QHostAddress>& addresses) {
        m_addresses = addresses;
        if (!m_addresses.isEmpty()) {
            ConnectToNextAddress();
            return;
        }
        ConnectionLost(QStringLiteral("Der Server \u201E%1\u201C wurde nicht gefunden.")
                           .arg(ServerName(m_openedWith.server)));
    });
}

SmtpSession::~SmtpSession()
{
    m_current.reset();
    DropConnection();
}

void SmtpSession::SetKeepOpen(bool keep)
{
    m_keepOpen = keep;
    if (!keep && !m_current && IsOpen())
        QuitConnection();
}

bool SmtpSession::IsOpen() const
{
    return m_socket && m_socket->state() != QAbstractSocket::UnconnectedState;
}

void SmtpSession::Submit(const SmtpSettings& settings, const OutgoingMessage& message)
{
    if (m_current) {
        SubmissionResult busy;
        busy.reason = QStringLiteral("Interner Fehler: Es wird schon eine Nachricht gesendet.");
        QMetaObject::invokeMethod(
            this, [this, busy] { emit Finished(busy); }, Qt::QueuedConnection);
        return;
    }
    m_current = std::make_unique<Submission>(settings, message);
    const bool reusable = IsOpen() && m_established && m_openedWith == settings &&
                          m_openedTrust == g_caFile && m_messagesOnConnection < kMaxMessagesPerConnection;
    if (reusable) {
        m_current->overOpenConnection = true;
        Log(QStringLiteral("Die offene Verbindung zu %1 wird weiter benutzt.").arg(settings.server.Url()));
        StartTransaction();
        return;
    }
    if (IsOpen())
        QuitConnection();
    OpenConnection();
}

void SmtpSession::Close()
{
    if (m_current) {
        Abort();
        return;
    }
    QuitConnection();
}

void SmtpSession::Abort()
{
    std::optional<SubmissionResult> cut;
    if (m_current) {
        // A message whose final dot has left may have arrived: its fate is unknown,
        // and it must not be sent again.
        const bool unknown = FinalDotSent();
        cut = SubmissionResult{.outcome = unknown ? SubmissionOutcome::Unknown : SubmissionOutcome::Cancelled,
                               .stage = m_current->result.stage,
                               .finalDotSent = unknown,
                               .reason = kCancelledReason,
                               .dialogue = m_current->dialogue.Lines()};
        m_current.reset();
        m_logWhenSent.clear();
        m_loginTimer.stop();
        m_drainTimer.stop();
    }
    DropConnection();
    // At once rather than queued: the program may be ending, and no event is
    // delivered after this.
    if (cut)
        emit Finished(*cut);
}

void SmtpSession::OpenConnection()
{
    DropConnection();
    m_reader = ReplyReader();
    m_offered = Capabilities();
    m_encrypted = false;
    m_established = false;
    m_messagesOnConnection = 0;
    m_bytesQueued = 0;
    m_bytesFlushed = 0;
    m_openedWith = m_current->settings;
    m_openedTrust = g_caFile;
    m_current->result.stage = SmtpStage::Connect;

    Log(QStringLiteral("Verbindung zu %1").arg(m_openedWith.server.Url()));
    m_awaiting = {{Awaiting::Greeting, 0}};
    Arm(g_timeouts.connectMs);
    const QHostAddress literal(m_openedWith.server.host);
    if (literal.isNull()) {
        m_lookup.Start(m_openedWith.server.host);
        return;
    }
    m_addresses = {literal};
    ConnectToNextAddress();
}

// Tries the addresses of the server's name one after the other, within the one
// time limit for the connection.
void SmtpSession::ConnectToNextAddress()
{
    const QHostAddress address = m_addresses.takeFirst();
    if (m_socket) {
        m_socket->disconnect(this);
        Discard(m_socket);
    }
    auto* socket = new QSslSocket(this);
    m_socket = socket;
    QSslConfiguration configuration = socket->sslConfiguration();
    if (!m_openedTrust.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(m_openedTrust));
    socket->setSslConfiguration(configuration);
    // The certificate must name the server as the user wrote it, not its address.
    socket->setPeerVerifyName(m_openedWith.server.host);
    connect(socket, &QSslSocket::connected, this, &SmtpSession::OnConnected);
    connect(socket, &QSslSocket::encrypted, this, &SmtpSession::OnEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &SmtpSession::OnReadyRead);
    // Counted from channelBytesWritten, which Qt never holds back while a handler of
    // its own runs, unlike bytesWritten: what went out must add up.
    connect(socket, &QSslSocket::channelBytesWritten, this,
            [this](int, qint64 bytes) { OnBytesWritten(bytes); });
    // Over TLS the bytes above are those handed to encryption; these left for the server.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &SmtpSession::DataMoved);
    connect(socket, &QSslSocket::errorOccurred, this, &SmtpSession::OnSocketError);
    connect(socket, &QSslSocket::disconnected, this, &SmtpSession::OnSocketError);
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        if (!m_current)
            return;
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        m_current->sslErrors = texts.join(QStringLiteral("; "));
    });
    if (m_openedWith.server.implicitTls)
        socket->connectToHostEncrypted(address.toString(), quint16(m_openedWith.server.port),
                                       m_openedWith.server.host);
    else
        socket->connectToHost(address, quint16(m_openedWith.server.port));
}

QSslSocket* SmtpSession::DetachSocket()
{
    m_timer.stop();
    m_loginTimer.stop();
    m_drainTimer.stop();
    m_awaiting.clear();
    m_logWhenSent.clear();
    m_established = false;
    QSslSocket* socket = std::exchange(m_socket, nullptr);
    if (socket)
        socket->disconnect(this);
    return socket;
}

void SmtpSession::DropConnection()
{
    m_lookup.Cancel();
    m_addresses.clear();
    if (QSslSocket* socket = DetachSocket())
        Discard(socket);
}

void SmtpSession::QuitConnection(Farewell farewell)
{
    QSslSocket* socket = DetachSocket();
    if (!socket)
        return;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        Discard(socket);
        return;
    }
    // Qt takes no more from the system than this while nobody reads it.
    socket->setReadBufferSize(kQuitReadBytes);
    socket->write("QUIT\r\n");
    socket->flush();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kQuitGraceMs, socket, [socket] { Discard(socket); });
    if (farewell == Farewell::AtOnce) {
        socket->disconnectFromHost();
        return;
    }
    // The connection ends once the server has answered QUIT (and so read it); nobody
    // waits for that, and a server that does not answer is left after a moment.
    // What it sends meanwhile is read and forgotten, up to a limit.
    connect(socket, &QSslSocket::readyRead, socket, [socket, left = kQuitReadBytes]() mutable {
        const QByteArray bytes = socket->read(left);
        left -= bytes.size();
        if (bytes.contains('\n'))
            socket->disconnectFromHost();
        else if (left <= 0)
            Discard(socket);
    });
}

void SmtpSession::Arm(int ms)
{
    m_timer.start(ms);
}

void SmtpSession::Log(const QString& line)
{
    if (m_current)
        m_current->dialogue.Add(line);
}

// The log shows what went over the wire when it went: a command handed to a
// connection that ends before it went out was never sent.
void SmtpSession::LogWhenSent(const QString& line)
{
    m_logWhenSent.emplace_back(m_bytesQueued, line);
}

// Everything the session sends goes through here, so that what went out can be
// told from what was handed over.
void SmtpSession::Write(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_bytesQueued += bytes.size();
}

void SmtpSession::Await(Awaiting reply)
{
    m_awaiting.push_back({reply, m_bytesQueued});
}

void SmtpSession::Send(Awaiting reply, const QByteArray& line, const QString& shown)
{
    Write(line + "\r\n");
    LogWhenSent(shown.isEmpty() ? Printable(line) : shown);
    Await(reply);
    Arm(g_timeouts.replyMs);
}

void SmtpSession::OnConnected()
{
    if (m_current)
        m_current->result.stage = m_openedWith.server.implicitTls ? SmtpStage::Tls : SmtpStage::Greeting;
}

void SmtpSession::OnEncrypted()
{
    if (m_current) {
        if (const QString fault = CertificateFault(); !fault.isEmpty()) {
            ConnectionLost(fault);
            return;
        }
    }
    m_encrypted = true;
    const QSslCipher cipher = m_socket->sessionCipher();
    Log(QStringLiteral("(Verschlüsselt: %1, %2)")
            .arg(ProtocolName(m_socket->sessionProtocol()), cipher.name()));
    if (!m_current)
        return;
    if (m_current->startingTls) {
        // Everything the server said before the handshake is forgotten: it says
        // it all again in answer to a new EHLO.
        m_current->startingTls = false;
        RememberTls(m_openedWith.server);
        Send(Awaiting::Ehlo, "EHLO " + HelloName(m_socket->localAddress()));
        return;
    }
    m_current->result.stage = SmtpStage::Greeting;
}

QString SmtpSession::CertificateFault() const
{
    const QHostAddress literal(m_openedWith.server.host);
    if (literal.isNull() || NamesAddress(m_socket->peerCertificate(), literal))
        return {};
    return QStringLiteral(
               "Das Zertifikat des Servers ist nicht vertrauenswürdig oder gehört nicht zu "
               "\u201E%1\u201C; die Verbindung wurde abgebrochen. (Es nennt die IP-Adresse %2 nicht "
               "unter seinen alternativen Namen.)")
        .arg(ServerName(m_openedWith.server), m_openedWith.server.host);
}

void SmtpSession::OnReadyRead()
{
    QSslSocket* socket = m_socket;
    if (!socket)
        return;
    const QByteArray bytes = socket->readAll();
    for (qsizetype pos = 0; pos < bytes.size(); pos += kReadSlice) {
        if (!TakeReplies(socket, QByteArrayView(bytes).sliced(pos, std::min(kReadSlice, bytes.size() - pos))))
            return;
    }
}

bool SmtpSession::TakeReplies(QSslSocket* socket, QByteArrayView bytes)
{
    m_reader.Feed(bytes);
    for (const SmtpReply& reply : m_reader.TakeReplies()) {
        // Only a command that went out before these bytes came can be answered by
        // them: a reply that arrives before its command went out would put every
        // later one out of step.
        if (m_awaiting.empty() || m_awaiting.front().sentBy > m_bytesFlushed) {
            // Nothing was asked: a server that ends an idle connection ("421 …") or
            // one that talks out of turn. Neither leaves a connection to go on with.
            for (const QString& line : reply.lines)
                Log(kOutOfTurnMark + line);
            if (m_current)
                ConnectionLost(kOutOfTurn);
            else
                DropConnection();
            return false;
        }
        const Awaiting awaited = m_awaiting.front().reply;
        m_awaiting.pop_front();
        for (const QString& line : reply.lines)
            Log(line);
        HandleReply(awaited, reply);
        // The connection may have ended, or TLS begun: the rest of what came is void.
        if (m_socket != socket || (m_current && m_current->startingTls))
            return false;
    }
    if (m_reader.CurrentFault() == ReplyReader::Fault::None)
        return true;
    if (m_current)
        ConnectionLost(FaultReason(m_reader.CurrentFault()));
    else
        DropConnection();
    return false;
}

bool SmtpSession::Fits(Awaiting awaited, int code)
{
    switch (awaited) {
    case Awaiting::Greeting:
    case Awaiting::StartTls:
        return code == 220;
    case Awaiting::Ehlo:
    case Awaiting::Helo:
        return code == 250;
    case Awaiting::Auth:
        return code == 334 || code == 235;
    case Awaiting::Data:
        return code == 354;
    case Awaiting::Mail:
    case Awaiting::Rcpt:
    case Awaiting::EndOfData:
    case Awaiting::Rset:
        break;
    }
    return code >= 200 && code < 300;
}

void SmtpSession::HandleReply(Awaiting awaited, const SmtpReply& reply)
{
    if (!m_current) {
        // A reply to a command of a message that is over (a RSET after a
        // refusal): only its failure matters, which ends the connection.
        if (reply.code >= 400 || !Fits(awaited, reply.code))
            DropConnection();
        return;
    }
    // A refusal has its place at every stage; any other reply only where it is the
    // one the stage goes on with ("354" to MAIL FROM is no acceptance).
    if (reply.code < 400 && !Fits(awaited, reply.code))
        return Unfit(awaited, reply);
    switch (awaited) {
    case Awaiting::Greeting:
        return OnGreeting(reply);
    case Awaiting::Ehlo:
        return OnEhlo(reply, false);
    case Awaiting::Helo:
        return OnEhlo(reply, true);
    case Awaiting::StartTls:
        return OnStartTls(reply);
    case Awaiting::Auth:
        return OnAuth(reply);
    case Awaiting::Mail:
        return OnMail(reply);
    case Awaiting::Rcpt:
        return OnRcpt(reply);
    case Awaiting::Data:
        return OnData(reply);
    case Awaiting::EndOfData:
        return OnEndOfData(reply);
    case Awaiting::Rset:
        return OnRset(reply);
    }
}

void SmtpSession::Unfit(Awaiting awaited, const SmtpReply& reply)
{
    static constexpr std::pair<Awaiting, SmtpStage> kStages[] = {
        {Awaiting::Greeting, SmtpStage::Greeting},  {Awaiting::Ehlo, SmtpStage::Greeting},
        {Awaiting::Helo, SmtpStage::Greeting},      {Awaiting::StartTls, SmtpStage::Tls},
        {Awaiting::Auth, SmtpStage::Login},         {Awaiting::Mail, SmtpStage::Mail},
        {Awaiting::Rcpt, SmtpStage::Rcpt},          {Awaiting::Data, SmtpStage::Data},
        {Awaiting::EndOfData, SmtpStage::EndOfData}};
    // A refusal before it keeps its own stage.
    for (const auto& [command, stage] : kStages) {
        if (command == awaited && !m_current->refused)
            m_current->result.stage = stage;
    }
    ConnectionLost(
        QStringLiteral("Der Server hat mit %1 geantwortet, was an dieser Stelle keine gültige Antwort "
                       "ist; die Verbindung wurde abgebrochen.")
            .arg(QuotedText(reply.lines.value(0))));
}

void SmtpSession::OnGreeting(const SmtpReply& reply)
{
    m_current->result.stage = SmtpStage::Greeting;
    if (reply.code >= 400) {
        Refuse(SmtpStage::Greeting, reply, kGreetingRefused);
        QuitConnection(Farewell::AtOnce);
        Complete();
        return;
    }
    Send(Awaiting::Ehlo, "EHLO " + HelloName(m_socket->localAddress()));
}

void SmtpSession::OnEhlo(const SmtpReply& reply, bool helo)
{
    if (reply.code < 400) {
        m_offered = helo ? Capabilities() : ReadCapabilities(reply);
        m_reader.SetEnhancedCodesOffered(m_offered.enhancedCodes);
        AfterHello();
        return;
    }
    // A server that does not know EHLO still knows HELO (RFC 5321, 4.1.4).
    if (!helo && reply.code >= 500 && reply.code <= 504) {
        Send(Awaiting::Helo, "HELO " + HelloName(m_socket->localAddress()));
        return;
    }
    Refuse(SmtpStage::Greeting, reply, kGreetingRefused);
    QuitConnection(Farewell::AtOnce);
    Complete();
}

// A login never goes out in plain text, except to this machine itself: the
// address connected to tells, not the name, which anyone's name server may give
// any address.
bool SmtpSession::TlsRequired() const
{
    return !m_current->settings.login.isEmpty() &&
           !(g_plainLoginOnLoopback && IsLoopbackAddress(m_socket->peerAddress()));
}

QString SmtpSession::ClearRefused() const
{
    if (TlsRequired())
        return kNoStartTls;
    if (SpokeTlsBefore(m_openedWith.server))
        return QStringLiteral(
                   "Der Server \u201E%1\u201C hat bisher verschlüsselt (STARTTLS), diesmal nicht. Jemand "
                   "zwischen Programm und Server könnte die Verschlüsselung unterdrückt haben; die "
                   "Nachricht wurde nicht unverschlüsselt gesendet.")
            .arg(ServerName(m_openedWith.server));
    return {};
}

void SmtpSession::AfterHello()
{
    if (!m_encrypted && m_offered.startTls) {
        m_current->result.stage = SmtpStage::Tls;
        Send(Awaiting::StartTls, "STARTTLS");
        return;
    }
    if (!m_encrypted) {
        if (const QString refused = ClearRefused(); !refused.isEmpty()) {
            m_current->result.outcome = SubmissionOutcome::Failed;
            m_current->result.stage = SmtpStage::Tls;
            m_current->result.reason = refused;
            QuitConnection(Farewell::AtOnce);
            Complete();
            return;
        }
    }
    StartLogin();
}

void SmtpSession::OnStartTls(const SmtpReply& reply)
{
    if (reply.code < 400) {
        m_current->startingTls = true;
        m_reader.Clear();
        m_awaiting.clear();
        Arm(g_timeouts.connectMs);
        m_socket->startClientEncryption();
        return;
    }
    if (const QString refused = ClearRefused(); !refused.isEmpty()) {
        Refuse(SmtpStage::Tls, reply, refused);
        QuitConnection(Farewell::AtOnce);
        Complete();
        return;
    }
    // Without a login nothing secret goes out: the message goes unencrypted, as it
    // would to a server that offers no TLS at all.
    StartLogin();
}

void SmtpSession::StartLogin()
{
    Submission& s = *m_current;
    if (s.settings.login.isEmpty() || m_offered.authMechanisms.isEmpty()) {
        // A server that offers no AUTH says at MAIL FROM whether it wants one.
        ConnectionReady();
        return;
    }
    s.result.stage = SmtpStage::Login;
    s.mechanism = ChooseAuthMechanism(m_offered.authMechanisms);
    if (!s.mechanism) {
        s.result.outcome = SubmissionOutcome::Failed;
        s.result.reason = QStringLiteral("Der Server bietet kein Anmeldeverfahren an, das das Programm "
                                         "beherrscht (angeboten: %1).")
                              .arg(m_offered.authMechanisms.join(u' '));
        QuitConnection();
        Complete();
        return;
    }
    const QByteArray name = s.mechanism->name;
    const std::optional<QByteArray> initial =
        s.mechanism->initialResponse({s.settings.login, s.settings.password});
    m_loginTimer.start(g_timeouts.loginMs);
    if (initial)
        Send(Awaiting::Auth, "AUTH " + name + ' ' + initial->toBase64(),
             QStringLiteral("AUTH %1 ****").arg(QLatin1String(name)));
    else
        Send(Awaiting::Auth, "AUTH " + name);
}

void SmtpSession::OnAuth(const SmtpReply& reply)
{
    Submission& s = *m_current;
    if (s.loginCancelled) {
        // After "*" the exchange is over, whatever the server says: a refusal ends
        // it as it should, another challenge would go on for ever.
        if (reply.code >= 400) {
            Refuse(SmtpStage::Login, reply, kLoginRefused);
            QuitConnection(Farewell::AtOnce);
            Complete();
        } else {
            ConnectionLost(kLoginEndless);
        }
        return;
    }
    if (reply.code == 334) {
        const QByteArray challenge = QByteArray::fromBase64(reply.lines.value(0).mid(4).trimmed().toLatin1());
        const std::optional<QByteArray> answer =
            s.mechanism->answer({s.settings.login, s.settings.password}, s.challenges++, challenge);
        if (answer) {
            Send(Awaiting::Auth, answer->toBase64(),
                 QStringLiteral("AUTH %1 ****").arg(QLatin1String(s.mechanism->name)));
            return;
        }
        // The mechanism has nothing left to say: "*" cancels the exchange, once.
        s.loginCancelled = true;
        Send(Awaiting::Auth, "*");
        return;
    }
    if (reply.code < 400) {
        ConnectionReady();
        return;
    }
    Refuse(SmtpStage::Login, reply, kLoginRefused);
    QuitConnection(Farewell::AtOnce);
    Complete();
}

void SmtpSession::ConnectionReady()
{
    m_loginTimer.stop();
    m_established = true;
    StartTransaction();
}

void SmtpSession::StartTransaction()
{
    Submission& s = *m_current;
    s.result.stage = SmtpStage::Mail;
    if (m_offered.sizeLimit > 0 && s.data.Size() > m_offered.sizeLimit) {
        s.result.reason = QStringLiteral("Die Nachricht ist mit %1 Bytes größer, als der Server annimmt "
                                         "(höchstens %2 Bytes). Sie wurde nicht gesendet.")
                              .arg(s.data.Size())
                              .arg(m_offered.sizeLimit);
        Complete();
        return;
    }
    const bool utf8 = s.message.NeedsSmtpUtf8();
    if (utf8 && !m_offered.smtpUtf8) {
        s.result.reason = NoSmtpUtf8Reason(s.message);
        Complete();
        return;
    }
    QByteArray mail = "MAIL FROM:<" + s.message.sender.Text().toUtf8() + '>';
    if (m_offered.sizeLimit > 0)
        mail += " SIZE=" + QByteArray::number(s.data.Size());
    if (utf8)
        mail += m_offered.eightBitMime ? " SMTPUTF8 BODY=8BITMIME" : " SMTPUTF8";
    if (!m_offered.pipelining) {
        Send(Awaiting::Mail, mail);
        return;
    }
    // MAIL FROM, every RCPT TO and DATA in one write; their replies come in order.
    Write(mail + "\r\n");
    LogWhenSent(Printable(mail));
    Await(Awaiting::Mail);
    for (const OutgoingMessage::Recipient& recipient : s.message.recipients) {
        const QByteArray rcpt = "RCPT TO:<" + recipient.address.Text().toUtf8() + '>';
        Write(rcpt + "\r\n");
        LogWhenSent(Printable(rcpt));
        Await(Awaiting::Rcpt);
    }
    Send(Awaiting::Data, "DATA");
    s.nextRecipient = s.message.recipients.size();
}

void SmtpSession::SendNextRecipientOrData()
{
    Submission& s = *m_current;
    if (s.nextRecipient < s.message.recipients.size()) {
        const MailAddress& address = s.message.recipients.at(s.nextRecipient++).address;
        Send(Awaiting::Rcpt, "RCPT TO:<" + address.Text().toUtf8() + '>');
        return;
    }
    Send(Awaiting::Data, "DATA");
}

void SmtpSession::OnMail(const SmtpReply& reply)
{
    Submission& s = *m_current;
    if (reply.code < 400) {
        s.mailAccepted = true;
        s.result.stage = SmtpStage::Rcpt;
        if (!m_offered.pipelining)
            SendNextRecipientOrData();
        return;
    }
    if (reply.code == 421 && s.overOpenConnection && !s.carriedOver) {
        ConnectionLost(kClosed);
        return;
    }
    Refuse(SmtpStage::Mail, reply, kSenderRefused);
    // Pipelined, the replies to RCPT TO and DATA are still to come.
    if (reply.code == 421 || !m_offered.pipelining)
        EndTransaction(reply);
}

void SmtpSession::OnRcpt(const SmtpReply& reply)
{
    Submission& s = *m_current;
    if (reply.code >= 400 && !s.refused)
        Refuse(SmtpStage::Rcpt, reply, kRecipientRefused);
    if (reply.code != 421 && m_offered.pipelining)
        return;
    if (s.refused)
        EndTransaction(reply);
    else
        SendNextRecipientOrData();
}

void SmtpSession::OnData(const SmtpReply& reply)
{
    Submission& s = *m_current;
    if (reply.code < 400 && s.refused) {
        // Only a pipelined DATA gets here after a refusal. No data may follow it,
        // not even an empty message: the connection is given up instead.
        DropConnection();
        Complete();
        return;
    }
    if (reply.code < 400) {
        s.result.stage = SmtpStage::Data;
        s.dataGoing = true;
        Arm(g_timeouts.replyMs);
        WriteData();
        return;
    }
    if (!s.refused)
        Refuse(SmtpStage::Data, reply, kMessageRefused);
    EndTransaction(reply);
}

void SmtpSession::WriteData()
{
    Submission& s = *m_current;
    while (s.dotEnd < 0 && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kDataHighWater) {
        const QByteArray chunk = s.data.Read(kDataChunk);
        if (!s.data.Fault().isEmpty()) {
            // The message must not arrive other than it was: without the final dot
            // the server keeps nothing of it.
            Log(QStringLiteral("(Nachricht: %1 Bytes, abgebrochen)").arg(s.dataBytes));
            s.result.reason = s.data.Fault() + QStringLiteral(" Die Nachricht wurde nicht zugestellt.");
            DropConnection();
            Complete();
            return;
        }
        if (!chunk.isEmpty()) {
            Write(DotStuffed(chunk, s.atLineStart));
            s.dataBytes += chunk.size();
        }
        if (s.data.AtEnd()) {
            const QByteArray end = s.atLineStart ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n");
            Write(end);
            s.dotEnd = m_bytesQueued;
            s.result.stage = SmtpStage::EndOfData;
            LogWhenSent(QStringLiteral("(Nachricht: %1 Bytes)").arg(s.dataBytes));
            Await(Awaiting::EndOfData);
            Arm(g_timeouts.replyMs);
        }
    }
}

void SmtpSession::OnBytesWritten(qint64 bytes)
{
    m_bytesFlushed += bytes;
    while (!m_logWhenSent.empty() && m_logWhenSent.front().first <= m_bytesFlushed) {
        Log(m_logWhenSent.front().second);
        m_logWhenSent.pop_front();
    }
    DataMoved();
}

void SmtpSession::DataMoved()
{
    Submission* s = m_current.get();
    if (!s || !s->dataGoing || !m_socket)
        return;
    Arm(g_timeouts.replyMs);
    if (s->dotEnd < 0) {
        WriteData();
        return;
    }
    // The final dot has left the program; the system may still hold much of the
    // data, which on a slow uplink takes long to go out. The limit counts from the
    // last byte that left the machine.
    if (FinalDotSent() && !m_drainTimer.isActive()) {
        m_drainLeft = UnsentBytes(*m_socket).value_or(0);
        if (m_drainLeft > 0)
            m_drainTimer.start();
    }
}

void SmtpSession::WatchDrain()
{
    const qint64 left = m_socket ? UnsentBytes(*m_socket).value_or(0) : 0;
    if (left < m_drainLeft)
        Arm(g_timeouts.replyMs);
    m_drainLeft = left;
    if (left == 0)
        m_drainTimer.stop();
}

void SmtpSession::OnEndOfData(const SmtpReply& reply)
{
    Submission& s = *m_current;
    s.dataGoing = false;
    m_drainTimer.stop();
    s.result.finalDotSent = true;
    if (reply.code < 400) {
        s.result.outcome = SubmissionOutcome::Accepted;
        s.result.replyCode = reply.code;
        s.result.enhancedCode = reply.enhancedCode;
        s.result.replyText = reply.OneLine();
        Complete();
        return;
    }
    Refuse(SmtpStage::EndOfData, reply, kMessageRefused);
    EndTransaction(reply);
}

void SmtpSession::EndTransaction(const SmtpReply& last)
{
    // After 421 the server closes: nothing more goes over the connection.
    if (last.code == 421) {
        DropConnection();
        Complete();
        return;
    }
    // A refused message leaves the connection to the next one after RSET; one that
    // closes after this message needs none.
    if (!m_keepOpen || m_messagesOnConnection + 1 >= kMaxMessagesPerConnection) {
        Complete();
        return;
    }
    Send(Awaiting::Rset, "RSET");
}

void SmtpSession::OnRset(const SmtpReply& reply)
{
    if (reply.code >= 400)
        DropConnection();
    Complete();
}

void SmtpSession::Refuse(SmtpStage stage, const SmtpReply& reply, const QString& reason)
{
    Submission& s = *m_current;
    s.refused = true;
    s.result.outcome = SubmissionOutcome::Refused;
    s.result.stage = stage;
    s.result.replyCode = reply.code;
    s.result.enhancedCode = reply.enhancedCode;
    s.result.replyText = reply.OneLine();
    s.result.reason = reason;
}

void SmtpSession::OnSocketError()
{
    if (!m_socket)
        return;
    if (!m_current) {
        // An idle connection that the server ended.
        DropConnection();
        return;
    }
    const QAbstractSocket::SocketError error = m_socket->error();
    if (m_current->result.stage == SmtpStage::Connect && !m_addresses.isEmpty()) {
        Log(QStringLiteral("(%1: %2)").arg(m_socket->peerAddress().toString(), m_socket->errorString()));
        ConnectToNextAddress();
        return;
    }
    const QString server = QStringLiteral("\u201E%1\u201C").arg(ServerName(m_openedWith.server));
    QString reason;
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        reason = QStringLiteral("Der Server %1 wurde nicht gefunden.").arg(server);
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        reason =
            m_current->sslErrors.isEmpty()
                ? kTlsFailed
                : QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig oder gehört nicht "
                                 "zu %1; die Verbindung wurde abgebrochen. (%2)")
                      .arg(server, m_current->sslErrors);
        break;
    default:
        if (m_current->result.stage == SmtpStage::Connect) {
            reason = QStringLiteral(
                         "Keine Verbindung zum Server %1 möglich (abgelehnt oder nicht erreichbar). (%2)")
                         .arg(server, m_socket->errorString());
        } else if (m_current->startingTls || (m_current->result.stage == SmtpStage::Tls && !m_encrypted)) {
            reason = QStringLiteral("%1 (%2)").arg(kTlsFailed, m_socket->errorString());
        } else {
            reason = kClosed;
        }
        break;
    }
    ConnectionLost(reason);
}

void SmtpSession::OnTimeout()
{
    if (m_current)
        ConnectionLost(kTimeout);
    else
        DropConnection();
}

bool SmtpSession::FinalDotSent() const
{
    if (!m_current || m_current->dotEnd < 0 || m_bytesFlushed < m_current->dotEnd)
        return false;
    return !m_socket || m_socket->encryptedBytesToWrite() == 0;
}

void SmtpSession::ConnectionLost(const QString& reason)
{
    Submission& s = *m_current;
    // A connection opened for an earlier message that turns out dead before the
    // server accepted MAIL FROM carried nothing of this one: a new one takes it.
    if (s.overOpenConnection && !s.carriedOver && !s.mailAccepted && !s.refused) {
        Log(kCarriedOver);
        s.carriedOver = true;
        s.overOpenConnection = false;
        OpenConnection();
        return;
    }
    if (s.dataGoing && !FinalDotSent())
        Log(QStringLiteral("(Nachricht: %1 Bytes, unvollständig)").arg(s.dataBytes));
    if (!s.refused) {
        const bool unknown = FinalDotSent();
        s.result.outcome = unknown ? SubmissionOutcome::Unknown : SubmissionOutcome::Failed;
        s.result.finalDotSent = unknown;
        s.result.reason = reason;
    }
    DropConnection();
    Complete();
}

void SmtpSession::Complete()
{
    SubmissionResult result = std::move(m_current->result);
    result.dialogue = m_current->dialogue.Lines();
    m_current.reset();
    // What has not gone out yet belongs to no message's log.
    m_logWhenSent.clear();
    m_loginTimer.stop();
    m_drainTimer.stop();
    if (IsOpen()) {
        ++m_messagesOnConnection;
        if (!m_keepOpen || m_messagesOnConnection >= kMaxMessagesPerConnection)
            QuitConnection();
        else if (m_awaiting.empty())
            m_timer.stop();
    }
    // Never from inside Submit: whoever waits for it has always connected first.
    QMetaObject::invokeMethod(
        this, [this, result] { emit Finished(result); }, Qt::QueuedConnection);
}
