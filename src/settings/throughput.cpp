#include "settings/throughput.h"

#include <QComboBox>

namespace {

const QString kThroughputChoices = QStringLiteral("ungebremst,60,50,40,30,20,15,10,5,4,3,2,1");
const QString kPerMinuteSuffix = QStringLiteral(" Emails/min");

// The number formed by the leading digits; a word reads as 0.
qint64 LeadingDigitsValue(const QString& text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9' || value > 1'000'000'000)
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

QStringList ThroughputItems()
{
    QStringList items = kThroughputChoices.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (QString& item : items) {
        if (LeadingDigitsValue(item) != 0)
            item += kPerMinuteSuffix;
    }
    return items;
}

void FillThroughputList(QComboBox& list)
{
    for (const QString& item : ThroughputItems())
        list.addItem(item);
}
