#pragma once
// The program's one-byte code page: Windows-1252 on every platform, so that
// settings and address files written by the Windows version read the same here;
// and the mark that tells UTF-8 apart from it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The UTF-8 byte-order mark, EF BB BF, that editors put at the start of a text.
inline constexpr QByteArrayView kUtf8ByteOrderMark("\xEF\xBB\xBF");

QString FromAnsi(const QByteArray& bytes);
// Characters without a Windows-1252 byte become '?'.
QByteArray ToAnsi(const QString& text);
// True when every character of text has a Windows-1252 byte.
bool IsAnsiText(const QString& text);

// How a stored value holds any text and still reads the same in the Windows version
// when it can: Windows-1252 bytes when every character has one, otherwise the UTF-8
// byte-order mark EF BB BF followed by the text in UTF-8. A Windows-1252 text whose
// bytes would start with the mark takes the UTF-8 form too, so that the mark is never
// misread. A surrogate without its partner is written as its own three-byte sequence,
// so that every text comes back as it was.
QByteArray ToAnsiOrUtf8(const QString& text);
// Bytes that start with the mark are UTF-8 behind it; a byte that starts no UTF-8
// sequence there (added or cut by a program that reads the value as Windows-1252)
// counts as its Windows-1252 character. Bytes without the mark are Windows-1252.
QString FromAnsiOrUtf8(const QByteArray& bytes);
