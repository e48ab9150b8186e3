// The settings file: reading any file is harmless, and a value written into it,
// whatever the file held before, reads back as written (line breaks as blanks)
// while another key of the section keeps its value.
//
// Input: separator byte, value, separator, the file's bytes before the write.

#include "fuzzsupport.h"
#include "settings/inifile.h"

namespace {

const QString kSection = QStringLiteral("Quorvel");
const QString kKey = QStringLiteral("NLText");
const QString kOtherKey = QStringLiteral("SMTPServer");
const QString kMissing = QStringLiteral("(fehlt)");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArrayView> fields = FuzzFields(FuzzBytes(data, size), 2);
    const QString value = FuzzText(fields.value(0));
    const QString path = FuzzFile(fields.value(1));

    ReadIniValue(kSection, kKey, kMissing, path);
    const QString other = ReadIniValue(kSection, kOtherKey, kMissing, path);

    WriteIniValue(kSection, kKey, value, path);
    QString expected = value;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString read = ReadIniValue(kSection, kKey, kMissing, path);
    FUZZ_CHECK(read == expected, Shown(value) + QStringLiteral(" -> ") + Shown(read));
    const QString otherAfter = ReadIniValue(kSection, kOtherKey, kMissing, path);
    FUZZ_CHECK(otherAfter == other, Shown(other) + QStringLiteral(" -> ") + Shown(otherAfter));
    return 0;
}
