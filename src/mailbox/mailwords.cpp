#include "mailbox/mailwords.h"

#include "mailbox/deliverystatus.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

constexpr qsizetype kMaxReason = 200;
// RFC 5321: a local part has at most 64 characters and a domain at most 255, which
// also keeps the scan around each "@" short.
constexpr qsizetype kMaxLocalPart = 64;
constexpr qsizetype kMaxDomain = 255;

bool ContainsAny(const QString& text, std::initializer_list<const char16_t*> words)
{
    return std::any_of(words.begin(), words.end(),
                       [&](const char16_t* word) { return text.contains(word, Qt::CaseInsensitive); });
}

const std::initializer_list<const char16_t*> kPermanentWords = {
    u"user unknown",      u"unknown user",        u"no such user",      u"unknown recipient",
    u"recipient unknown", u"does not exist",      u"doesn't exist",     u"mailbox unavailable",
    u"mailbox not found", u"mailbox is disabled", u"account disabled",  u"account has been disabled",
    u"address not found", u"recipient not found", u"wasn't found",      u"was not found",
    u"invalid recipient", u"invalid mailbox",     u"no mailbox here",   u"address rejected",
    u"permanent error",   u"permanent failure",   u"unbekannt",         u"existiert nicht",
    u"gibt es nicht",     u"nicht gefunden",      u"ungültige adresse", u"dauerhaft"};
const std::initializer_list<const char16_t*> kTemporaryWords = {u"temporar",
                                                                u"delayed",
                                                                u"will retry",
                                                                u"will be retried",
                                                                u"still being retried",
                                                                u"will continue",
                                                                u"still trying",
                                                                u"try again",
                                                                u"vorübergehend",
                                                                u"verzögert",
                                                                u"erneut versucht",
                                                                u"weiterhin versucht",
                                                                u"noch nicht zugestellt"};

bool IsLocalPartCharacter(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u".!#$%&'*+/=?^_`{|}~-").contains(c);
}

bool IsDomainCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'.';
}

// The address around the "@" at text[at], or empty.
QString AddressAt(const QString& text, qsizetype at)
{
    qsizetype begin = at;
    while (begin > 0 && at - begin < kMaxLocalPart && IsLocalPartCharacter(text[begin - 1]))
        --begin;
    qsizetype end = at + 1;
    while (end < text.size() && end - at <= kMaxDomain && IsDomainCharacter(text[end]))
        ++end;
    while (begin < at && text[begin] == u'.')
        ++begin;
    while (end > at + 1 && (text[end - 1] == u'.' || text[end - 1] == u'-'))
        --end;
    const QString domain = text.mid(at + 1, end - at - 1);
    if (begin == at || !domain.contains(u'.') || domain.startsWith(u'.') ||
        domain.contains(QStringLiteral("..")))
        return {};
    return text.mid(begin, end - begin);
}

// The paragraph of text around position, on one line.
QString ParagraphAround(const QString& text, qsizetype position)
{
    const qsizetype blank = text.lastIndexOf(QStringLiteral("\n\n"), position);
    // A long paragraph is shown from a little before the words that decided.
    const qsizetype begin = std::max(blank < 0 ? 0 : blank + 2, position - kMaxReason / 2);
    qsizetype end = text.indexOf(QStringLiteral("\n\n"), position);
    if (end < 0)
        end = text.size();
    return text.mid(begin, std::min(end - begin, kMaxReason * 4)).simplified().left(kMaxReason);
}

} // namespace

bool IsBounceSender(const QString& fromHeader)
{
    return ContainsAny(fromHeader,
                       {u"mailer-daemon", u"mailer_daemon", u"mail-daemon", u"postmaster",
                        u"mail delivery system", u"mail delivery subsystem", u"mail delivery service"});
}

bool IsBounceSubject(const QString& subject)
{
    return ContainsAny(subject, {u"undeliver", u"unzustellbar", u"nicht zustellbar", u"returned mail",
                                 u"returned to sender", u"delivery status notification", u"delivery failure",
                                 u"delivery failed", u"delivery has failed", u"failure notice",
                                 u"could not be delivered", u"delivery problem", u"delayed mail",
                                 u"zustellung fehlgeschlagen", u"übermittlungsstatus", u"mail delivery"});
}

