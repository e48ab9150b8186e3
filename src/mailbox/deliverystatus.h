#pragma once
// The per-recipient groups of a delivery status report (RFC 3464, the content of a
// message/delivery-status part): who, what became of the message, and why.

#include <QByteArrayView>
#include <QList>
#include <QString>

enum class DeliveryAction { Other, Failed, Delayed, Delivered };

struct RecipientStatus
{
    QString address{};      // Original-Recipient where given, else Final-Recipient, as written
    QString finalAddress{}; // Final-Recipient where it differs from address (an alias, a forward)
    DeliveryAction action = DeliveryAction::Other;
    QString status{};     // "5.1.1"; empty when the group has none that reads as one
    QString diagnostic{}; // the server's reply, without its "smtp;"
};

// The groups that name a recipient, at most maxGroups of them.
QList<RecipientStatus> ReadDeliveryStatus(QByteArrayView content, qsizetype maxGroups);

// The first enhanced status code of a failure ("5.1.1") in text, else the class of
// the first SMTP reply code of one ("550" gives "5.0.0"); empty when there is
// neither. *at, when given, becomes where it stands.
QString StatusCodeIn(const QString& text, qsizetype* at = nullptr);
