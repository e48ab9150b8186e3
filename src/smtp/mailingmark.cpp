#include "smtp/mailingmark.h"

#include "smtp/headers.h"
#include "text/userstore.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

namespace {

constexpr qsizetype kTagDigits = 12;
constexpr qsizetype kProofDigits = 24;
constexpr qsizetype kSecretBytes = 32;
const QByteArray kTagSalt = "quorvel-liste:";
const QByteArray kProofContext = "quorvel-empfaenger:";
// In the per-user store, beside what the program remembers of servers; never in the
// settings file, which users copy and send around.
const QString kSecretKey = kUserStoreSection + QStringLiteral("/Empfaengernachweis");

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsLowerHexOf(QByteArrayView text, qsizetype digits)
{
    return text.size() == digits && std::all_of(text.begin(), text.end(), IsLowerHex);
}

QByteArray Mark(QByteArrayView listTag)
{
    return 'q' + listTag.toByteArray();
}

// The secret of this installation, made on first use. Read once per store: every
// message of a run needs it.
QByteArray InstallationSecret()
{
    static QMutex mutex;
    static QHash<QString, QByteArray> secrets; // by the store they were read from
    const QMutexLocker lock(&mutex);
    const auto store = OpenUserStore();
    QByteArray& secret = secrets[store->fileName()];
    if (!secret.isEmpty())
        return secret;
    secret = QByteArray::fromBase64(store->value(kSecretKey).toByteArray());
    if (secret.size() < kSecretBytes / 2) {
        secret.resize(kSecretBytes);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()),
                                              kSecretBytes / sizeof(quint32));
        store->setValue(kSecretKey, QString::fromLatin1(secret.toBase64()));
        store->sync();
    }
    return secret;
}

// What stands between the last "<" and the ">" after it, or the whole value when it
// has no such pair, without blanks around it.
QByteArray Bracketed(QByteArrayView value)
{
    const QByteArray text = value.toByteArray().trimmed();
    const qsizetype open = text.lastIndexOf('<');
    const qsizetype close = open < 0 ? -1 : text.indexOf('>', open);
    if (close < 0)
        return text;
    return text.mid(open + 1, close - open - 1).trimmed();
}

// The tag of a mark "qTAG" in any case.
std::optional<QByteArray> TagOfMark(QByteArrayView mark)
{
    if (mark.size() != kTagDigits + 1 || (mark.front() != 'q' && mark.front() != 'Q'))
        return std::nullopt;
    const QByteArray tag = mark.sliced(1).toByteArray().toLower();
    if (!IsListTag(tag))
        return std::nullopt;
    return tag;
}

} // namespace

QByteArray ListTag(const QString& addressFile)
{
    const QByteArray name = QFileInfo(addressFile).completeBaseName().toLower().toUtf8();
    return QCryptographicHash::hash(kTagSalt + name, QCryptographicHash::Sha256).toHex().left(kTagDigits);
}

bool IsListTag(QByteArrayView tag)
{
    return IsLowerHexOf(tag, kTagDigits);
}

QByteArray RecipientProof(QByteArrayView listTag, QByteArrayView recipientKey)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, InstallationSecret());
    mac.addData(kProofContext + listTag.toByteArray() + ':' + recipientKey.toByteArray());
    return mac.result().toHex().left(kProofDigits);
}

bool ProofNames(const MailingMark& mark, QByteArrayView recipientKey)
{
    if (!IsListTag(mark.tag) || !IsLowerHexOf(mark.proof, kProofDigits))
        return false;
    const QByteArray expected = RecipientProof(mark.tag, recipientKey);
    char differ = 0;
    for (qsizetype i = 0; i < kProofDigits; ++i)
        differ |= char(expected[i] ^ mark.proof[i]);
    return differ == 0;
}

QByteArray MarkText(const MailingMark& mark)
{
    return Mark(mark.tag) + '.' + mark.proof;
}

QByteArray MailingMessageId(const QString& senderAddress, const MailingMark& mark)
{
    if (!IsListTag(mark.tag))
        return NewMessageId(senderAddress);
    return NewMessageId(senderAddress,
                        IsLowerHexOf(mark.proof, kProofDigits) ? MarkText(mark) : Mark(mark.tag));
}

QByteArray ListIdValue(const QString& senderAddress, QByteArrayView listTag)
{
    return '<' + Mark(listTag) + '.' + MessageIdDomain(senderAddress) + '>';
}

std::optional<MailingMark> MarkOfMessageId(QByteArrayView messageId)
{
    const QByteArray id = Bracketed(messageId);
    const qsizetype at = id.lastIndexOf('@');
    const QByteArray local = (at < 0 ? id : id.left(at)).toLower();
    // The random part before the marks holds no ".".
    const QList<QByteArray> parts = local.split('.');
    if (parts.size() == 3 && IsLowerHexOf(parts[2], kProofDigits)) {
        if (const auto tag = TagOfMark(parts[1]))
            return MailingMark{.tag = *tag, .proof = parts[2]};
    }
    if (parts.size() >= 2) {
        if (const auto tag = TagOfMark(parts.back()))
            return MailingMark{.tag = *tag};
    }
    return std::nullopt;
}

std::optional<MailingMark> MarkInText(const QString& text)
{
    static const QRegularExpression mark(QStringLiteral("\\bq([0-9a-f]{12})\\.([0-9a-f]{24})\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = mark.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return MailingMark{.tag = match.captured(1).toLower().toLatin1(),
                       .proof = match.captured(2).toLower().toLatin1()};
}

std::optional<QByteArray> ListTagOfMessageId(QByteArrayView messageId)
{
    if (const auto mark = MarkOfMessageId(messageId))
        return mark->tag;
    return std::nullopt;
}

std::optional<QByteArray> ListTagOfListId(QByteArrayView listId)
{
    const QByteArray id = Bracketed(listId);
    const qsizetype dot = id.indexOf('.');
    if (dot < 0)
        return std::nullopt;
    return TagOfMark(QByteArrayView(id).first(dot));
}
