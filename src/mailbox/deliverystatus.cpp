#include "mailbox/deliverystatus.h"

#include "mailbox/mimeparse.h"

#include <QRegularExpression>

namespace {

// What follows "rfc822;" (or another address type), without angle brackets.
QString AddressOfField(const QString& value)
{
    QString address = value.mid(value.indexOf(u';') + 1).trimmed();
    if (address.startsWith(u'<') && address.endsWith(u'>'))
        address = address.mid(1, address.size() - 2).trimmed();
    return address.contains(u'@') ? address : QString();
}

DeliveryAction ActionOf(const QString& value)
{
    const QString action = value.section(u' ', 0, 0).toLower();
    if (action == u"failed")
        return DeliveryAction::Failed;
    if (action == u"delayed")
        return DeliveryAction::Delayed;
    if (action == u"delivered" || action == u"relayed" || action == u"expanded")
        return DeliveryAction::Delivered;
    return DeliveryAction::Other;
}

RecipientStatus ReadGroup(const QList<HeaderField>& fields)
{
    RecipientStatus group;
    QString finalRecipient;
    QString statusField;
    for (const HeaderField& field : fields) {
        const QString name = field.name.toLower();
        if (name == u"original-recipient" && group.address.isEmpty())
            group.address = AddressOfField(field.value);
        else if (name == u"final-recipient" && finalRecipient.isEmpty())
            finalRecipient = AddressOfField(field.value);
        else if (name == u"action")
            group.action = ActionOf(field.value);
        else if (name == u"status")
            statusField = field.value;
        else if (name == u"diagnostic-code")
            group.diagnostic = field.value.mid(field.value.indexOf(u';') + 1).trimmed();
    }
    if (group.address.isEmpty())
        group.address = finalRecipient;
    else if (finalRecipient.compare(group.address, Qt::CaseInsensitive) != 0)
        group.finalAddress = finalRecipient;
    group.status = StatusCodeIn(statusField);
    if (group.status.isEmpty())
        group.status = StatusCodeIn(group.diagnostic);
    return group;
}

} // namespace

QList<RecipientStatus> ReadDeliveryStatus(QByteArrayView content, qsizetype maxGroups)
{
    QList<RecipientStatus> groups;
    // The per-message group comes first; a report of nothing but empty groups is
    // not read to its end.
    qsizetype blocksLeft = maxGroups + 1;
    QByteArray block;
    const auto endBlock = [&] {
        if (!block.trimmed().isEmpty()) {
            --blocksLeft;
            const RecipientStatus group = ReadGroup(HeaderFields(block));
            if (!group.address.isEmpty())
                groups.append(group);
        }
        block.clear();
    };
    // Groups are separated by blank lines (RFC 3464, 2.1).
    for (QByteArrayView rest = content; !rest.isEmpty() && blocksLeft > 0;) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end + 1);
        rest = rest.sliced(line.size());
        if (line.trimmed().isEmpty())
            endBlock();
        else
            block += line;
    }
    if (blocksLeft > 0)
        endBlock();
    return groups;
}

QString StatusCodeIn(const QString& text, qsizetype* at)
{
    static const QRegularExpression enhanced(
        QStringLiteral("(?<![\\d.])([45]\\.\\d{1,3}\\.\\d{1,3})(?!\\d)"));
    static const QRegularExpression reply(QStringLiteral("(?<![\\w.:])([45])[0-5]\\d(?=[ -]|$)"),
                                          QRegularExpression::MultilineOption);
    QRegularExpressionMatch match = enhanced.match(text);
    const bool enhancedFound = match.hasMatch();
    if (!enhancedFound)
        match = reply.match(text);
    if (!match.hasMatch())
        return {};
    if (at)
        *at = match.capturedStart(1);
    return enhancedFound ? match.captured(1) : match.captured(1) + QStringLiteral(".0.0");
}
