// IMAP responses: whatever a server sends and however the connection cuts it into
// pieces, the reader gives the same responses, each bounded in size (its lines and
// its literals), or stops with a fault; what it read before a fault stands. Status
// and values of any response are read without harm and without reading past it.
//
// Input: one byte that says where to cut the rest into pieces (every n-th byte, n
// from 1), then the bytes as the server sent them.

#include "fuzzsupport.h"
#include "mailbox/imapresponse.h"

namespace {

constexpr qsizetype kMaxLiteral = 4096;

struct Reading
{
    QList<ImapResponse> responses;
    ImapResponseReader::Fault fault = ImapResponseReader::Fault::None;
};

Reading Read(QByteArrayView bytes, qsizetype piece)
{
    ImapResponseReader reader;
    reader.SetMaxLiteralBytes(kMaxLiteral);
    Reading reading;
    for (qsizetype pos = 0; pos < bytes.size(); pos += piece) {
        reader.Feed(bytes.sliced(pos, std::min(piece, bytes.size() - pos)));
        reading.responses += reader.TakeResponses();
    }
    reading.fault = reader.CurrentFault();
    return reading;
}

bool Same(const ImapResponse& a, const ImapResponse& b)
{
    return a.kind == b.kind && a.tag == b.tag && a.text == b.text && a.literals == b.literals;
}

// Reads every value of the response, as a FETCH is read, until its end or a value
// that is none; the reading must get no further than the response's end, nor
// deeper into nested lists than the reader allows.
void ReadValues(const ImapResponse& response)
{
    ReadFetchItems(response);
    ImapTokens tokens(response);
    for (int values = 0; values < 10000 && !tokens.AtEnd(); ++values) {
        if (!tokens.NString() && !tokens.Number() && !tokens.Skip())
            break;
    }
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
    FUZZ_CHECK(whole.fault == cut.fault && whole.responses.size() == cut.responses.size(),
               ShownBytes(bytes) + QStringLiteral(" whole ") + QString::number(whole.responses.size()) +
                   QStringLiteral(" cut ") + QString::number(cut.responses.size()));
    for (qsizetype i = 0; i < whole.responses.size(); ++i) {
        const ImapResponse& response = whole.responses[i];
        FUZZ_CHECK(Same(response, cut.responses[i]),
                   ShownBytes(bytes) + QStringLiteral(" at response ") + QString::number(i));
        FUZZ_CHECK(response.text.size() <= ImapResponseReader::kMaxLineBytes, ShownBytes(bytes));
        qsizetype literalBytes = 0;
        for (const QByteArray& literal : response.literals)
            literalBytes += literal.size();
        FUZZ_CHECK(literalBytes <= kMaxLiteral, ShownBytes(bytes));
        FUZZ_CHECK(!response.text.contains('\n'), ShownBytes(bytes));
        FUZZ_CHECK(response.kind != ImapResponse::Kind::Tagged || !response.tag.isEmpty(), ShownBytes(bytes));
        const ImapStatus status = ReadStatus(response.text);
        FUZZ_CHECK(status.word.isEmpty() || status.word == status.word.toUpper(), ShownBytes(bytes));
        ReadValues(response);
    }
    return 0;
}
