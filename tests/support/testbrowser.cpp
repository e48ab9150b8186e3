#include "testbrowser.h"

#include <QNetworkReply>
#include <QTest>

namespace {

QNetworkRequest Request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(10000);
    return request;
}

int Status(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QUrl Location(const QNetworkReply& reply)
{
    const QUrl location = reply.header(QNetworkRequest::LocationHeader).toUrl();
    return location.isEmpty() ? QUrl() : reply.url().resolved(location);
}

} // namespace

SignIn::OpenBrowser TestBrowser::opener()
{
    return [this](const QUrl& url) {
        if (m_mode == Mode::Unavailable)
            return false;
        m_opened << url;
        if (m_mode == Mode::Follow)
            Load(url, 10);
        return true;
    };
}

void TestBrowser::Load(const QUrl& url, int hopsLeft)
{
    QNetworkReply* reply = m_network.get(Request(url));
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, hopsLeft] {
        reply->deleteLater();
        m_lastStatus = Status(*reply);
        const QUrl next = Location(*reply);
        if (!next.isEmpty() && hopsLeft > 0)
            Load(next, hopsLeft - 1);
    });
}

QUrl TestBrowser::redirectOf(const QUrl& url)
{
    QNetworkReply* reply = m_network.get(Request(url));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000))
        reply->abort();
    const QUrl location = Location(*reply);
    reply->deleteLater();
    return location;
}

int TestBrowser::statusOf(const QUrl& url)
{
    QNetworkReply* reply = m_network.get(Request(url));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000))
        reply->abort();
    const int status = Status(*reply);
    reply->deleteLater();
    return status;
}
