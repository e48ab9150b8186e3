#pragma once
// DNS queries for the records that tell where a domain's mail goes: MX, SRV (RFC
// 6186, RFC 8314) and TXT (SPF, DMARC). They go through the system's resolver, as
// its configuration (/etc/resolv.conf) names it, on a thread nobody waits for
// (text/detachedcall.h): Qt's QDnsLookup is waited for when the program ends, and a
// name server that never answers would hold the program up for as long.

#include "text/detachedcall.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

struct MxRecord
{
    QString host{};
    int preference = 0;

    bool operator==(const MxRecord&) const = default;
};

struct SrvRecord
{
    QString target{};
    int port = 0;
    int priority = 0;
    int weight = 0;

    bool operator==(const SrvRecord&) const = default;
};

enum class DnsType { Mx, Srv, Txt };

// What came back for one name and type: MX records by preference and SRV records by
// priority (the best first), TXT records each as one text.
struct DnsAnswer
{
    // A name server answered, also that there are no such records; false when none
    // answered in time or one failed.
    bool answered = false;
    QList<MxRecord> mx{};
    QList<SrvRecord> srv{};
    QStringList txt{};
};

class DnsQuery : public QObject
{
    Q_OBJECT
public:
    explicit DnsQuery(QObject* parent = nullptr);

    // Asks for the records of name; Answered follows once, unless the object is gone,
    // Cancel was called or another query started first. A name server that does not
    // answer gives up after a few seconds, the records empty.
    void Start(const QString& name, DnsType type);
    void Cancel() { m_call.Cancel(); }
    bool Running() const { return m_call.Running(); }

signals:
    void Answered(const DnsAnswer& answer);

private:
    DetachedCall<DnsAnswer> m_call;
};
