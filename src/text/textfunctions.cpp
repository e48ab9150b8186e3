#include "text/textfunctions.h"

#include <cmath>

QString EncodeEscapes(const QString& text)
{
    QString result;
    result.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            result += QLatin1String("\\\\");
            break;
        case '\t':
            result += QLatin1String("\\T");
            break;
        case '\n':
            result += QLatin1String("\\L");
            break;
        case '\r':
            result += QLatin1String("\\N");
            break;
        case '"':
            result += QLatin1String("\\H");
            break;
        default:
            result += c;
        }
    }
    return result;
}

QString DecodeEscapes(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool pendingBackslash = false;
    for (const QChar c : text) {
        if (!pendingBackslash) {
            if (c == u'\\')
                pendingBackslash = true;
            else
                result += c;
            continue;
        }
        switch (c.toUpper().unicode()) {
        case 'T':
            result += u'\t';
            break;
        case 'N':
            result += u'\r';
            break;
        case 'L':
            result += u'\n';
            break;
        case 'H':
            result += u'"';
            break;
        default:
            result += c;
        }
        pendingBackslash = false;
    }
    return result;
}

QString SubstitutePlaceholders(const QString& templ, const QStringList& values)
{
    QString result = templ;
    for (int n = 1; n <= 9; ++n) {
        const QString value = n <= values.size() ? values.at(n - 1) : QString();
        // QString::replace scans left to right and never rescans inserted text.
        result.replace(QLatin1Char('%') + QString::number(n), value, Qt::CaseSensitive);
    }
    return result;
}

QString FormatText(const QString& templ, const QStringList& values)
{
    return DecodeEscapes(SubstitutePlaceholders(templ, values));
}

QString PickText(int index, const QStringList& texts)
{
    if (index < 0 || index > 9 || index >= texts.size())
        return QString();
    return texts.at(index);
}

QString IfText(const QString& whenTrue, bool condition, const QString& whenFalse)
{
    return condition ? whenTrue : whenFalse;
}

int IfNumber(double whenTrue, bool condition, double whenFalse)
{
    return static_cast<int>(RoundHalfEven(condition ? whenTrue : whenFalse));
}

QString Piece(const QString& text, int n, const QString& delimiter, CompareMode mode)
{
    // QString::section counts negative field numbers from the end; Piece has none.
    if (n < 1)
        return QString();
    const QString delim = delimiter.isEmpty() ? QStringLiteral(" ") : delimiter;
    const QString::SectionFlags flags =
        mode == CompareMode::IgnoreCase ? QString::SectionCaseInsensitiveSeps : QString::SectionDefault;
    return text.section(delim, n - 1, n - 1, flags);
}

double LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isDigit = [&](qsizetype at) {
        return at < n && text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9');
    };
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    bool digits = false;
    while (isDigit(i)) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (isDigit(i)) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        qsizetype e = i + 1;
        if (e < n && (text[e] == QLatin1Char('+') || text[e] == QLatin1Char('-')))
            ++e;
        if (isDigit(e)) {
            while (isDigit(e))
                ++e;
            i = e;
        }
    }
    QString number = text.mid(start, i - start);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number.toDouble();
}

int ClampOrDefault(int value, int low, int high, int fallback)
{
    return (value >= low && value <= high) ? value : fallback;
}

bool IsControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x85 || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

qint64 RoundHalfEven(double value)
{
    return static_cast<qint64>(std::nearbyint(value));
}