bool IsAutoReplySubject(const QString& subject)
{
    return ContainsAny(subject, {u"abwesenheitsnotiz", u"abwesenheitsmeldung", u"automatische antwort",
                                 u"automatic reply", u"out of office", u"out of the office", u"autoreply",
                                 u"auto-reply", u"auto reply"});
}

bool AsksToUnsubscribe(const QString& text)
{
    static const QRegularExpression words(
        QStringLiteral("(abmelden|abmeldung|abbestellen|abbestellung|austragen|unsubscribe)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // "nicht", "kein", "not", "don't", "never" as one of the two words before it.
    static const QRegularExpression negated(
        QStringLiteral("\\b(nicht|kein|keine|keinesfalls|niemals|not|don'?t|never)\\W+(\\w+\\W+)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    for (QRegularExpressionMatchIterator it = words.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The word that ends in it ("Newsletterabmeldung") begins here.
        qsizetype wordStart = match.capturedStart();
        while (wordStart > 0 && text[wordStart - 1].isLetterOrNumber())
            --wordStart;
        if (!negated.match(text.left(wordStart)).hasMatch())
            return true;
    }
    return false;
}

namespace {

// The subject without the "Re:", "AW:", "WG:" … that replies and forwards put before it.
QString WithoutReplyPrefixes(QString subject)
{
    static const QRegularExpression prefix(
        QStringLiteral("^\\s*(re|aw|antw|antwort|wg|fw|fwd|sv|tr)\\s*(\\[\\d+\\])?\\s*:\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    for (QRegularExpressionMatch match = prefix.match(subject); match.hasMatch();
         match = prefix.match(subject))
        subject = subject.sliced(match.capturedLength());
    return subject.simplified();
}

// ownSubject as a pattern: each placeholder matches any text.
bool IsOwnSubject(const QString& subject, const QString& ownSubject)
{
    if (ownSubject.trimmed().isEmpty())
        return false;
    QString pattern;
    const QString own = ownSubject.simplified();
    for (qsizetype i = 0; i < own.size(); ++i) {
        const QStringView rest = QStringView(own).sliced(i);
        if (rest.startsWith(u"{{") || rest.startsWith(u"}}")) {
            pattern += QRegularExpression::escape(own.mid(i++, 1));
        } else if (own[i] == u'{' && own.indexOf(u'}', i) > i) {
            pattern += QStringLiteral(".*");
            i = own.indexOf(u'}', i);
        } else {
            pattern += QRegularExpression::escape(own.mid(i, 1));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::CaseInsensitiveOption)
        .match(subject)
        .hasMatch();
}

} // namespace

bool SubjectAsksToUnsubscribe(const QString& subject, const QString& ownSubject)
{
    if (!IsReplySubject(subject))
        return AsksToUnsubscribe(subject) && !IsOwnSubject(subject.simplified(), ownSubject);
    const QString answered = WithoutReplyPrefixes(subject);
    if (IsOwnSubject(answered, ownSubject))
        return false;
    static const QRegularExpression request(
        QStringLiteral("^(bitte\\s+)?(abmelden|abmeldung|abbestellen|abbestellung|austragen|unsubscribe)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return request.match(answered).hasMatch();
}

QString FirstTextLine(const QString& text)
{
    for (qsizetype begin = 0; begin < text.size();) {
        qsizetype end = text.indexOf(u'\n', begin);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(begin, end - begin).simplified();
        if (!line.isEmpty())
            return line.startsWith(u'>') ? QString() : line;
        begin = end + 1;
    }
    return {};
}

Permanence PermanenceOf(const QString& text)
{
    const QString status = StatusCodeIn(text);
    if (!status.isEmpty())
        return status.startsWith(u'5') ? Permanence::Permanent : Permanence::Temporary;
    // Words of delay first: a server that still tries has not given up on anyone.
    if (ContainsAny(text, kTemporaryWords))
        return Permanence::Temporary;
    if (ContainsAny(text, kPermanentWords))
        return Permanence::Permanent;
    return Permanence::Unknown;
}

QString ReasonIn(const QString& text)
{
    qsizetype at = -1;
    if (StatusCodeIn(text, &at).isEmpty()) {
        for (const char16_t* word : kPermanentWords) {
            if ((at = text.indexOf(word, 0, Qt::CaseInsensitive)) >= 0)
                break;
        }
    }
    if (at < 0) {
        for (const char16_t* word : kTemporaryWords) {
            if ((at = text.indexOf(word, 0, Qt::CaseInsensitive)) >= 0)
                break;
        }
    }
    return at < 0 ? QString() : ParagraphAround(text, at);
}

QString BeforeReturnedMessage(const QString& text)
{
    // A line that begins the copy: one that says so (after rules of "-", "=" or "*"),
    // or the first header of the returned message itself.
    static const QRegularExpression copy(
        QStringLiteral(
            "^[\\s*=_-]*(this is a copy of the message|a copy of the original message|original message"
            "|below this line is a copy|ursprüngliche nachricht|originalnachricht|original-nachricht"
            "|kopie der (ursprünglichen )?nachricht)"
            "|^(received|return-path|dkim-signature|message-id|arc-seal):"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption |
            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = copy.match(text);
    return match.hasMatch() ? text.left(match.capturedStart()) : text;
}

QStringList AddressesIn(const QString& text, qsizetype max)
{
    QStringList addresses;
    QSet<QString> seen;
    for (qsizetype at = text.indexOf(u'@'); at >= 0 && addresses.size() < max;
         at = text.indexOf(u'@', at + 1)) {
        const QString address = AddressAt(text, at);
        const QString key = address.toLower();
        if (!address.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            addresses << address;
        }
    }
    return addresses;
}

bool IsReplySubject(const QString& subject)
{
    static const QRegularExpression prefix(QStringLiteral("^\\s*(re|aw|antw|antwort|wg|fw|fwd|sv|tr)\\s*:"),
                                           QRegularExpression::CaseInsensitiveOption);
    return prefix.match(subject).hasMatch();
}

QString TextOfHtml(const QString& html)
{
    QString text;
    text.reserve(html.size());
    for (qsizetype at = 0; at < html.size();) {
        if (html[at] == u'&') {
            static const std::pair<QStringView, QChar> entities[] = {{u"&nbsp;", u' '}, {u"&lt;", u'<'},
                                                                     {u"&gt;", u'>'},   {u"&amp;", u'&'},
                                                                     {u"&quot;", u'"'}, {u"&#39;", u'\''}};
            const auto entity = std::find_if(std::begin(entities), std::end(entities), [&](const auto& e) {
                return QStringView(html).sliced(at).startsWith(e.first, Qt::CaseInsensitive);
            });
            text += entity == std::end(entities) ? u'&' : entity->second;
            at += entity == std::end(entities) ? 1 : entity->first.size();
            continue;
        }
        if (html[at] != u'<') {
            text += html[at++];
            continue;
        }
        // What a style sheet or a script holds is no text: the tag read is its end tag.
        qsizetype tag = at;
        for (const QStringView skipped : {QStringView(u"<style"), QStringView(u"<script")}) {
            if (QStringView(html).sliced(at).startsWith(skipped, Qt::CaseInsensitive)) {
                tag = html.indexOf(QStringLiteral("</") + skipped.sliced(1).toString(), at + 1,
                                   Qt::CaseInsensitive);
                break;
            }
        }
        const qsizetype close = tag < 0 ? -1 : html.indexOf(u'>', tag);
        if (close < 0)
            break;
        const QStringView name = QStringView(html).sliced(tag + 1, close - tag - 1);
        for (const QStringView breaking : {QStringView(u"br"), QStringView(u"/p"), QStringView(u"/div"),
                                           QStringView(u"/tr"), QStringView(u"/li")}) {
            if (name.startsWith(breaking, Qt::CaseInsensitive)) {
                text += u'\n';
                break;
            }
        }
        at = close + 1;
    }
    return text;
}
