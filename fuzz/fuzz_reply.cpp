// Server replies and the EHLO capabilities: whatever a server sends and however the
// connection cuts it into pieces, the reader gives the same replies, each with a
// valid code and bounded in size, or stops with a fault; what it read before a
// fault stands. The capabilities of any reply are read without harm.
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
    return 0;
}
