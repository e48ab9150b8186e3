#pragma once
// Text templates with backslash escapes and %1..%9 placeholders, and the small
// text and number helpers shared by the whole program. All pure functions.

#include <QString>
#include <QStringList>

// "\\", "\T", "\N", "\L", "\H" for backslash, tab, CR, LF and double quote.
QString EncodeEscapes(const QString& text);
QString DecodeEscapes(const QString& text);

// Fills %1..%9 in that order; each step works on the result of the one before.
QString SubstitutePlaceholders(const QString& templ, const QStringList& values = {});
QString FormatText(const QString& templ, const QStringList& values = {});

// The text at position index (0..9) of texts; empty outside that range.
QString PickText(int index, const QStringList& texts);
QString IfText(const QString& whenTrue, bool condition, const QString& whenFalse);
int IfNumber(double whenTrue, bool condition, double whenFalse);

enum class CompareMode { Exact = 0, IgnoreCase = 1 };
// Field n (from 1) of text split at delimiter (a blank when delimiter is empty):
// the text between the (n - 1)th delimiter and the next; empty when there is none.
QString Piece(const QString& text, int n, const QString& delimiter, CompareMode mode = CompareMode::Exact);

// The number text begins with, blanks before it skipped: sign, digits, fraction,
// exponent. A text that begins with no number reads as 0.
double LeadingNumber(const QString& text);

int ClampOrDefault(int value, int low, int high, int fallback);

// True for a character that has no place inside one line of a header or a log:
// the C0 controls (CR and LF among them), DEL, NEL and the Unicode line and
// paragraph separators.
bool IsControlCharacter(QChar c);

// Rounds to the nearest whole number, halves to the even neighbour.
qint64 RoundHalfEven(double value);
