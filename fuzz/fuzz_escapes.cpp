// Escapes of the stored message text: any text decodes without harm, and decoding
// what encoding made gives the text back. The encoded form fits on one line of the
// settings file.

#include "fuzzsupport.h"
#include "text/textfunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FuzzText(FuzzBytes(data, size));
    DecodeEscapes(text);

    const QString encoded = EncodeEscapes(text);
    for (const QChar c : {u'\r', u'\n', u'\t', u'"'})
        FUZZ_CHECK(!encoded.contains(c), Shown(text) + QStringLiteral(" -> ") + Shown(encoded));
    const QString decoded = DecodeEscapes(encoded);
    FUZZ_CHECK(decoded == text, Shown(text) + QStringLiteral(" -> ") + Shown(decoded));
    return 0;
}
