#include "mailing/throughput.h"

#include "text/textfunctions.h"

#include <cmath>
#include <limits>

namespace {

const QString kThroughputChoices = QStringLiteral("ungebremst,60,50,40,30,20,15,10,5,4,3,2,1");
const QString kPerMinuteSuffix = QStringLiteral(" Emails/min");
constexpr double kUnthrottledPerMinute = 600.0;

} // namespace

QStringList ThroughputItems()
{
    QStringList items = kThroughputChoices.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (QString& item : items) {
        if (LeadingNumber(item) != 0)
            item += kPerMinuteSuffix;
    }
    return items;
}

int IntervalForThroughput(const QString& itemText)
{
    float perMinute = static_cast<float>(LeadingNumber(itemText));
    // A pace that is no pace at all (0, or a negative number no item holds) means
    // as fast as the fastest choice, so that the interval is always a real one.
    if (!(perMinute > 0.0f) || !std::isfinite(perMinute))
        perMinute = static_cast<float>(kUnthrottledPerMinute);
    const qint64 interval = RoundHalfEven(60000.0f / perMinute);
    return static_cast<int>(std::min<qint64>(interval, std::numeric_limits<int>::max()));
}
