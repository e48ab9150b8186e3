#include "smtp/capabilities.h"

Capabilities ReadCapabilities(const SmtpReply& ehlo)
{
    Capabilities offered;
    const QStringList texts = ehlo.Texts();
    for (qsizetype i = 1; i < texts.size(); ++i) {
        // "AUTH=LOGIN PLAIN" is how some older servers say "AUTH LOGIN PLAIN".
        QString line = texts.at(i).trimmed();
        if (line.startsWith(QLatin1String("AUTH="), Qt::CaseInsensitive))
            line[4] = u' ';
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString keyword = words.first().toUpper();
        if (keyword == u"STARTTLS")
            offered.startTls = true;
        else if (keyword == u"PIPELINING")
            offered.pipelining = true;
        else if (keyword == u"8BITMIME")
            offered.eightBitMime = true;
        else if (keyword == u"SMTPUTF8")
            offered.smtpUtf8 = true;
        else if (keyword == u"ENHANCEDSTATUSCODES")
            offered.enhancedCodes = true;
        else if (keyword == u"SIZE" && words.size() > 1) {
            bool ok = false;
            const qint64 limit = words.at(1).toLongLong(&ok);
            if (ok && limit > 0)
                offered.sizeLimit = limit;
        } else if (keyword == u"AUTH") {
            for (qsizetype w = 1; w < words.size(); ++w) {
                const QString mechanism = words.at(w).toUpper();
                if (!offered.authMechanisms.contains(mechanism))
                    offered.authMechanisms << mechanism;
            }
        }
    }
    return offered;
}
