#include "smtp/namelookup.h"

#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

// What the lookup's thread and the object share; the thread holds it as long as it
// runs, whether or not the object is still there.
struct NameLookup::Pending
{
    std::mutex mutex;
    QPointer<NameLookup> receiver; // cleared when the lookup is forgotten
};

namespace {

QList<QHostAddress> Resolve(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    QList<QHostAddress> addresses;
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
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

NameLookup::~NameLookup()
{
    Cancel();
}

void NameLookup::Start(const QString& host)
{
    Cancel();
    m_pending = std::make_shared<Pending>();
    m_pending->receiver = this;
    const QByteArray ascii = QUrl::toAce(host);
    std::thread([pending = m_pending, ascii] {
        const QList<QHostAddress> addresses = ascii.isEmpty() ? QList<QHostAddress>() : Resolve(ascii);
        const std::lock_guard lock(pending->mutex);
        if (NameLookup* receiver = pending->receiver) {
            QMetaObject::invokeMethod(
                receiver,
                [receiver, pending, addresses] {
                    if (receiver->m_pending == pending) {
                        receiver->m_pending.reset();
                        emit receiver->Found(addresses);
                    }
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

void NameLookup::Cancel()
{
    if (!m_pending)
        return;
    const std::lock_guard lock(m_pending->mutex);
    m_pending->receiver = nullptr;
    m_pending.reset();
}
