#include "smtp/mailaddress.h"

#include "text/files.h"

#include <QUrl>

#include <algorithm>

namespace {

// "[192.0.2.1]" or "[IPv6:…]": no name to convert.
bool IsAddressLiteral(const QString& domain)
{
    if (domain.size() < 3 || !domain.startsWith(u'[') || !domain.endsWith(u']'))
        return false;
    for (QChar c : domain.mid(1, domain.size() - 2)) {
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'.' || c == u':' ||
              c == u'v' || c == u'V' || c == u'I' || c == u'P')) {
            return false;
        }
    }
    return true;
}

// Letters, combining marks and digits: what a name may hold beyond ASCII.
// Symbols, punctuation and fractions are what a wrongly decoded text is made of.
bool IsNameCharacter(QChar c)
{
    return c.unicode() < 0x80 || c.isLetter() || c.isMark() || c.category() == QChar::Number_DecimalDigit;
}

// The ASCII form of a domain when converting it changes nothing but letter case
// and the form of composed characters; empty otherwise.
QString AsciiDomain(const QString& domain)
{
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty())
        return {};
    const QString unicode = QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist);
    // Every xn-- label must stand for a name; an undecodable one comes back unchanged.
    for (const QString& label : unicode.split(u'.')) {
        if (label.startsWith(QStringLiteral("xn--"), Qt::CaseInsensitive))
            return {};
    }
    if (!std::all_of(unicode.begin(), unicode.end(), IsNameCharacter))
        return {};
    const QString given =
        IsAscii(domain) ? QUrl::fromAce(domain.toLatin1(), QUrl::IgnoreIDNWhitelist) : domain;
    if (given.normalized(QString::NormalizationForm_C).toLower() !=
        unicode.normalized(QString::NormalizationForm_C).toLower()) {
        return {};
    }
    return QString::fromLatin1(ace);
}

} // namespace

QString MailAddress::Text() const
{
    return asciiDomain.isEmpty() ? localPart : localPart + u'@' + asciiDomain;
}

bool MailAddress::NeedsSmtpUtf8() const
{
    return !IsAscii(localPart);
}

std::optional<MailAddress> ParseMailAddress(const QString& address, QString* error)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return MailAddress{address, {}};
    const QString domain = address.mid(at + 1);
    MailAddress result{address.left(at), {}};
    result.asciiDomain = IsAddressLiteral(domain) ? domain : AsciiDomain(domain);
    if (result.asciiDomain.isEmpty()) {
        if (error) {
            *error = QStringLiteral("Die Adresse \u201E%1\u201C hat keinen gültigen Domainnamen; an sie wird "
                                    "nichts gesendet.")
                         .arg(address);
        }
        return std::nullopt;
    }
    return result;
}
