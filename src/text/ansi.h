#pragma once
// The program's one-byte code page: Windows-1252 on every platform, so that
// settings and address files written by the Windows version read the same here.

#include <QByteArray>
#include <QString>

QString FromAnsi(const QByteArray& bytes);
// Characters without a Windows-1252 byte become '?'.
QByteArray ToAnsi(const QString& text);
// True when every character of text has a Windows-1252 byte.
bool IsAnsiText(const QString& text);
