#include "mailing/deliveryrecord.h"

#include "text/ansi.h"
#include "text/clock.h"
#include "text/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <tuple>

namespace {

const QString kNameInfix = QStringLiteral("-versand-");
const QString kRecordSuffix = QStringLiteral(".csv");
const QString kStateSuffix = QStringLiteral(".stand");
const QString kUnfinishedReason = QStringLiteral(
    "Das Programm wurde während der Übertragung beendet; ob die Nachricht angekommen ist, ist unbekannt.");
// The start in a record's name, to the minute.
const QString kNameTime = QStringLiteral("yyyy-MM-dd-HHmm");
constexpr int kMostRecordsAMinute = 1000;

// What a record begins with: the byte-order mark, by which spreadsheets know UTF-8,
// and the header row.
QByteArray HeadBytes()
{
    return kUtf8ByteOrderMark.toByteArray() + RecordRowBytes(RecordHeader());
}

QString StatePath(const QString& recordPath)
{
    return recordPath.chopped(kRecordSuffix.size()) + kStateSuffix;
}

bool IsRecordOf(const RecordState& state, const QFileInfo& addressFile, const QString& folder)
{
    if (state.addressFile == addressFile.absoluteFilePath())
        return true;
    // Next to the address file the name is enough: the folder may have been moved.
    return folder == addressFile.absolutePath() &&
           QFileInfo(state.addressFile).fileName() == addressFile.fileName();
}

// The start that a record's name tells: its date and time to the minute, and the
// number that a later record of the same minute gets (1 for the first).
struct NamedStart
{
    QDateTime minute{};
    int number = 1;
};

std::optional<NamedStart> StartInName(const QString& baseName, const QString& prefix)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d-\\d{4})(?:-(\\d{1,4}))?$"));
    if (!baseName.startsWith(prefix))
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(QStringView(baseName).sliced(prefix.size()));
    if (!match.hasMatch())
        return std::nullopt;
    NamedStart named{QDateTime::fromString(match.captured(1), kNameTime),
                     match.hasCaptured(2) ? match.captured(2).toInt() : 1};
    if (!named.minute.isValid() || named.number < 1)
        return std::nullopt;
    return named;
}

// Which of two records is the newer: the start its name tells, then the start its
// state tells (none counts as earliest), then its path, so that the choice never
// depends on the order in which a folder lists its files. A record renamed by hand
// has only its state's start.
struct RecordOrder
{
    QDateTime minute{};
    int number = 0;
    QDateTime started{};
    QString path{};

    bool operator<(const RecordOrder& other) const
    {
        return std::tie(minute, number, started, path) <
               std::tie(other.minute, other.number, other.started, other.path);
    }
};

RecordOrder OrderOf(const FoundRecord& found, const std::optional<NamedStart>& named)
{
    const QDateTime started = found.state ? found.state->started : QDateTime();
    if (named)
        return {named->minute, named->number, started, found.path};
    return {started, 1, started, found.path};
}

} // namespace

QByteArray RecordRowBytes(const QStringList& cells)
{
    return RowBytes(cells, RecordForm{});
}

QByteArray NewsletterFingerprint(const MessageInputs& message, std::stop_token stop)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto add = [&hash](const QByteArray& bytes) {
        const qint64 size = bytes.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(bytes);
    };
    for (const QString* text :
         {&message.account.senderName, &message.account.senderAddress, &message.subject, &message.text})
        add(text->toUtf8());
    if (!FileExists(message.attachmentPath)) {
        add(QByteArray());
        return hash.result().toHex();
    }
    add(QFileInfo(message.attachmentPath).fileName().toUtf8());
    QCryptographicHash content(QCryptographicHash::Sha256);
    QFile file(message.attachmentPath);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        while (!(chunk = file.read(1 << 20)).isEmpty() && !stop.stop_requested())
            content.addData(chunk);
    }
    add(content.result());
    return hash.result().toHex();
}

std::optional<FoundRecord> FindNewestRecord(const QString& addressFile)
{
    const QFileInfo address(addressFile);
    const QString prefix = address.completeBaseName() + kNameInfix;
    QStringList folders{address.absolutePath()};
    const QString fallback = QFileInfo(RecordFallbackFolder()).absoluteFilePath();
    if (fallback != folders.first())
        folders << fallback;
    std::optional<FoundRecord> newest;
    RecordOrder newestOrder;
    for (const QString& folder : folders) {
        const QFileInfoList records =
            QDir(folder).entryInfoList({QLatin1Char('*') + kRecordSuffix}, QDir::Files, QDir::Name);
        for (const QFileInfo& record : records) {
            if (!record.fileName().startsWith(prefix))
                continue;
            FoundRecord found{record.filePath(), ReadRecordState(StatePath(record.filePath()))};
            const std::optional<NamedStart> named = StartInName(record.completeBaseName(), prefix);
            // Without its state, a record is known only by its name, and only next to
            // the address file: in the fallback folder that name may be another file's.
            const bool belongs = found.state ? IsRecordOf(*found.state, address, folder)
                                             : named && folder == address.absolutePath();
            if (!belongs)
                continue;
            const RecordOrder order = OrderOf(found, named);
            if (!newest || newestOrder < order) {
                newest = std::move(found);
                newestOrder = order;
            }
        }
        // A state whose record is gone still says that a run of this list was here:
        // found, its record cannot be read, and the run asks before it sends to all.
        const QFileInfoList states =
            QDir(folder).entryInfoList({QLatin1Char('*') + kStateSuffix}, QDir::Files, QDir::Name);
        for (const QFileInfo& stateFile : states) {
            const QString record = stateFile.path() + u'/' + stateFile.completeBaseName() + kRecordSuffix;
            if (!stateFile.fileName().startsWith(prefix) || QFileInfo::exists(record))
                continue;
            FoundRecord found{record, ReadRecordState(stateFile.filePath())};
            if (!found.state || !IsRecordOf(*found.state, address, folder))
                continue;
            const RecordOrder order = OrderOf(found, StartInName(stateFile.completeBaseName(), prefix));
            if (!newest || newestOrder < order) {
                newest = std::move(found);
                newestOrder = order;
            }
        }
    }
    return newest;
}

