#include "account/httpsfetch.h"

#include "smtp/tlspolicy.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

constexpr quint16 kHttpsPort = 443;
// What an answer's status line and header lines may take beyond the file itself.
constexpr qsizetype kHeadBytes = 16 * 1024;

struct Head
{
    int status = 0;
    QByteArray location{};
    qsizetype contentLength = -1;
    bool chunked = false;
};

std::optional<Head> ReadHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine.first().startsWith("HTTP/1."))
        return std::nullopt;
    bool ok = false;
    Head read{.status = statusLine.at(1).toInt(&ok)};
    if (!ok)
        return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "location")
            read.location = value;
        else if (name == "content-length")
            read.contentLength = value.toLongLong(&ok) >= 0 && ok ? value.toLongLong() : -1;
        else if (name == "transfer-encoding")
            read.chunked = !value.isEmpty();
    }
    return read;
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray Request(const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = QUrl::toAce(url.host());
    if (url.port(kHttpsPort) != kHttpsPort)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.0\r\nHost: " + host +
           "\r\nUser-Agent: Quorvel\r\nAccept: application/xml, text/xml\r\nConnection: close\r\n\r\n";
}

} // namespace

HttpsFetch::HttpsFetch(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { Fail(QStringLiteral("Zeitüberschreitung")); });
    connect(&m_lookup, &NameLookup::Found, this, &HttpsFetch::OnFound);
}

HttpsFetch::~HttpsFetch()
{
    DropSocket();
}

void HttpsFetch::Get(const QUrl& url, const HttpsLimits& limits, const QString& trustedCaFile)
{
    Cancel();
    m_limits = limits;
    m_trust = trustedCaFile;
    m_redirects = 0;
    m_timer.start(limits.timeMs);
    QMetaObject::invokeMethod(
        this,
        [this, url, generation = m_generation] {
            if (generation == m_generation)
                Fetch(url);
        },
        Qt::QueuedConnection);
}

void HttpsFetch::Cancel()
{
    ++m_generation;
    m_timer.stop();
    m_lookup.Cancel();
    DropSocket();
}

void HttpsFetch::Fetch(const QUrl& url)
{
    DropSocket();
    m_url = url;
    m_received.clear();
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return Fail(QStringLiteral("keine https-Adresse: %1").arg(url.toDisplayString()));
    const QHostAddress literal(url.host());
    if (!literal.isNull())
        return OnFound({literal});
    m_lookup.Start(url.host());
}

void HttpsFetch::OnFound(const QList<QHostAddress>& addresses)
{
    m_addresses = addresses;
    if (m_addresses.isEmpty())
        return Fail(QStringLiteral("%1 nicht gefunden").arg(m_url.host()));
    Connect();
}

void HttpsFetch::Connect()
{
    auto* socket = new QSslSocket(this);
    m_socket = socket;
    QSslConfiguration configuration = socket->sslConfiguration();
    if (!m_trust.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(m_trust));
    socket->setSslConfiguration(configuration);
    socket->setPeerVerifyName(m_url.host());
    socket->setReadBufferSize(0);
    connect(socket, &QSslSocket::encrypted, this, &HttpsFetch::OnEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &HttpsFetch::OnReadyRead);
    connect(socket, &QSslSocket::disconnected, this, &HttpsFetch::OnClosed);
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return OnClosed();
        // The next address of the name, before anything was said over this one.
        if (m_socket && !m_socket->isEncrypted() && !m_addresses.isEmpty()) {
            DropSocket();
            return Connect();
        }
        Fail(m_socket ? m_socket->errorString() : QString());
    });
    socket->connectToHostEncrypted(m_addresses.takeFirst().toString(), quint16(m_url.port(kHttpsPort)),
                                   m_url.host());
}

void HttpsFetch::OnEncrypted()
{
    const SmtpServerAddress server{.host = m_url.host()};
    if (const QString fault = CertificateFault(server, m_socket->peerCertificate()); !fault.isEmpty())
        return Fail(fault);
    m_socket->write(Request(m_url));
}

void HttpsFetch::OnReadyRead()
{
    m_received += m_socket->readAll();
    if (m_received.size() > m_limits.maxBytes + kHeadBytes)
        Fail(QStringLiteral("die Datei ist größer als %1 Bytes").arg(m_limits.maxBytes));
}

void HttpsFetch::OnClosed()
{
    if (!m_socket)
        return;
    m_received += m_socket->readAll();
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    const std::optional<Head> head = end < 0 ? std::nullopt : ReadHead(m_received.left(end));
    if (!head)
        return Fail(QStringLiteral("keine HTTP-Antwort"));
    if (IsRedirect(head->status)) {
        const QUrl next = m_url.resolved(QUrl::fromEncoded(head->location));
        if (++m_redirects > m_limits.maxRedirects)
            return Fail(QStringLiteral("zu viele Weiterleitungen"));
        return Fetch(next);
    }
    QByteArray body = m_received.mid(end + 4);
    if (head->status != 200 || head->chunked)
        return Fail(QStringLiteral("HTTP %1").arg(head->status));
    if (head->contentLength >= 0 && body.size() < head->contentLength)
        return Fail(QStringLiteral("unvollständig"));
    if (head->contentLength >= 0)
        body.truncate(head->contentLength);
    if (body.size() > m_limits.maxBytes)
        return Fail(QStringLiteral("die Datei ist größer als %1 Bytes").arg(m_limits.maxBytes));
    Finish({.ok = true, .body = body, .url = m_url});
}

void HttpsFetch::Fail(const QString& fault)
{
    Finish({.url = m_url, .fault = fault});
}

void HttpsFetch::Finish(HttpsAnswer answer)
{
    Cancel();
    emit Done(answer);
}

void HttpsFetch::DropSocket()
{
    QSslSocket* socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
