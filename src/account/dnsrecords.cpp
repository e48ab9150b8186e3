#include "account/dnsrecords.h"

#include <QUrl>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#endif

namespace {

#ifdef Q_OS_UNIX

// How long one name server may take, and how often it is asked: the search that
// asks has its own limits, and the thread ends soon after them.
constexpr int kRetransmitSeconds = 2;
constexpr int kTries = 1;
// Larger answers than this are read as far as they came.
constexpr int kAnswerBytes = 16 * 1024;

int Get16(const unsigned char* at)
{
    return int(ns_get16(at));
}

// A name in an answer's data, compression resolved; empty when it does not read.
QString NameAt(const ns_msg& message, const unsigned char* at)
{
    char name[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), at, name, sizeof name) < 0)
        return {};
    return QString::fromLatin1(name);
}

// The record's TXT strings joined, as SPF and DMARC read them.
QString TxtOf(const ns_rr& record)
{
    const unsigned char* data = ns_rr_rdata(record);
    const unsigned char* end = data + ns_rr_rdlen(record);
    QByteArray text;
    while (data < end) {
        const int length = *data++;
        if (length > end - data)
            break;
        text.append(reinterpret_cast<const char*>(data), length);
        data += length;
    }
    return QString::fromUtf8(text);
}

void TakeRecord(const ns_msg& message, const ns_rr& record, DnsAnswer& answer)
{
    const unsigned char* data = ns_rr_rdata(record);
    const int length = ns_rr_rdlen(record);
    switch (ns_rr_type(record)) {
    case ns_t_mx:
        if (length > 2)
            answer.mx << MxRecord{.host = NameAt(message, data + 2), .preference = Get16(data)};
        break;
    case ns_t_srv:
        if (length > 6)
            answer.srv << SrvRecord{.target = NameAt(message, data + 6),
                                    .port = Get16(data + 4),
                                    .priority = Get16(data),
                                    .weight = Get16(data + 2)};
        break;
    case ns_t_txt:
        answer.txt << TxtOf(record);
        break;
    default:
        break;
    }
}

DnsAnswer Query(const QByteArray& name, DnsType type)
{
    DnsAnswer answer;
    if (name.isEmpty())
        return answer;
    struct __res_state state
    {
    };
    if (res_ninit(&state) != 0)
        return answer;
    state.retrans = kRetransmitSeconds;
    state.retry = kTries;
    const int kind = type == DnsType::Mx ? ns_t_mx : type == DnsType::Srv ? ns_t_srv : ns_t_txt;
    QByteArray buffer(kAnswerBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    const int length = res_nquery(&state, name.constData(), ns_c_in, kind, bytes, int(buffer.size()));
    // No such name, or no such records: an answer all the same.
    answer.answered = length >= 0 || state.res_h_errno == HOST_NOT_FOUND || state.res_h_errno == NO_DATA;
    res_nclose(&state);
    ns_msg message;
    if (length < 0 || ns_initparse(bytes, std::min(length, int(buffer.size())), &message) < 0)
        return answer;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) == 0)
            TakeRecord(message, record, answer);
    }
    return answer;
}

#else

// Other systems have no resolver library of this kind; they find no records, and the
// search goes on without them.
DnsAnswer Query(const QByteArray&, DnsType)
{
    return {};
}

#endif

void Sort(DnsAnswer& answer)
{
    std::stable_sort(answer.mx.begin(), answer.mx.end(),
                     [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
    std::stable_sort(answer.srv.begin(), answer.srv.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
}

} // namespace

DnsQuery::DnsQuery(QObject* parent) : QObject(parent) {}

void DnsQuery::Start(const QString& name, DnsType type)
{
    const QByteArray ascii = QUrl::toAce(name);
    m_call.Start(
        this,
        [ascii, type] {
            DnsAnswer answer = Query(ascii, type);
            Sort(answer);
            return answer;
        },
        [this](const DnsAnswer& answer) { emit Answered(answer); });
}
