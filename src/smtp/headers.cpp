#include "smtp/headers.h"

#include "text/textfunctions.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace {

// A line that holds an encoded word may have 76 characters at most, its header's
// name ("Subject: ") included; 64-character words leave room for that. A plain
// line should stay within 78.
constexpr int kMaxEncodedWord = 64;
constexpr int kMaxPlainValue = 69;
const QByteArray kWordPrefix = "=?UTF-8?B?";
const QByteArray kWordSuffix = "?=";

bool IsPlainAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QByteArray EncodedWord(const QByteArray& utf8)
{
    return kWordPrefix + utf8.toBase64() + kWordSuffix;
}

// Splits the UTF-8 text into encoded words, never inside a character.
QList<QByteArray> EncodedWords(const QString& text)
{
    // 4 base64 characters per 3 bytes: at most 39 bytes fit one 64-character word.
    const int maxBytes = (kMaxEncodedWord - kWordPrefix.size() - kWordSuffix.size()) / 4 * 3;
    // Converted at once: a character's bytes are its lead byte and the continuation
    // bytes after it (a lone surrogate becomes one "?").
    const QByteArray utf8 = text.toUtf8();
    QList<QByteArray> words;
    qsizetype wordStart = 0;
    qsizetype pos = 0;
    while (pos < utf8.size()) {
        qsizetype next = pos + 1;
        while (next < utf8.size() && (uchar(utf8[next]) & 0xC0) == 0x80)
            ++next;
        if (next - wordStart > maxBytes) {
            words.append(EncodedWord(utf8.mid(wordStart, pos - wordStart)));
            wordStart = pos;
        }
        pos = next;
    }
    if (pos > wordStart || words.isEmpty())
        words.append(EncodedWord(utf8.mid(wordStart, pos - wordStart)));
    return words;
}

QByteArray QuotedString(const QString& text)
{
    QByteArray out = "\"";
    for (char c : text.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// One line of text without its line end, in quoted-printable, with soft line breaks.
void AppendQuotedPrintableLine(QByteArray& out, QByteArrayView line)
{
    constexpr int kMaxLine = 76;
    static const char hex[] = "0123456789ABCDEF";
    qsizetype column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const uchar c = uchar(line[i]);
        const bool last = i + 1 == line.size();
        // Blanks only where no line end follows them; "." never first in a line.
        const bool literal = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && column == 0)) ||
                             ((c == ' ' || c == '\t') && !last);
        const qsizetype width = literal ? 1 : 3;
        // Room for a closing "=" of a soft line break.
        if (column + width > kMaxLine - (last ? 0 : 1)) {
            out += "=\r\n";
            column = 0;
            if (c == '.') {
                out += "=2E";
                column = 3;
                continue;
            }
        }
        if (literal) {
            out += char(c);
        } else {
            const char escaped[] = {'=', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, 3);
        }
        column += width;
    }
}

} // namespace

QString HeaderText(const QString& value)
{
    QString out = value;
    for (QChar& c : out) {
        if (IsControlCharacter(c))
            c = u' ';
    }
    return out;
}

QString QuotedText(const QString& value)
{
    return QStringLiteral("\u201E%1\u201C").arg(HeaderText(value));
}

QByteArray EncodeHeaderWords(const QString& text)
{
    const QString clean = HeaderText(text);
    if (IsPlainAscii(clean) && clean.size() <= kMaxPlainValue && !clean.contains(QStringLiteral("=?")))
        return clean.toLatin1();
    return EncodedWords(clean).join("\r\n ");
}

QByteArray MailboxHeader(const QString& name, const QString& address)
{
    const QString cleanName = HeaderText(name);
    const QByteArray angle = '<' + HeaderText(address).toUtf8() + '>';
    if (cleanName.trimmed().isEmpty())
        return angle;
    if (IsPlainAscii(cleanName) && cleanName.size() <= kMaxPlainValue &&
        !cleanName.contains(QStringLiteral("=?")))
        return QuotedString(cleanName) + ' ' + angle;
    const QList<QByteArray> words = EncodedWords(cleanName);
    return words.join("\r\n ") + (words.size() > 1 ? "\r\n " : " ") + angle;
}

bool IsSafeAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (IsControlCharacter(c) || c == u'<' || c == u'>')
            return false;
    }
    return true;
}

QByteArray DateHeaderValue(const QDateTime& when)
{
    // RFC 2822 wants English day and month names whatever the user's language.
    return (QLocale::c().toString(when, QStringLiteral("ddd, ")) + when.toString(Qt::RFC2822Date)).toLatin1();
}

QByteArray MessageIdDomain(const QString& senderAddress)
{
    const QString domain = senderAddress.mid(senderAddress.lastIndexOf(u'@') + 1).trimmed();
    static const QRegularExpression plainDomain(QStringLiteral("^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$"));
    if (!senderAddress.contains(u'@') || !plainDomain.match(domain).hasMatch())
        return "localhost.localdomain";
    return domain.toLatin1();
}

QByteArray NewMessageId(const QString& senderAddress, QByteArrayView mark)
{
    QByteArray id = '<' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    if (!mark.isEmpty())
        id += '.' + mark.toByteArray();
    return id + '@' + MessageIdDomain(senderAddress) + '>';
}

QByteArray CrLfText(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    unified.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return unified.toUtf8();
}

QByteArray QuotedPrintable(const QByteArray& crLfText)
{
    QByteArray out;
    out.reserve(crLfText.size() * 11 / 10 + 16);
    for (qsizetype start = 0;;) {
        const qsizetype newline = crLfText.indexOf('\n', start);
        if (newline < 0) {
            AppendQuotedPrintableLine(out, QByteArrayView(crLfText).sliced(start));
            return out;
        }
        const qsizetype end = newline > start && crLfText[newline - 1] == '\r' ? newline - 1 : newline;
        AppendQuotedPrintableLine(out, QByteArrayView(crLfText).sliced(start, end - start));
        out += "\r\n";
        start = newline + 1;
    }
}

QByteArray AttachmentDisposition(const QString& fileName)
{
    const QString clean = HeaderText(fileName);
    QString fallback = clean;
    for (QChar& c : fallback) {
        if (c.unicode() > 0x7E)
            c = u'_';
    }
    // The RFC 2231 form comes first: readers that know both take the first they find.
    if (IsPlainAscii(clean))
        return "Content-Disposition: attachment; filename=" + QuotedString(clean);
    return "Content-Disposition: attachment;\r\n filename*=UTF-8''" +
           clean.toUtf8().toPercentEncoding("!#$&+^`|") + ";\r\n filename=" + QuotedString(fallback);
}

QByteArray AttachmentContentType(const QString& mediaType, const QString& fileName)
{
    const QString clean = HeaderText(fileName);
    QByteArray name = IsPlainAscii(clean) ? QuotedString(clean) : '"' + EncodedWords(clean).join(' ') + '"';
    return mediaType.toLatin1() + "; name=" + name;
}
