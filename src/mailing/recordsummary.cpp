#include "mailing/recordsummary.h"

#include "lists/radixsort.h"
#include "lists/recordrows.h"
#include "mailing/sendlog.h"
#include "text/ansi.h"
#include "text/files.h"

#include <vector>

namespace {

// The time cell as earlier versions wrote it, and as spreadsheets may save it.
const QStringList kReadCellTimes{kRecordCellTime, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
                                 QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("d.M.yyyy H:mm:ss"),
                                 QStringLiteral("d.M.yyyy H:mm")};
enum class OutcomeClass { Delivery, SettledDelivery, NoAddress, Repeat, Other };

// The outcome cell's class; a spreadsheet may have saved its word in Windows-1252.
OutcomeClass ClassOf(QByteArrayView cell)
{
    struct Word
    {
        QByteArray utf8;
        QByteArray ansi;
        OutcomeClass kind;
    };
    static const std::vector<Word> words = [] {
        const std::pair<DeliveryOutcome, OutcomeClass> kinds[] = {
            {DeliveryOutcome::Sent, OutcomeClass::SettledDelivery},
            {DeliveryOutcome::SkippedRepeat, OutcomeClass::Repeat},
            {DeliveryOutcome::Failed, OutcomeClass::Delivery},
            {DeliveryOutcome::Deferred, OutcomeClass::Delivery},
            {DeliveryOutcome::Unknown, OutcomeClass::SettledDelivery},
            {DeliveryOutcome::Refused, OutcomeClass::SettledDelivery},
            {DeliveryOutcome::SkippedNoAddress, OutcomeClass::NoAddress},
            // Settled like an entry without an address: a resumed run does not look at it
            // again, even when it has come off the unsubscribe list meanwhile.
            {DeliveryOutcome::SkippedUnsubscribed, OutcomeClass::NoAddress},
            // An address that cannot be sent to as it is written stays one.
            {DeliveryOutcome::SkippedInvalidAddress, OutcomeClass::NoAddress},
            {DeliveryOutcome::SkippedUndeliverable, OutcomeClass::NoAddress}};
        std::vector<Word> list;
        for (const auto& [outcome, kind] : kinds)
            list.push_back({OutcomeText(outcome).toUtf8(), ToAnsi(OutcomeText(outcome)), kind});
        return list;
    }();
    for (const Word& word : words) {
        if (cell == word.utf8 || cell == word.ansi)
            return word.kind;
    }
    return OutcomeClass::Other;
}

QDateTime CellTime(QByteArrayView cell)
{
    const QString text = DecodeTextLine(cell).trimmed();
    for (const QString& format : kReadCellTimes) {
        const QDateTime time = QDateTime::fromString(text, format);
        if (time.isValid())
            return time;
    }
    return QDateTime();
}

// What the rows say, address by address.
class RowTally
{
public:
    explicit RowTally(RecordSummary& summary) : m_summary(summary) {}

    void Take(QByteArrayView address, OutcomeClass kind)
    {
        ++m_rows;
        AddressKeyOfLine(address, m_key);
        if (kind == OutcomeClass::Delivery || kind == OutcomeClass::SettledDelivery)
            m_attempted.push_back(qHash(QByteArrayView(m_key)));
        // An entry without an address stays one: it is not looked at again.
        if (kind == OutcomeClass::SettledDelivery || kind == OutcomeClass::NoAddress)
            m_summary.settled.addresses.Insert(m_key);
        if (kind == OutcomeClass::Repeat)
            m_summary.settled.repeats.Insert(m_key);
    }

