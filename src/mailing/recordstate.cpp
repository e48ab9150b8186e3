#include "mailing/recordstate.h"

#include "mailing/sendlog.h"
#include "text/files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <limits>

namespace {

const QString kStartedTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");
constexpr qint64 kLargestStateFile = 64 * 1024;

} // namespace

std::optional<RecordState> ReadRecordState(const QString& path)
{
    QFile file(path);
    if (file.size() > kLargestStateFile || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    RecordState state;
    state.addressFile = json.value(QStringLiteral("addressFile")).toString();
    state.newsletter = json.value(QStringLiteral("newsletter")).toString().toLatin1();
    const double listSize = json.value(QStringLiteral("listSize")).toDouble(-1);
    state.listSize =
        listSize >= 0 && listSize <= double(std::numeric_limits<qint32>::max()) ? qint64(listSize) : -1;
    state.started = QDateTime::fromString(json.value(QStringLiteral("started")).toString(), kStartedTime);
    state.finished = json.value(QStringLiteral("finished")).toBool(true);
    const QJsonObject halt = json.value(QStringLiteral("halt")).toObject();
    if (!halt.isEmpty()) {
        state.halt = RecordState::Halt{.reason = halt.value(QStringLiteral("reason")).toString()};
        const QString outcome = halt.value(QStringLiteral("outcome")).toString();
        for (const DeliveryOutcome known :
             {DeliveryOutcome::Sent, DeliveryOutcome::Failed, DeliveryOutcome::Deferred,
              DeliveryOutcome::Unknown, DeliveryOutcome::Refused, DeliveryOutcome::SkippedInvalidAddress}) {
            if (!outcome.isEmpty() && outcome == OutcomeText(known))
                state.halt->pending = DeliveryVerdict{known, halt.value(QStringLiteral("reply")).toString()};
        }
    }
    if (state.addressFile.isEmpty() || state.newsletter.isEmpty() || state.listSize < 0 ||
        !state.started.isValid())
        return std::nullopt;
    return state;
}

bool WriteRecordState(const QString& path, const RecordState& state)
{
    QJsonObject json;
    json.insert(QStringLiteral("addressFile"), state.addressFile);
    json.insert(QStringLiteral("newsletter"), QString::fromLatin1(state.newsletter));
    json.insert(QStringLiteral("listSize"), double(state.listSize));
    json.insert(QStringLiteral("started"), state.started.toString(kStartedTime));
    json.insert(QStringLiteral("finished"), state.finished);
    if (state.halt) {
        QJsonObject halt{{QStringLiteral("reason"), state.halt->reason}};
        if (state.halt->pending) {
            halt.insert(QStringLiteral("outcome"), OutcomeText(state.halt->pending->outcome));
            halt.insert(QStringLiteral("reply"), state.halt->pending->decidingLine);
        }
        json.insert(QStringLiteral("halt"), halt);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(json).toJson());
    if (!file.commit())
        return false;
    SyncFolder(QFileInfo(path).absolutePath());
    return true;
}
