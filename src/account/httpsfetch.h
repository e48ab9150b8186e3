#pragma once
// One small file over https, as a domain's configuration file is fetched: never over
// plain http (a network attacker could otherwise hand over the server that receives
// the password), the certificate checked against the system's certificates and the
// host's name, a few redirects at most and each to https again, the size bounded and
// the whole within one time limit.
//
// Why not QNetworkAccessManager: it looks names up through Qt's pool of threads, which
// the end of the program waits for, so that a name server that never answers would
// keep the program alive; the name is looked up here as the SMTP session does it
// (smtp/namelookup.h), and the connection goes to the address found. A file of a few
// kilobytes needs no more than HTTP/1.0 with the connection closed after the answer.

#include "smtp/namelookup.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QSslSocket;

struct HttpsLimits
{
    int timeMs = 3000;
    qsizetype maxBytes = 64 * 1024; // of the file; the answer's head comes on top
    int maxRedirects = 3;
};

struct HttpsAnswer
{
    bool ok = false;   // a 200 with the whole file
    QByteArray body{}; // the file
    QUrl url{};        // where it came from, after redirects
    QString fault{};   // why not, for the log of the search
};

class HttpsFetch : public QObject
{
    Q_OBJECT
public:
    explicit HttpsFetch(QObject* parent = nullptr);
    ~HttpsFetch() override;

    // Fetches url; Done follows once (never from inside Get), unless Cancel comes first.
    // trustedCaFile, when set, holds the certificates trusted instead of the system's.
    void Get(const QUrl& url, const HttpsLimits& limits, const QString& trustedCaFile);
    void Cancel();

signals:
    void Done(const HttpsAnswer& answer);

private:
    void Fetch(const QUrl& url);
    void OnFound(const QList<QHostAddress>& addresses);
    void Connect();
    void OnEncrypted();
    void OnReadyRead();
    void OnClosed();
    void Finish(HttpsAnswer answer);
    void Fail(const QString& fault);
    void DropSocket();

    NameLookup m_lookup;
    QPointer<QSslSocket> m_socket;
    QTimer m_timer;
    HttpsLimits m_limits;
    QString m_trust;
    QUrl m_url;
    QList<QHostAddress> m_addresses;
    QByteArray m_received;
    int m_redirects = 0;
    quint64 m_generation = 0; // counts the fetches begun and cancelled
};
