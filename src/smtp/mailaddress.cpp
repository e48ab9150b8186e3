#include "smtp/mailaddress.h"

#include "text/files.h"
#include "text/textfunctions.h"

#include <QHostAddress>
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

// RFC 5321, 4.5.3.1.
constexpr qsizetype kMaxLocalPartBytes = 64;
constexpr qsizetype kMaxDomainBytes = 255;
constexpr qsizetype kMaxPathBytes = 256; // the address between its angle brackets, these included
constexpr qsizetype kMaxLabel = 63;

// A character of an atom (RFC 5321 atext; beyond ASCII as RFC 6531 allows it).
bool IsAtomCharacter(QChar c)
{
    if (c.unicode() >= 0x80)
        return !c.isSpace() && !IsControlCharacter(c);
    static const QLatin1StringView symbols("!#$%&'*+-/=?^_`{|}~");
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           symbols.contains(c);
}

QString UnquotedCharacterFault(QChar c)
{
    if (c.isSpace())
        return QStringLiteral("Sie enthält ein Leerzeichen außerhalb von Anführungszeichen.");
    if (c == u',')
        return QStringLiteral("Sie enthält ein Komma außerhalb von Anführungszeichen.");
    return QStringLiteral("Sie enthält das Zeichen \u201E%1\u201C außerhalb von Anführungszeichen.").arg(c);
}

// "…" with its quoted pairs (RFC 5321 Quoted-string).
QString QuotedLocalPartFault(const QString& local)
{
    const QString fault =
        QStringLiteral("Die Anführungszeichen vor dem \u201E@\u201C sind nicht richtig gesetzt.");
    if (local.size() < 2 || !local.endsWith(u'"'))
        return fault;
    for (qsizetype i = 1; i + 1 < local.size(); ++i) {
        const QChar c = local.at(i);
        if (IsControlCharacter(c))
            return fault;
        if (c == u'\\') {
            ++i;
            if (i + 1 >= local.size() || local.at(i).unicode() < 0x20 || local.at(i).unicode() > 0x7E)
                return fault;
        } else if (c == u'"') {
            return fault;
        }
    }
    return {};
}

// Atoms joined by single dots (RFC 5321 Dot-string).
QString DotStringFault(const QString& local)
{
    for (const QChar c : local) {
        if (c != u'.' && !IsAtomCharacter(c))
            return UnquotedCharacterFault(c);
    }
    if (local.startsWith(u'.') || local.endsWith(u'.') || local.contains(QStringLiteral("..")))
        return QStringLiteral(
            "Vor dem \u201E@\u201C steht ein Punkt am Anfang, am Ende oder zweimal hintereinander.");
    return {};
}

// A name of letters, digits and hyphens, in labels of at most 63 that neither begin
// nor end with a hyphen; or an address literal.
QString DomainFault(const QString& domain)
{
    if (domain.startsWith(u'[')) {
        const QString inner = domain.mid(1, domain.size() - 2);
        const bool v6 = inner.startsWith(QStringLiteral("IPv6:"), Qt::CaseInsensitive);
        const QHostAddress literal(v6 ? inner.mid(5) : inner);
        const auto expected = v6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol;
        if (literal.protocol() != expected || (!v6 && inner.count(u'.') != 3))
            return QStringLiteral("Die IP-Adresse in eckigen Klammern nach dem \u201E@\u201C ist ungültig.");
        return {};
    }
    for (const QString& label : domain.split(u'.')) {
        for (const QChar c : label) {
            if (!(c == u'-' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                  (c >= u'0' && c <= u'9')))
                return UnquotedCharacterFault(c);
        }
        if (label.isEmpty() || label.size() > kMaxLabel || label.startsWith(u'-') || label.endsWith(u'-'))
            return QStringLiteral(
                "Der Domainname hat einen leeren Teil, einen von mehr als 63 Zeichen oder einen, "
                "der mit \u201E-\u201C beginnt oder endet.");
    }
    return {};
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

QString EnvelopeFault(const MailAddress& address)
{
    if (address.asciiDomain.isEmpty())
        return QStringLiteral("Ihr fehlt das \u201E@\u201C mit dem Domainnamen dahinter.");
    const qsizetype localBytes = address.localPart.toUtf8().size();
    if (localBytes == 0)
        return QStringLiteral("Vor dem \u201E@\u201C steht nichts.");
    if (localBytes > kMaxLocalPartBytes)
        return QStringLiteral("Der Teil vor dem \u201E@\u201C ist mit %1 Bytes länger als die erlaubten %2.")
            .arg(localBytes)
            .arg(kMaxLocalPartBytes);
    if (address.asciiDomain.size() > kMaxDomainBytes)
        return QStringLiteral("Der Domainname ist mit %1 Bytes länger als die erlaubten %2.")
            .arg(address.asciiDomain.size())
            .arg(kMaxDomainBytes);
    const qsizetype pathBytes = address.Text().toUtf8().size() + 2;
    if (pathBytes > kMaxPathBytes)
        return QStringLiteral("Sie ist mit %1 Bytes länger als die erlaubten %2.")
            .arg(pathBytes - 2)
            .arg(kMaxPathBytes - 2);
    const QString localFault = address.localPart.startsWith(u'"') ? QuotedLocalPartFault(address.localPart)
                                                                  : DotStringFault(address.localPart);
    return localFault.isEmpty() ? DomainFault(address.asciiDomain) : localFault;
}
