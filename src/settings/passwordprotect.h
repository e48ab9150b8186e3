#pragma once
// The stored form of the SMTP password: hexadecimal digits with a fresh random
// salt at every save, so that the password cannot be read at a glance in the
// settings file. There is no secret key: anyone who knows the form can restore it.

#include <QString>

// protect true: the protected form of the plain password in text.
// protect false: the plain password restored from the protected form in text.
QString ProtectPassword(const QString& text, bool protect);
