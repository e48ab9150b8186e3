#include "mailing/serverpace.h"

#include "smtp/serveraddress.h"
#include "text/clock.h"
#include "text/userstore.h"

#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("ServerPace");
const QString kCountKey = QStringLiteral("count");
const QString kWindowKey = QStringLiteral("windowMs");
const QString kRefillKey = QStringLiteral("refill");
const QString kLearnedKey = QStringLiteral("learned");
const QString kWindowBeganKey = QStringLiteral("windowBegan");
const QString kUsedKey = QStringLiteral("usedInWindow");
const QString kAtWindowEnd = QStringLiteral("window");
const QString kSteady = QStringLiteral("steady");

// One group per server, as the run reaches it ("smtp.example.org:587"); a server
// field that names none has nothing remembered. A store's keys are paths: a slash
// in the name must not make it two.
QString GroupOf(const QString& server)
{
    const std::optional<SmtpServerAddress> address = ParseSmtpServer(server);
    if (!address)
        return {};
    QString name = address->Url().section(QStringLiteral("://"), 1).toLower();
    name.replace(QLatin1Char('%'), QStringLiteral("%25"))
        .replace(QLatin1Char('/'), QStringLiteral("%2F"))
        .replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    return kGroup + QLatin1Char('/') + name;
}

QString StoredTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime ReadTime(const QSettings& store, const QString& key)
{
    return QDateTime::fromString(store.value(key).toString(), Qt::ISODateWithMs);
}

} // namespace

std::optional<RememberedPace> RememberedPaceFor(const QString& server)
{
    const QString group = GroupOf(server);
    if (group.isEmpty())
        return std::nullopt;
    const auto store = OpenUserStore();
    store->beginGroup(group);
    const bool present = !store->childKeys().isEmpty();
    const QString refill = store->value(kRefillKey).toString();
    bool countOk = false;
    bool windowOk = false;
    RememberedPace pace{
        .allowance = {.count = store->value(kCountKey).toDouble(&countOk),
                      .window = std::chrono::milliseconds(store->value(kWindowKey).toLongLong(&windowOk)),
                      .refill =
                          refill == kSteady ? Allowance::Refill::Steady : Allowance::Refill::AtWindowEnd},
        .learned = ReadTime(*store, kLearnedKey),
        .windowBegan = ReadTime(*store, kWindowBeganKey),
        .usedInWindow = store->value(kUsedKey).toInt()};
    store->endGroup();
    const bool usable = countOk && windowOk && pace.allowance.count >= 1 &&
                        pace.allowance.window.count() > 0 && (refill == kSteady || refill == kAtWindowEnd) &&
                        pace.learned.isValid();
    if (!usable) {
        if (present)
            store->remove(group); // written by hand, or by another version: learned anew
        return std::nullopt;
    }
    const qint64 ageMs = pace.learned.msecsTo(CurrentDateTime());
    if (ageMs >= std::chrono::milliseconds(Pacing::kRememberedFor).count()) {
        store->remove(group);
        return std::nullopt;
    }
    if (!pace.windowBegan.isValid())
        pace.usedInWindow = 0;
    return pace;
}

void RememberPace(const QString& server, const RememberedPace& pace)
{
    const QString group = GroupOf(server);
    if (group.isEmpty())
        return;
    const auto store = OpenUserStore();
    store->beginGroup(group);
    store->setValue(kCountKey, pace.allowance.count);
    store->setValue(kWindowKey, qint64(pace.allowance.window.count()));
    store->setValue(kRefillKey, pace.allowance.refill == Allowance::Refill::Steady ? kSteady : kAtWindowEnd);
    store->setValue(kLearnedKey, StoredTime(pace.learned));
    store->setValue(kWindowBeganKey, pace.windowBegan.isValid() ? StoredTime(pace.windowBegan) : QString());
    store->setValue(kUsedKey, pace.usedInWindow);
    store->endGroup();
    // A store that cannot be written is passed over: the next run learns again.
    store->sync();
}

void ForgetPace(const QString& server)
{
    const QString group = GroupOf(server);
    if (group.isEmpty())
        return;
    const auto store = OpenUserStore();
    store->remove(group);
    store->sync();
}
