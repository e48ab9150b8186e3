#include "smtp/tlsmemory.h"

#include "text/userstore.h"

#include <QDateTime>
#include <QSettings>

namespace {

const QString kSection = QStringLiteral("StartTLS");

QString Key(const SmtpServerAddress& server)
{
    // The name as a lookup treats it, letter case aside; an IPv6 address in brackets.
    const QString host = server.host.toLower();
    return kSection + u'/' + (host.contains(u':') ? u'[' + host + u']' : host) + u':' +
           QString::number(server.port);
}

} // namespace

bool SpokeTlsBefore(const SmtpServerAddress& server)
{
    return OpenUserStore()->contains(Key(server));
}

void RememberTls(const SmtpServerAddress& server)
{
    const auto store = OpenUserStore();
    if (store->contains(Key(server)))
        return;
    // When it was first seen with TLS, for whoever looks into the store.
    store->setValue(Key(server), QDateTime::currentDateTime().toString(Qt::ISODate));
    // A store that cannot be written is passed over: the server is then still
    // used with TLS whenever it offers it.
    store->sync();
}
