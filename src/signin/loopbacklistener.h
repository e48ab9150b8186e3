#pragma once
// The listener on 127.0.0.1 that the browser comes back to after a sign-in: the
// provider redirects it to http://127.0.0.1:<port>/<path>?code=…&state=…. Any
// program on this computer can reach the port while a sign-in is open, so what it
// takes is bounded: a request line and headers of a few KB (a longer one ends its
// connection), a handful of connections at once (a new one pushes the oldest out,
// so that idle ones cannot keep the browser away), and a few seconds for each.
// It reads nothing but the request line; a request for any other path, or bytes
// that are no GET, end the connection without an answer.
//
// Whether a redirect is the one awaited is the caller's to say (Judge): the browser
// then gets the page that says the answer has arrived, and any other redirect a
// plain error page.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

class LoopbackListener : public QObject
{
    Q_OBJECT
public:
    // What the request line and the headers may hold together.
    static constexpr qsizetype kMaxRequestBytes = 8 * 1024;
    static constexpr int kMaxConnections = 8;
    // A connection that has not sent its request by then is ended.
    static constexpr int kRequestTimeoutMs = 10000;

    // The query of a redirect to the path, each value decoded; repeated keys make it
    // no redirect at all.
    using Query = QHash<QString, QString>;
    // Whether the redirect is the one awaited; called once for each redirect.
    using Judge = std::function<bool(const Query& query)>;

    // Listens on a free port of 127.0.0.1 for redirects to path ("anmeldung").
    LoopbackListener(const QString& path, Judge judge, QObject* parent = nullptr);
    ~LoopbackListener() override;

    bool IsListening() const { return m_server.isListening(); }
    // The redirect address the provider is given: http://127.0.0.1:<port>/<path>.
    QUrl CallbackUrl() const;
    // Takes no more connections and ends those under way; an answer already written
    // still goes out.
    void Close();

    // The pages the browser is shown.
    static const QString kArrivedPage;
    static const QString kRefusedPage;

private:
    void OnNewConnection();
    void OnReadyRead(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const QByteArray& requestLine);
    void Drop(QTcpSocket* socket);

    QTcpServer m_server;
    QString m_path;
    Judge m_judge;
    QList<QTcpSocket*> m_open; // oldest first
};
