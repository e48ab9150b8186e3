#include "smtp/namelookup.h"

#include <QUrl>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace {

QList<QHostAddress> Resolve(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    QList<QHostAddress> addresses;
    if (host.isEmpty() || getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !addresses.contains(address))
            addresses << address;
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace

NameLookup::NameLookup(QObject* parent) : QObject(parent) {}

void NameLookup::Start(const QString& host)
{
    const QByteArray ascii = QUrl::toAce(host);
    m_call.Start(
        this, [ascii] { return Resolve(ascii); },
        [this](const QList<QHostAddress>& addresses) { emit Found(addresses); });
}
