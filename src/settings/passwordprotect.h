#pragma once
// The stored form of the SMTP password: hexadecimal digits with a fresh random
// salt at every save, so that the password cannot be read at a glance in the
// settings file. There is no secret key: anyone who knows the form can restore it.

#include <QString>

// The protected form of a plain password.
QString ProtectPassword(const QString& password);
// The plain password restored from its protected form; a form edited by hand gives
// what can be read of it.
QString RestorePassword(const QString& stored);
