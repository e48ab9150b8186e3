// The delivery record as a resumed run reads it back, in the program's own form or as
// a spreadsheet saved it: any file is read without harm, and what a write left torn
// at its end counts for nothing. Reading only the part that the reader calls whole
// gives the same result as reading it all; a file that is no record says nothing.

#include "fuzzsupport.h"
#include "mailing/deliveryrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size).toByteArray();
    const RecordSummary whole = SummariseRecord(bytes);
    FUZZ_CHECK(whole.validLength >= 0 && whole.validLength <= bytes.size(), ShownBytes(bytes));
    FUZZ_CHECK(whole.reached >= 0, ShownBytes(bytes));
    if (!whole.understood) {
        FUZZ_CHECK(whole.reached == 0 && whole.validLength == 0 && !whole.unfinishedAddress &&
                       whole.settled.addresses.size() == 0 && whole.settled.repeats.size() == 0,
                   ShownBytes(bytes));
        return 0;
    }

    const RecordSummary kept = SummariseRecord(bytes.first(whole.validLength));
    const auto detail = [&] {
        return ShownBytes(bytes) + QStringLiteral(" valid up to %1").arg(whole.validLength);
    };
    FUZZ_CHECK(kept.understood, detail());
    FUZZ_CHECK(kept.validLength == whole.validLength, detail());
    FUZZ_CHECK(kept.reached == whole.reached, detail());
    FUZZ_CHECK(kept.unfinishedAddress == whole.unfinishedAddress, detail());
    FUZZ_CHECK(kept.headerComplete == whole.headerComplete, detail());
    FUZZ_CHECK(kept.form.separator == whole.form.separator && kept.form.crLf == whole.form.crLf, detail());
    FUZZ_CHECK(kept.settled.addresses.size() == whole.settled.addresses.size(), detail());
    FUZZ_CHECK(kept.settled.repeats.size() == whole.settled.repeats.size(), detail());
    FUZZ_CHECK(kept.lastRowTime == whole.lastRowTime, detail());
    return 0;
}