    // The addresses reached: every one with an attempt, each once.
    qint64 Reached()
    {
        SortByKey(m_attempted, [](size_t hash) { return quint64(hash); });
        return m_rows - qint64(m_attempted.end() - std::unique(m_attempted.begin(), m_attempted.end()));
    }

private:
    RecordSummary& m_summary;
    // The hash of every address with an attempt, so that each is counted once; a
    // collision would only miscount the number that the question shows.
    std::vector<size_t> m_attempted;
    qint64 m_rows = 0;
    QByteArray m_key;
};

// The complete rows from pos on; the start of the last one, or -1 when there is none.
qsizetype TakeRows(QByteArrayView data, qsizetype& pos, char separator, RowTally& tally)
{
    RecordRow row;
    qsizetype lastRow = -1;
    for (qsizetype next = 0; (next = ReadRecordRow(data, pos, separator, row)) >= 0; pos = next) {
        const QByteArrayView outcome = row.outcome.trimmed();
        // A begun row that a spreadsheet saved: its outcome cell is there, but empty.
        if (!outcome.isEmpty() || !row.address.trimmed().isEmpty()) {
            tally.Take(row.address, outcome.isEmpty() ? OutcomeClass::SettledDelivery : ClassOf(outcome));
            lastRow = pos;
        }
    }
    return lastRow;
}

// What follows the last row, from pos: a begun submission (time, address and the
// separator after it, perhaps part of its outcome), or a write cut short. Neither
// holds a line break or the zeros of a write that was lost. True for a begun
// submission, which counts as sent.
bool TakeBegunRow(QByteArrayView data, qsizetype pos, char separator, RowTally& tally, RecordSummary& summary)
{
    QByteArrayView tail = data.sliced(pos);
    for (const char end : {'\0', '\n'}) {
        if (const qsizetype at = tail.indexOf(end); at >= 0)
            tail.truncate(at);
    }
    RecordRow row;
    ReadRecordRow(tail, 0, separator, row);
    if (row.afterAddress < 0)
        return false;
    static const QByteArray skipped = QStringLiteral("übersprungen").toUtf8();
    const QByteArrayView begunOutcome = tail.sliced(row.afterAddress);
    const bool skipRow =
        !begunOutcome.isEmpty() &&
        QByteArrayView(skipped).startsWith(begunOutcome.first(std::min(begunOutcome.size(), skipped.size())));
    if (skipRow)
        return false;
    summary.unfinishedAddress = DecodeTextLine(row.address);
    summary.validLength = pos + row.afterAddress;
    tally.Take(row.address, OutcomeClass::SettledDelivery);
    summary.lastRowTime = CellTime(row.time);
    return true;
}

} // namespace

RecordSummary SummariseRecord(const QByteArray& bytes)
{
    RecordSummary summary;
    const QByteArrayView data(bytes);
    const qsizetype headStart = data.startsWith(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    const qsizetype headerEnd = data.indexOf('\n', headStart);
    if (headerEnd < 0) {
        summary.understood = IsHeaderStart(data);
        return summary;
    }
    const std::optional<RecordForm> form = FormOfHeader(data.sliced(headStart, headerEnd - headStart));
    if (!form)
        return summary;
    summary.understood = true;
    summary.headerComplete = true;
    summary.form = *form;
    qsizetype pos = headerEnd + 1;

    // Nearly every row is an address sent, and no key is longer than its row. A row
    // is longer than 16 bytes (its time alone takes 16 or more), which bounds the room
    // even for a file of nothing but line breaks.
    const qsizetype rest = data.size() - pos;
    summary.settled.addresses.Reserve(std::min(CountOf(data.sliced(pos), '\n'), rest / 16), rest);
    RowTally tally(summary);
    const qsizetype lastRow = TakeRows(data, pos, form->separator, tally);
    summary.validLength = pos;
    const bool begun = TakeBegunRow(data, pos, form->separator, tally, summary);
    summary.settled.addresses.Seal();
    summary.settled.repeats.Seal();
    summary.reached = tally.Reached();
    if (!begun && lastRow >= 0) {
        RecordRow row;
        ReadRecordRow(data, lastRow, form->separator, row);
        summary.lastRowTime = CellTime(row.time);
    }
    return summary;
}

RecordSummary ReadRecord(const QString& path)
{
    const std::optional<QByteArray> bytes = ReadCompleteFile(path);
    return bytes ? SummariseRecord(*bytes) : RecordSummary{};
}
