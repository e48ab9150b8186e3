#pragma once
// What a server offers, as its EHLO reply lists it.

#include "smtp/reply.h"

#include <QStringList>

struct Capabilities
{
    bool startTls = false;
    bool pipelining = false;      // commands may go out together (RFC 2920)
    bool eightBitMime = false;    // BODY=8BITMIME
    bool smtpUtf8 = false;        // addresses beyond ASCII (RFC 6531)
    bool enhancedCodes = false;   // replies carry "x.y.z" (RFC 2034)
    qint64 sizeLimit = 0;         // the largest message it takes; 0: no limit said
    QStringList authMechanisms{}; // in capitals, as offered
};

// The extensions of a positive EHLO reply; its first line is the server's greeting
// and names no extension. Unknown lines and malformed values are passed over.
Capabilities ReadCapabilities(const SmtpReply& ehlo);
