#include "text/ansi.h"

#include <QByteArrayView>

#include <array>

namespace {

// Bytes 0x80..0x9F; 0 marks the five bytes that Windows-1252 leaves undefined
// (they map to the C1 control of the same value, as Windows itself does).
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        const char16_t mapped = kHighControls[byte - 0x80];
        return mapped ? mapped : char16_t(byte);
    }
    return char16_t(byte);
}

// -1 when the character has no byte.
int ToByte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == c || (kHighControls[i] == 0 && c == 0x80 + i))
            return 0x80 + i;
    }
    return -1;
}

void AppendUtf8(QByteArray& out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
        return;
    }
    if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
    }
    out += char(0x80 | (code & 0x3F));
}

// The length of the UTF-8 sequence at the front of bytes and its code point in code;
// 0 when no whole sequence starts there. Overlong forms and code points beyond
// U+10FFFF are no sequence; surrogates are, being how a lone one is stored.
int Utf8Sequence(QByteArrayView bytes, char32_t& code)
{
    const auto lead = static_cast<unsigned char>(bytes.front());
    int length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // The lead byte's own bits: all seven of an ASCII byte, fewer the longer the sequence.
    constexpr std::array<unsigned char, 5> kLeadBits = {0, 0x7F, 0x1F, 0x0F, 0x07};
    code = lead & kLeadBits[length];
    if (length == 0 || bytes.size() < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

QString FromAnsi(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char b : bytes)
        *out++ = QChar(ToUnicode(static_cast<unsigned char>(b)));
    return text;
}

QByteArray ToAnsi(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text) {
        const int b = ToByte(c.unicode());
        *out++ = b < 0 ? '?' : static_cast<char>(b);
    }
    return bytes;
}

bool IsAnsiText(const QString& text)
{
    for (const QChar c : text) {
        if (ToByte(c.unicode()) < 0)
            return false;
    }
    return true;
}

QByteArray ToAnsiOrUtf8(const QString& text)
{
    if (IsAnsiText(text)) {
        QByteArray ansi = ToAnsi(text);
        if (!ansi.startsWith(kUtf8ByteOrderMark))
            return ansi;
    }
    QByteArray bytes(kUtf8ByteOrderMark.data(), kUtf8ByteOrderMark.size());
    bytes.reserve(kUtf8ByteOrderMark.size() + 3 * text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        AppendUtf8(bytes, code);
    }
    return bytes;
}

QString FromAnsiOrUtf8(const QByteArray& bytes)
{
    if (!bytes.startsWith(kUtf8ByteOrderMark))
        return FromAnsi(bytes);
    QString text;
    text.reserve(bytes.size());
    QByteArrayView rest = QByteArrayView(bytes).sliced(kUtf8ByteOrderMark.size());
    while (!rest.isEmpty()) {
        char32_t code = 0;
        qsizetype length = Utf8Sequence(rest, code);
        if (length == 0) {
            text += QChar(ToUnicode(static_cast<unsigned char>(rest.front())));
            length = 1;
        } else if (QChar::requiresSurrogates(code)) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        rest = rest.sliced(length);
    }
    return text;
}
