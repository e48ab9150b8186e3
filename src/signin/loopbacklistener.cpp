#include "signin/loopbacklistener.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace {

// A connection answered is given this long to hand its page over.
constexpr int kFarewellMs = 5000;

QByteArray Page(const QByteArray& status, const QString& text)
{
    const QByteArray body = "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
                            "<title>Quorvel</title></head><body><p>" +
                            text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Where the request line and the headers end (after the empty line); -1 before that.
qsizetype HeadEnd(const QByteArray& bytes)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

// A form-encoded value of the query, as the provider writes it (RFC 6749, 4.1.2).
QString Decoded(QByteArray value)
{
    value.replace('+', ' ');
    return QUrl::fromPercentEncoding(value);
}

// The query's items; nothing when a key comes twice, which no provider sends and
// which would leave open which of two states counts.
std::optional<LoopbackListener::Query> ReadQuery(const QByteArray& query)
{
    LoopbackListener::Query items;
    for (const QByteArray& item : query.split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        const QString key = Decoded(equals < 0 ? item : item.left(equals));
        if (items.contains(key))
            return std::nullopt;
        items.insert(key, equals < 0 ? QString() : Decoded(item.mid(equals + 1)));
    }
    return items;
}

} // namespace

const QString LoopbackListener::kArrivedPage =
    QStringLiteral("Die Rückmeldung an Quorvel ist angekommen. Sie können dieses Fenster jetzt schließen.");
const QString LoopbackListener::kRefusedPage =
    QStringLiteral("Diese Rückmeldung gehört zu keiner laufenden Anmeldung von Quorvel und wurde nicht "
                   "verwendet. Bitte die Anmeldung in Quorvel neu beginnen.");

LoopbackListener::LoopbackListener(const QString& path, Judge judge, QObject* parent)
    : QObject(parent), m_path(u'/' + path), m_judge(std::move(judge))
{
    // Connections wait in the system, not in the program, until they are taken.
    m_server.setMaxPendingConnections(kMaxConnections);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::OnNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

LoopbackListener::~LoopbackListener()
{
    Close();
}

QUrl LoopbackListener::CallbackUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(m_path));
}

void LoopbackListener::Close()
{
    m_server.close();
    for (QTcpSocket* socket : std::exchange(m_open, {})) {
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackListener::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_open.size() >= kMaxConnections)
            Drop(m_open.first());
        m_open.append(socket);
        // One byte more than a request may have: enough to tell that it is too long.
        socket->setReadBufferSize(kMaxRequestBytes + 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        QTimer::singleShot(kRequestTimeoutMs, socket, [this, socket] { Drop(socket); });
    }
}

void LoopbackListener::OnReadyRead(QTcpSocket* socket)
{
    if (!m_open.contains(socket))
        return;
    const QByteArray seen = socket->peek(kMaxRequestBytes + 1);
    const qsizetype end = HeadEnd(seen);
    if (end < 0 || end > kMaxRequestBytes) {
        if (seen.size() > kMaxRequestBytes)
            Drop(socket);
        return;
    }
    socket->read(end);
    m_open.removeOne(socket);
    const qsizetype lineEnd = seen.indexOf('\n');
    Answer(socket, seen.left(lineEnd).trimmed());
}

void LoopbackListener::Answer(QTcpSocket* socket, const QByteArray& requestLine)
{
    const QList<QByteArray> parts = requestLine.split(' ');
    const QByteArray target = parts.size() == 3 ? parts[1] : QByteArray();
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    if (parts.size() != 3 || parts[0] != "GET" || QString::fromLatin1(path) != m_path) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const std::optional<Query> query = ReadQuery(question < 0 ? QByteArray() : target.mid(question + 1));
    const bool arrived = query && m_judge && m_judge(*query);
    socket->write(arrived ? Page("200 OK", kArrivedPage) : Page("400 Bad Request", kRefusedPage));
    socket->flush();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kFarewellMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

void LoopbackListener::Drop(QTcpSocket* socket)
{
    if (!m_open.removeOne(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
