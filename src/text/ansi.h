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
