#include "mailing/runtexts.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace RunText {

QString Serving(qint64 position, qint64 count, const QString& address, bool test)
{
    return (test ? QStringLiteral("Test-") : QString()) +
           QStringLiteral("Versand läuft, aktuelle Adresse (") + QString::number(position) +
           QStringLiteral(" von ") + QString::number(count) + QStringLiteral("): ") + address +
           QLatin1Char(' ');
}

QString Counts(qint64 sent, std::initializer_list<std::pair<qint64, const char*>> others)
{
    QStringList counts{QStringLiteral("%1 gesendet").arg(sent)};
    for (const auto& [count, word] : others) {
        if (count > 0)
            counts << QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
    }
    return counts.join(QStringLiteral(", "));
}

QString AddressesHave(qsizetype count)
{
    return count == 1 ? QStringLiteral("eine Adresse hat") : QStringLiteral("%1 Adressen haben").arg(count);
}

QString TheseAddresses(qsizetype count)
{
    return count == 1 ? QStringLiteral("diese Adresse") : QStringLiteral("diese %1 Adressen").arg(count);
}

QString ServerPace(const Allowance& allowance)
{
    const double perMinute = allowance.PerMinute();
    const bool hourly = allowance.window >= std::chrono::hours(1) || std::lround(perMinute) < 1;
    const qint64 count = std::max<qint64>(std::llround(hourly ? perMinute * 60.0 : perMinute), 1);
    const QString messages =
        count == 1 ? QStringLiteral("1 Nachricht") : QStringLiteral("%1 Nachrichten").arg(count);
    return kServerPace.arg(messages, hourly ? QStringLiteral("Stunde") : QStringLiteral("Minute"));
}

QString PaceStatus(const Pacing& pacing)
{
    switch (pacing.Believed()) {
    case Pacing::Belief::Allowance:
        return ServerPace(*pacing.Learned());
    case Pacing::Belief::PerConnection: {
        const int most = pacing.ConnectionLimitBelieved();
        return kPerConnection.arg(most == 1 ? QStringLiteral("1 Nachricht")
                                            : QStringLiteral("%1 Nachrichten").arg(most));
    }
    case Pacing::Belief::Paused:
        return kServerPaused;
    case Pacing::Belief::Nothing:
        break;
    }
    return kWaiting;
}

QString TimeLeft(qint64 remainingMs)
{
    const qint64 seconds = (std::max<qint64>(remainingMs, 0) + 999) / 1000;
    return seconds >= 60 ? QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60)
                         : QStringLiteral("%1 s").arg(seconds);
}

} // namespace RunText
