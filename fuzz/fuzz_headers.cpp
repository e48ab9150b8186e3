// The header encoders: whatever the user or the address file gives, a header value
// holds no line break but the folding CR LF blank, keeps to the line lengths the
// encoders promise, and reads back (RFC 2047 encoded words, RFC 2231 file names,
// quoted strings) as the text that went in, control characters as blanks.
//
// Input: separator byte, a name (also used as subject and file name), separator,
// an address.

#include "fuzzsupport.h"
#include "smtp/headers.h"

#include <optional>

namespace {

constexpr qsizetype kMaxLine = 78;
// A line that holds an encoded word, its header's name included.
constexpr qsizetype kMaxWordLine = 76;
const QByteArray kSubjectName = "Subject: ";
constexpr qsizetype kMaxEncodedWord = 75;

// What a reader makes of the text: control characters are blanks, and UTF-8 cannot
// hold a surrogate without its partner.
QString AsSent(const QString& text)
{
    return QString::fromUtf8(HeaderText(text).toUtf8());
}

// The lines of a folded value; empty when a CR or LF stands anywhere but in "\r\n ".
QList<QByteArray> FoldedLines(const QByteArray& value)
{
    const QList<QByteArray> lines = value.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const bool last = i + 1 == lines.size();
        if (line.count('\r') != (last ? 0 : 1) || (!last && !line.endsWith('\r')) ||
            (i > 0 && !line.startsWith(' ')))
            return {};
    }
    return lines;
}

// Encoded words separated by folding blanks, decoded and joined; nothing when a word
// is not "=?UTF-8?B?…?=" or its base64 is broken.
std::optional<QString> DecodeWords(QByteArray value)
{
    value.replace("\r\n", "");
    QByteArray bytes;
    for (const QByteArray& word : value.split(' ')) {
        if (word.isEmpty())
            continue;
        if (word.size() > kMaxEncodedWord || !word.startsWith("=?UTF-8?B?") || !word.endsWith("?="))
            return std::nullopt;
        const auto decoded = QByteArray::fromBase64Encoding(word.mid(10, word.size() - 12),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        bytes += *decoded;
    }
    return QString::fromUtf8(bytes);
}

// The text of a quoted string at the start of value, and the rest after it.
std::optional<std::pair<QString, QByteArray>> ReadQuoted(const QByteArray& value)
{
    if (!value.startsWith('"'))
        return std::nullopt;
    QByteArray text;
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] == '"')
            return std::make_pair(QString::fromLatin1(text), value.mid(i + 1));
        if (value[i] == '\\')
            ++i;
        if (i < value.size())
            text += value[i];
    }
    return std::nullopt;
}

void CheckWords(const QString& text)
{
    const QByteArray value = EncodeHeaderWords(text);
    const auto detail = [&] { return Shown(text) + QStringLiteral(" -> ") + ShownBytes(value); };
    const QList<QByteArray> lines = FoldedLines(value);
    FUZZ_CHECK(!lines.isEmpty(), detail());
    // As it goes out: behind "Subject: ", each line without its CR.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = (i == 0 ? kSubjectName : QByteArray()) + lines[i];
        const qsizetype length = line.size() - (line.endsWith('\r') ? 1 : 0);
        FUZZ_CHECK(length <= (line.contains("=?") ? kMaxWordLine : kMaxLine), detail());
    }
    const QString expected = AsSent(text);
    if (value == expected.toLatin1() && !value.contains("=?"))
        return;
    const std::optional<QString> decoded = DecodeWords(value);
    FUZZ_CHECK(decoded && *decoded == expected, detail());
}

void CheckMailbox(const QString& name, const QString& address)
{
    const QByteArray value = MailboxHeader(name, address);
    const auto detail = [&] {
        return Shown(name) + u' ' + Shown(address) + QStringLiteral(" -> ") + ShownBytes(value);
    };
    FUZZ_CHECK(!FoldedLines(value).isEmpty(), detail());
    const QByteArray angle = '<' + HeaderText(address).toUtf8() + '>';
    if (HeaderText(name).trimmed().isEmpty()) {
        FUZZ_CHECK(value == angle, detail());
        return;
    }
    FUZZ_CHECK(value.endsWith(' ' + angle), detail());
    const QByteArray namePart = value.first(value.size() - angle.size() - 1);
    std::optional<QString> decoded;
    if (const auto quoted = ReadQuoted(namePart); quoted && quoted->second.isEmpty())
        decoded = quoted->first;
    else
        decoded = DecodeWords(namePart);
    FUZZ_CHECK(decoded && *decoded == AsSent(name), detail());
}

void CheckAttachment(const QString& fileName)
{
    const QByteArray value = AttachmentDisposition(fileName);
    const auto detail = [&] { return Shown(fileName) + QStringLiteral(" -> ") + ShownBytes(value); };
    const QList<QByteArray> lines = FoldedLines(value);
    FUZZ_CHECK(!lines.isEmpty(), detail());
    const QString expected = AsSent(fileName);
    const QByteArray plain = "Content-Disposition: attachment; filename=";
    if (lines.size() == 1) {
        const auto quoted = ReadQuoted(value.mid(plain.size()));
        FUZZ_CHECK(value.startsWith(plain) && quoted && quoted->second.isEmpty() && quoted->first == expected,
                   detail());
        return;
    }
    const QByteArray extended = " filename*=UTF-8''";
    FUZZ_CHECK(lines.size() == 3 && lines[0] == "Content-Disposition: attachment;\r" &&
                   lines[1].startsWith(extended) && lines[1].endsWith(";\r"),
               detail());
    const QByteArray encoded = lines[1].mid(extended.size(), lines[1].size() - extended.size() - 2);
    for (const char c : encoded)
        FUZZ_CHECK(QByteArrayView("()<>@,;:\\\"/[]?= *'").indexOf(c) < 0 && c > 0x20 && c < 0x7F, detail());
    FUZZ_CHECK(QString::fromUtf8(QByteArray::fromPercentEncoding(encoded)) == expected, detail());
    const auto fallback = ReadQuoted(lines[2].mid(QByteArrayView(" filename=").size()));
    FUZZ_CHECK(lines[2].startsWith(" filename=") && fallback && fallback->second.isEmpty(), detail());
    for (const QChar c : fallback->first)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7F, detail());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArrayView> fields = FuzzFields(FuzzBytes(data, size), 2);
    const QString name = FuzzText(fields.value(0));
    const QString address = FuzzText(fields.value(1));

    const QString clean = HeaderText(name);
    FUZZ_CHECK(clean.size() == name.size(), Shown(name));
    for (const QChar c : clean) {
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F && c != QChar::LineSeparator &&
                       c != QChar::ParagraphSeparator && c.unicode() != 0x85,
                   Shown(name) + QStringLiteral(" -> ") + Shown(clean));
    }
    CheckWords(name);
    CheckMailbox(name, address);
    CheckAttachment(name);
    FUZZ_CHECK(!AttachmentContentType(QStringLiteral("application/pdf"), name).contains('\n'), Shown(name));
    return 0;
}
