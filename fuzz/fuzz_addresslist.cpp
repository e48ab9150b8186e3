// The address file as a run reads it: decoded and cut into entries. Any file is
// harmless; every line that holds something becomes one entry, in order, with no
// line break or Ctrl+Z left in it, and an entry reads as its line in UTF-8 (when
// that is valid) or in Windows-1252 — in UTF-8 whenever the whole file is.

#include "fuzzsupport.h"
#include "mailing/runcontrol.h"
#include "text/ansi.h"
#include "text/files.h"

#include <QStringDecoder>

#include <optional>

namespace {

// The product's way from file to entries: the one place to follow when it changes.
QStringList AddressEntries(QByteArrayView fileBytes)
{
    return SplitAddressList(ReadWholeFile(FuzzFile(fileBytes), TextDecoding::Utf8OrAnsi));
}

std::optional<QString> ValidUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// The lines of the file that hold more than line breaks and Ctrl+Z, as bytes.
QList<QByteArray> NonEmptyLines(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    QByteArray line;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!line.isEmpty())
                lines.append(line);
            line.clear();
        } else if (c != '\x1a') {
            line += c;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// The file's first line (Ctrl+Z dropped): the one that a byte-order mark may start.
QByteArray FirstLine(QByteArrayView bytes)
{
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    return NonEmptyLines(bytes.first(end)).value(0);
}

// What the entry of a line may read as: the line in UTF-8 when that is valid, or in
// Windows-1252 unless the whole file is UTF-8; the first line with or without the
// byte-order marks the file may start with.
QStringList Readings(QByteArrayView line, bool first, bool wholeFileUtf8)
{
    const QByteArrayView bom("\xEF\xBB\xBF");
    QList<QByteArrayView> forms{line};
    while (first && forms.last().startsWith(bom))
        forms.append(forms.last().sliced(bom.size()));
    QStringList readings;
    for (const QByteArrayView form : forms) {
        if (const std::optional<QString> utf8 = ValidUtf8(form))
            readings.append(*utf8);
        if (!wholeFileUtf8)
            readings.append(FromAnsi(form.toByteArray()));
    }
    return readings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = FuzzBytes(data, size);
    QStringList entries = AddressEntries(bytes);
    for (const QString& entry : entries) {
        FUZZ_CHECK(!entry.contains(u'\r') && !entry.contains(u'\n') && !entry.contains(QChar(0x1a)),
                   Shown(entry));
    }
    entries.removeAll(QString());

    const bool wholeFileUtf8 = ValidUtf8(bytes).has_value();
    QList<QByteArray> lines = NonEmptyLines(bytes);
    // A first line of nothing but byte-order marks may leave no entry.
    const QByteArray firstLine = FirstLine(bytes);
    if (!lines.isEmpty() && lines.front() == firstLine &&
        QByteArray(firstLine).replace("\xEF\xBB\xBF", "").isEmpty() && entries.size() == lines.size() - 1)
        lines.removeFirst();
    FUZZ_CHECK(entries.size() == lines.size(),
               QStringLiteral("%1 entries, %2 lines").arg(entries.size()).arg(lines.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const bool first = i == 0 && lines[i] == firstLine;
        FUZZ_CHECK(Readings(lines[i], first, wholeFileUtf8).contains(entries[i]),
                   ShownBytes(lines[i]) + QStringLiteral(" -> ") + Shown(entries[i]));
    }
    return 0;
}
