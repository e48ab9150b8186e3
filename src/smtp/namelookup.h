#pragma once
// The lookup of a server's name, on a thread of its own that nobody waits for: a
// name server that never answers must hold up neither "&Ende" nor the end of the
// program, which a lookup through Qt's own pool of threads would (it is waited for
// when the program ends).

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class NameLookup : public QObject
{
    Q_OBJECT
public:
    explicit NameLookup(QObject* parent = nullptr);
    // Forgets a lookup still under way; its thread ends on its own.
    ~NameLookup() override;

    // Looks host up (an internationalised name in its ASCII form); Found follows,
    // once, unless the object is gone or another lookup started first.
    void Start(const QString& host);
    // Forgets the lookup under way.
    void Cancel();

signals:
    // The addresses, IPv6 and IPv4 in the order the system prefers; none when the
    // name is unknown.
    void Found(const QList<QHostAddress>& addresses);

private:
    struct Pending;
    std::shared_ptr<Pending> m_pending;
};
