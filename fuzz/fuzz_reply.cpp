// Server replies and the EHLO capabilities: whatever a server sends and however the
// connection cuts it into pieces, the reader gives the same replies, each with a
// valid code and bounded in size, or stops with a fault; what it read before a
// fault stands. The capabilities of any reply are read without harm. Cleared as
// STARTTLS clears it, after the piece that completed its first reply, the reader
// goes on as a new one would with the pieces after it: nothing before, no fault
// either, counts.
//
// Input: one byte that says where to cut the rest into pieces (every n-th byte, n
// from 1), then the bytes as the server sent them.

#include "fuzzsupport.h"
#include "smtp/capabilities.h"
#include "smtp/reply.h"

namespace {

struct Reading
{
    QList<SmtpReply> replies;
    ReplyReader::Fault fault = ReplyReader::Fault::None;
};

Reading Read(QByteArrayView bytes, qsizetype piece)
{
    ReplyReader reader;
    Reading reading;
    for (qsizetype pos = 0; pos < bytes.size(); pos += piece) {
        reader.Feed(bytes.sliced(pos, std::min(piece, bytes.size() - pos)));
        reading.replies += reader.TakeReplies();
    }
    reading.fault = reader.CurrentFault();
    return reading;
}

// The pieces read as a session that begins TLS after the first reply reads them:
// the reader is cleared once the piece that completed that reply is taken. Also
// what a new reader makes of the pieces after that one, which is what must follow.
struct ClearedReading
{
    Reading afterClear;
    Reading fresh;
};

ClearedReading ReadThroughClear(QByteArrayView bytes, qsizetype piece)
{
    ReplyReader reader;
    ClearedReading reading;
    qsizetype pos = 0;
    for (; pos < bytes.size(); pos += piece) {
        reader.Feed(bytes.sliced(pos, std::min(piece, bytes.size() - pos)));
        if (!reader.TakeReplies().isEmpty())
            break;
    }
    if (pos >= bytes.size())
        return reading;
    reader.Clear();
    const QByteArrayView rest = bytes.sliced(std::min(pos + piece, bytes.size()));
    for (qsizetype at = 0; at < rest.size(); at += piece) {
        reader.Feed(rest.sliced(at, std::min(piece, rest.size() - at)));
        reading.afterClear.replies += reader.TakeReplies();
    }
    reading.afterClear.fault = reader.CurrentFault();
    reading.fresh = Read(rest, piece);
    return reading;
}

QString Described(const Reading& reading)
{
    QStringList lines;
    for (const SmtpReply& reply : reading.replies)
        lines << reply.OneLine();
    return Shown(lines.join(u'|')) + QStringLiteral(" fault ") + QString::number(int(reading.fault));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes = FuzzBytes(data + 1, size - 1);
    const qsizetype piece = qsizetype(data[0] % 16) + 1;
    const Reading whole = Read(bytes, std::max<qsizetype>(bytes.size(), 1));
    const Reading cut = Read(bytes, piece);
    FUZZ_CHECK(whole.fault == cut.fault && whole.replies.size() == cut.replies.size(),
               ShownBytes(bytes) + QStringLiteral(" whole ") + Described(whole) + QStringLiteral(" cut ") +
                   Described(cut));
    for (qsizetype i = 0; i < whole.replies.size(); ++i) {
        const SmtpReply& reply = whole.replies[i];
        FUZZ_CHECK(reply.lines == cut.replies[i].lines && reply.code == cut.replies[i].code,
                   ShownBytes(bytes) + QStringLiteral(" at reply ") + QString::number(i));
        FUZZ_CHECK(reply.code >= 200 && reply.code < 600, ShownBytes(bytes));
        FUZZ_CHECK(!reply.lines.isEmpty() && reply.lines.size() <= ReplyReader::kMaxLines, ShownBytes(bytes));
        for (const QString& line : reply.lines)
            FUZZ_CHECK(line.toUtf8().size() <= ReplyReader::kMaxLineBytes * 3, ShownBytes(bytes));
        FUZZ_CHECK(!reply.OneLine().contains(u'\r') && !reply.OneLine().contains(u'\n'), ShownBytes(bytes));
        const Capabilities offered = ReadCapabilities(reply);
        FUZZ_CHECK(offered.sizeLimit >= 0, ShownBytes(bytes));
        for (const QString& mechanism : offered.authMechanisms)
            FUZZ_CHECK(!mechanism.isEmpty() && !mechanism.contains(u' ') && mechanism == mechanism.toUpper(),
                       ShownBytes(bytes));
    }
    const ClearedReading cleared = ReadThroughClear(bytes, piece);
    FUZZ_CHECK(cleared.afterClear.fault == cleared.fresh.fault &&
                   cleared.afterClear.replies.size() == cleared.fresh.replies.size(),
               ShownBytes(bytes) + QStringLiteral(" after Clear ") + Described(cleared.afterClear) +
                   QStringLiteral(" fresh ") + Described(cleared.fresh));
    for (qsizetype i = 0; i < cleared.fresh.replies.size(); ++i) {
        FUZZ_CHECK(cleared.afterClear.replies[i].lines == cleared.fresh.replies[i].lines &&
                       cleared.afterClear.replies[i].enhancedCode == cleared.fresh.replies[i].enhancedCode,
                   ShownBytes(bytes) + QStringLiteral(" after Clear, at reply ") + QString::number(i));
    }
    return 0;
}
