#include "settings/passwordprotect.h"

#include "text/ansi.h"
#include "text/textfunctions.h"

#include <QRandomGenerator>

// Layout, shared with the Windows version: one 16-bit word (four hex digits) per
// character, in order, then the salt word. A character word carries a random
// nibble in bits 15-12, the character's Windows-1252 code XOR the position's key
// byte in bits 11-4, and a random nibble in bits 3-0.
//
// A password with characters that Windows-1252 lacks goes through the same layout
// as bytes: the UTF-8 byte-order mark, then its UTF-8 bytes, one word each (the form
// of ToAnsiOrUtf8). A password of Windows-1252 characters keeps the form above, word
// for word, so that the Windows version restores it as before.

namespace {

// Position i (from 1) divides the salt by 2, 4, … 128, then 1 (the salt itself),
// 2, … again; halves go to the even neighbour, as the Windows version rounds.
int KeyByte(int salt, int position)
{
    const double divisor = double(1 << (position % 8));
    return int(RoundHalfEven(salt / divisor) & 0xFF);
}

QString Word(int value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// The value of the hex digits at the front of group, as far as they go; a stored
// text that was edited by hand must not stop the window from loading.
int HexValue(QStringView group)
{
    int value = 0;
    for (const QChar c : group) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

QString ProtectPassword(const QString& password)
{
    QRandomGenerator* random = QRandomGenerator::global();
    const int salt = int(random->bounded(65536));
    const QByteArray codes = ToAnsiOrUtf8(password);
    QString result;
    result.reserve(4 * (codes.size() + 1));
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const int code = static_cast<unsigned char>(codes[i]);
        int word = (code ^ KeyByte(salt, int(i + 1))) * 16;
        word += int(random->bounded(16)) * 4096;
        word += int(random->bounded(16));
        result += Word(word);
    }
    return result + Word(salt);
}

QString RestorePassword(const QString& stored)
{
    const qsizetype length = stored.size();
    const int salt = HexValue(QStringView(stored).right(4));
    QByteArray codes;
    // The salt group at the end is never read as a character.
    for (qsizetype start = 0; start + 4 < length; start += 4) {
        const int word = HexValue(QStringView(stored).mid(start, 4));
        codes += char(((word & 4080) / 16) ^ KeyByte(salt, int(codes.size() + 1)));
    }
    return FromAnsiOrUtf8(codes);
}
