#include "text/placeholders.h"

namespace {

constexpr qsizetype kUnclosedShown = 20;

bool EndsLine(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// One piece of a template: literal text, or a placeholder's name.
struct TemplatePiece
{
    enum class Kind { Text, Placeholder, Unclosed } kind;
    QStringView text; // the literal, the name, or the unclosed "{" and what follows it
};

// Calls take with each piece of text, in order.
void ForEachTemplatePiece(const QString& text, const std::function<void(const TemplatePiece&)>& take)
{
    const QStringView all(text);
    qsizetype literalStart = 0;
    auto flush = [&](qsizetype upTo) {
        if (upTo > literalStart)
            take({TemplatePiece::Kind::Text, all.sliced(literalStart, upTo - literalStart)});
    };
    for (qsizetype i = 0; i < all.size();) {
        const QChar c = all.at(i);
        const bool doubled = i + 1 < all.size() && all.at(i + 1) == c;
        if ((c == u'{' || c == u'}') && doubled) {
            flush(i);
            take({TemplatePiece::Kind::Text, all.sliced(i, 1)});
            i += 2;
            literalStart = i;
            continue;
        }
        if (c != u'{') {
            ++i;
            continue;
        }
        qsizetype close = i + 1;
        while (close < all.size() && all.at(close) != u'}' && all.at(close) != u'{' &&
               !EndsLine(all.at(close)))
            ++close;
        flush(i);
        if (close < all.size() && all.at(close) == u'}') {
            take({TemplatePiece::Kind::Placeholder, all.sliced(i + 1, close - i - 1)});
            i = close + 1;
        } else {
            take({TemplatePiece::Kind::Unclosed, all.sliced(i, std::min(close - i, kUnclosedShown + 1))});
            take({TemplatePiece::Kind::Text, all.sliced(i, 1)});
            ++i;
        }
        literalStart = i;
    }
    flush(all.size());
}

} // namespace

QString FieldKey(QStringView name)
{
    QString key;
    key.reserve(name.size());
    for (const QChar c : name) {
        if (!c.isSpace() && c != QChar(QChar::ByteOrderMark))
            key += c;
    }
    return key.toCaseFolded();
}

qsizetype FieldIndex(const QStringList& fieldKeys, QStringView placeholder)
{
    const QString key = FieldKey(placeholder);
    return key.isEmpty() ? -1 : fieldKeys.indexOf(key);
}

PlaceholderScan ScanPlaceholders(const QString& text)
{
    PlaceholderScan scan;
    ForEachTemplatePiece(text, [&](const TemplatePiece& piece) {
        QStringList* list = piece.kind == TemplatePiece::Kind::Placeholder ? &scan.names
                            : piece.kind == TemplatePiece::Kind::Unclosed  ? &scan.unclosed
                                                                           : nullptr;
        if (list && !list->contains(piece.text))
            list->append(piece.text.toString());
    });
    return scan;
}

QString FillPlaceholders(const QString& text,
                         const std::function<std::optional<QString>(const QString& name)>& field)
{
    QString filled;
    filled.reserve(text.size());
    ForEachTemplatePiece(text, [&](const TemplatePiece& piece) {
        switch (piece.kind) {
        case TemplatePiece::Kind::Text:
            filled += piece.text;
            break;
        case TemplatePiece::Kind::Placeholder:
            if (const std::optional<QString> value = field(piece.text.toString()))
                filled += *value;
            else
                filled += u'{' + piece.text.toString() + u'}';
            break;
        case TemplatePiece::Kind::Unclosed:
            break; // its "{" comes as the text piece that follows
        }
    });
    return filled;
}
