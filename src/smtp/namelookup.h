#pragma once
// The lookup of a server's name, on a thread of its own that nobody waits for
// (text/detachedcall.h): a name server that never answers must hold up neither
// "&Ende" nor the end of the program.

#include "text/detachedcall.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class NameLookup : public QObject
{
    Q_OBJECT
public:
    explicit NameLookup(QObject* parent = nullptr);

    // Looks host up (an internationalised name in its ASCII form); Found follows,
    // once, unless the object is gone or another lookup started first.
    void Start(const QString& host);
    // Forgets the lookup under way.
    void Cancel() { m_call.Cancel(); }

signals:
    // The addresses, IPv6 and IPv4 in the order the system prefers; none when the
    // name is unknown.
    void Found(const QList<QHostAddress>& addresses);

private:
    DetachedCall<QList<QHostAddress>> m_call;
};
