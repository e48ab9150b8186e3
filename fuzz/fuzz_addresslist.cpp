// The address file as a run reads it: decoded and cut into entries. Any file is
// harmless; every line that holds something becomes one entry, in order, with no
// line break or Ctrl+Z left in it, and an entry reads as its line in UTF-8 when that
// is valid, else in Windows-1252. Each entry is an address, no address or a repeat
// of an earlier address exactly as its key says.

#include "fuzzsupport.h"
#include "mailing/addresslist.h"
#include "text/ansi.h"
#include "text/files.h"

#include <QSet>
#include <QStringDecoder>

#include <optional>

namespace {

// The product's way from file to entries, with the kind of each as a run sees it.
QStringList AddressEntries(QByteArrayView fileBytes)
{
    AddressList list = AddressList::FromBytes(fileBytes.toByteArray());
    FUZZ_CHECK(list.Classify(), QStringLiteral("classifying stopped"));
    QStringList entries;
    QSet<QByteArray> addresses;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString entry = list.Entry(i);
        const QByteArray key = list.Key(i);
        FUZZ_CHECK(key == AddressKey(entry).toUtf8(), Shown(entry));
        EntryKind expected = EntryKind::NoAddress;
        if (!entry.isEmpty() && entry.contains(u'@'))
            expected = addresses.contains(key) ? EntryKind::Repeat : EntryKind::Address;
        if (expected == EntryKind::Address)
            addresses.insert(key);
        FUZZ_CHECK(list.Kind(i) == expected, Shown(entry));
        entries.append(entry);
    }
    return entries;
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

// What the entry of a line may read as: the line in UTF-8 when that is valid, else in
// Windows-1252, with or without the byte-order marks it may start with (a file's
// own, or one left inside a file put together from several).
QStringList Readings(QByteArrayView line)
{
    const QByteArrayView bom("\xEF\xBB\xBF");
    QList<QByteArrayView> forms{line};
    while (forms.last().startsWith(bom))
        forms.append(forms.last().sliced(bom.size()));
    QStringList readings;
    for (const QByteArrayView form : forms) {
        if (const std::optional<QString> utf8 = ValidUtf8(form))
            readings.append(*utf8);
        else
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

    // The entries follow the lines in order; a line of nothing but byte-order marks
    // may leave no entry.
    const QList<QByteArray> lines = NonEmptyLines(bytes);
    qsizetype next = 0;
    for (const QByteArray& line : lines) {
        const QStringList readings = Readings(line);
        if (next < entries.size() && readings.contains(entries[next]))
            ++next;
        else
            FUZZ_CHECK(readings.contains(QString()),
                       ShownBytes(line) + QStringLiteral(" -> ") + Shown(entries.value(next)));
    }
    FUZZ_CHECK(next == entries.size(),
               QStringLiteral("%1 entries, %2 matched").arg(entries.size()).arg(next));
    return 0;
}
