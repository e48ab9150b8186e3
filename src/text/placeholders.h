#pragma once
// Placeholders in a newsletter's subject and text: "{Vorname}" stands for the field of
// that name in each recipient's entry, "{{" and "}}" for a brace of their own. A "{"
// that no "}" closes before the next "{" or the line's end is no placeholder: the text
// keeps it, and a check before the start names it, so that a newsletter never goes
// out with a half-written placeholder.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// How a placeholder's or a column's name is compared: without blanks (and byte-order
// marks, which a header row may carry), letter case ignored.
QString FieldKey(QStringView name);

// Where among fieldKeys (each a FieldKey) the field that placeholder names stands; -1
// when none does. An empty name names no field, not even an empty column.
qsizetype FieldIndex(const QStringList& fieldKeys, QStringView placeholder);

struct PlaceholderScan
{
    QStringList names{};    // between the braces, as written; each once, in order
    QStringList unclosed{}; // each "{" that nothing closes, with up to 20 characters after it
};
PlaceholderScan ScanPlaceholders(const QString& text);

// text with every placeholder replaced by field's text for its name, and "{{" and "}}"
// by one brace; a placeholder whose name field knows nothing of, and an unclosed "{",
// stay as written.
QString FillPlaceholders(const QString& text,
                         const std::function<std::optional<QString>(const QString& name)>& field);
