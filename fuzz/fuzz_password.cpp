// The stored password: any stored text (edited by hand, damaged) restores without
// harm, and every password comes back from its protected form, which is hexadecimal
// digits only.

#include "fuzzsupport.h"
#include "settings/passwordprotect.h"

namespace {

bool IsUpperHex(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FuzzText(FuzzBytes(data, size));
    RestorePassword(text);

    const QString stored = ProtectPassword(text);
    FUZZ_CHECK(IsUpperHex(stored) && stored.size() % 4 == 0 && !stored.isEmpty(), Shown(stored));
    const QString restored = RestorePassword(stored);
    FUZZ_CHECK(restored == text, Shown(text) + QStringLiteral(" -> ") + Shown(restored));
    return 0;
}