DeliveryRecord::DeliveryRecord(const QString& path, const RecordState& state) : m_file(path), m_state(state)
{
}

std::unique_ptr<DeliveryRecord> DeliveryRecord::Create(const RecordState& state)
{
    const QFileInfo address(state.addressFile);
    const QString name = address.completeBaseName() + kNameInfix + state.started.toString(kNameTime);
    for (const QString& folder : {address.absolutePath(), RecordFallbackFolder()}) {
        QDir().mkpath(folder);
        for (int n = 1; n <= kMostRecordsAMinute; ++n) {
            const QString base = QDir(folder).filePath(n == 1 ? name : name + QStringLiteral("-%1").arg(n));
            if (QFileInfo::exists(base + kRecordSuffix) || QFileInfo::exists(base + kStateSuffix))
                continue;
            std::unique_ptr<DeliveryRecord> record(new DeliveryRecord(base + kRecordSuffix, state));
            if (!record->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Append |
                                     QIODevice::Unbuffered)) {
                if (QFileInfo::exists(base + kRecordSuffix))
                    continue; // taken in the meantime
                break;        // the folder cannot be written
            }
            if (record->Append(HeadBytes()) && record->SaveState()) {
                SyncFolder(folder);
                return record;
            }
            record->m_file.remove();
            QFile::remove(base + kStateSuffix);
            break;
        }
    }
    return nullptr;
}

std::unique_ptr<DeliveryRecord> DeliveryRecord::Continue(const FoundRecord& found,
                                                         const RecordSummary& summary, qint64 listSize)
{
    if (!summary.understood || !found.state)
        return nullptr;
    RecordState state = *found.state;
    state.listSize = listSize;
    std::unique_ptr<DeliveryRecord> record(new DeliveryRecord(found.path, state));
    if (!record->m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    if (summary.headerComplete)
        record->m_form = summary.form;
    const bool whole = summary.headerComplete ? record->m_file.resize(summary.validLength)
                                              : record->m_file.resize(0) && record->Append(HeadBytes());
    if (!whole)
        return nullptr;
    // The row of a submission that was under way when the run ended: what became of
    // it when a halt could keep that, else unknown, with the reason the run ended.
    const DeliveryVerdict unfinished =
        state.halt && state.halt->pending ? *state.halt->pending
        : state.halt
            ? DeliveryVerdict{DeliveryOutcome::Unknown,
                              state.halt->reason +
                                  QStringLiteral("; ob die Nachricht angekommen ist, ist unbekannt.")}
            : DeliveryVerdict{DeliveryOutcome::Unknown, kUnfinishedReason};
    if (summary.unfinishedAddress && !record->CompleteSubmission(unfinished))
        return nullptr;
    record->m_state.halt.reset();
    if (!record->SaveState())
        return nullptr;
    return record;
}

bool DeliveryRecord::NextToAddressFile() const
{
    return QFileInfo(Path()).absolutePath() == QFileInfo(m_state.addressFile).absolutePath();
}

bool DeliveryRecord::BeginSubmission(const QString& address)
{
    return Append(JoinedCells({CurrentDateTime().toString(kRecordCellTime), address}, m_form) +
                  m_form.separator);
}

bool DeliveryRecord::CompleteSubmission(const DeliveryVerdict& verdict)
{
    return Append(RowBytes({OutcomeText(verdict.outcome), verdict.decidingLine}, m_form));
}

bool DeliveryRecord::AddRow(const QString& address, DeliveryOutcome outcome, const QString& reply)
{
    return Append(RowBytes(
        {CurrentDateTime().toString(kRecordCellTime), address, OutcomeText(outcome), reply}, m_form));
}

bool DeliveryRecord::MarkHalted(const RecordState::Halt& halt)
{
    m_state.halt = halt;
    return SaveState();
}

bool DeliveryRecord::MarkFinished()
{
    m_state.finished = true;
    return SaveState();
}

bool DeliveryRecord::Append(const QByteArray& bytes)
{
    return m_file.write(bytes) == bytes.size() && SyncFileData(m_file);
}

bool DeliveryRecord::SaveState() const
{
    return WriteRecordState(StatePath(Path()), m_state);
}
