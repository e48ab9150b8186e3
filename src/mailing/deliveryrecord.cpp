#include "mailing/deliveryrecord.h"

#include "text/ansi.h"
#include "text/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QStringList kHeader{QStringLiteral("Zeit"), QStringLiteral("Adresse"), QStringLiteral("Ergebnis"),
                          QStringLiteral("Antwort des Servers")};
const QString kNameInfix = QStringLiteral("-versand-");
const QString kRecordSuffix = QStringLiteral(".csv");
const QString kStateSuffix = QStringLiteral(".stand");
const QString kFallbackName = QStringLiteral("Quorvel-Versand");
const QString kUnfinishedReason = QStringLiteral(
    "Das Programm wurde während der Übertragung beendet; ob die Nachricht angekommen ist, ist unbekannt.");
const QString kCellTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
const QString kStartedTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");
// Characters that make a spreadsheet read a cell as a formula when they begin it; the
// apostrophe itself, so that a cell that begins with one comes back as it was.
const QString kFormulaStarts = QStringLiteral("=+-@\t'");
constexpr qint64 kLargestStateFile = 64 * 1024;
constexpr int kMostRecordsAMinute = 1000;

QString g_fallbackFolder;

QString Cell(QString text)
{
    for (QChar& c : text) {
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
            c = QChar(QChar::ReplacementCharacter);
    }
    if (!text.isEmpty() && kFormulaStarts.contains(text.at(0)))
        text.prepend(u'\'');
    return text;
}

QByteArray CellBytes(const QString& text)
{
    QByteArray bytes = Cell(text).toUtf8();
    if (bytes.contains(';') || bytes.contains('"'))
        bytes = '"' + bytes.replace("\"", "\"\"") + '"';
    return bytes;
}

QByteArray JoinedCells(const QStringList& cells)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            bytes += ';';
        bytes += CellBytes(cells.at(i));
    }
    return bytes;
}

// Reads the cell at pos of one line of the record: a view into the line, or into
// scratch when quotes had to be undone, with an apostrophe put before a formula
// taken off. Returns where the next cell begins, or -1 when this one ended the
// line. Quotes count only at a cell's start.
qsizetype ReadCell(QByteArrayView line, qsizetype pos, QByteArrayView& cell, QByteArray& scratch)
{
    const bool quoted = pos < line.size() && line.at(pos) == '"';
    if (quoted) {
        scratch.resize(0);
        for (++pos; pos < line.size(); ++pos) {
            if (line.at(pos) == '"') {
                if (pos + 1 < line.size() && line.at(pos + 1) == '"') {
                    scratch += '"';
                    ++pos;
                    continue;
                }
                ++pos;
                break;
            }
            scratch += line.at(pos);
        }
    }
    const qsizetype separator = line.indexOf(';', pos);
    const QByteArrayView rest = line.sliced(pos, (separator < 0 ? line.size() : separator) - pos);
    if (quoted) {
        scratch += rest;
        cell = scratch;
    } else {
        cell = rest;
    }
    if (cell.size() >= 2 && cell.at(0) == '\'' && kFormulaStarts.contains(QChar::fromLatin1(cell.at(1))))
        cell = cell.sliced(1);
    return separator < 0 ? -1 : separator + 1;
}

// What a record begins with: the byte-order mark, by which spreadsheets know UTF-8,
// and the header row.
QByteArray HeadBytes()
{
    return kUtf8ByteOrderMark.toByteArray() + RecordRowBytes(kHeader);
}

bool SyncFile(const QFile& file)
{
    return ::fdatasync(file.handle()) == 0;
}

// A file just made or renamed in a folder is on disk only with the folder's entry.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString StatePath(const QString& recordPath)
{
    return recordPath.chopped(kRecordSuffix.size()) + kStateSuffix;
}

std::optional<RecordState> ReadState(const QString& path)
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
    if (state.addressFile.isEmpty() || state.newsletter.isEmpty() || state.listSize < 0 ||
        !state.started.isValid())
        return std::nullopt;
    return state;
}

bool IsRecordOf(const RecordState& state, const QFileInfo& addressFile, const QString& folder)
{
    if (state.addressFile == addressFile.absoluteFilePath())
        return true;
    // Next to the address file the name is enough: the folder may have been moved.
    return folder == addressFile.absolutePath() &&
           QFileInfo(state.addressFile).fileName() == addressFile.fileName();
}

enum class OutcomeClass { Delivery, SettledDelivery, NoAddress, Repeat, Other };

OutcomeClass ClassOf(QByteArrayView cell)
{
    static const QByteArray sent = OutcomeText(DeliveryOutcome::Sent).toUtf8();
    static const QByteArray unknown = OutcomeText(DeliveryOutcome::Unknown).toUtf8();
    static const QByteArray failed = OutcomeText(DeliveryOutcome::Failed).toUtf8();
    static const QByteArray deferred = OutcomeText(DeliveryOutcome::Deferred).toUtf8();
    static const QByteArray noAddress = OutcomeText(DeliveryOutcome::SkippedNoAddress).toUtf8();
    static const QByteArray repeat = OutcomeText(DeliveryOutcome::SkippedRepeat).toUtf8();
    static const QByteArray refused = OutcomeText(DeliveryOutcome::Refused).toUtf8();
    if (cell == sent || cell == unknown || cell == refused)
        return OutcomeClass::SettledDelivery;
    if (cell == failed || cell == deferred)
        return OutcomeClass::Delivery;
    if (cell == noAddress)
        return OutcomeClass::NoAddress;
    if (cell == repeat)
        return OutcomeClass::Repeat;
    return OutcomeClass::Other;
}

} // namespace

QString OutcomeText(DeliveryOutcome outcome)
{
    switch (outcome) {
    case DeliveryOutcome::Sent:
        return QStringLiteral("gesendet");
    case DeliveryOutcome::Failed:
        return QStringLiteral("fehlgeschlagen");
    case DeliveryOutcome::Deferred:
        return QStringLiteral("vorübergehend abgelehnt");
    case DeliveryOutcome::Refused:
        return QStringLiteral("abgelehnt");
    case DeliveryOutcome::Unknown:
        return QStringLiteral("unsicher");
    case DeliveryOutcome::SkippedRepeat:
        return QStringLiteral("übersprungen: doppelt");
    case DeliveryOutcome::SkippedNoAddress:
        return QStringLiteral("übersprungen: keine Adresse");
    }
    return QString();
}

QByteArray RecordRowBytes(const QStringList& cells)
{
    return JoinedCells(cells) + "\r\n";
}

QByteArray NewsletterFingerprint(const MessageInputs& message, std::stop_token stop)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto add = [&hash](const QByteArray& bytes) {
        const qint64 size = bytes.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(bytes);
    };
    for (const QString* text : {&message.senderName, &message.senderAddress, &message.subject, &message.text})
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

QString RecordFallbackFolder()
{
    if (!g_fallbackFolder.isEmpty())
        return g_fallbackFolder;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(kFallbackName);
}

RecordFallbackFolderOverride::RecordFallbackFolderOverride(const QString& folder)
    : ScopedOverride(g_fallbackFolder, folder)
{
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
    for (const QString& folder : folders) {
        const QFileInfoList states =
            QDir(folder).entryInfoList({QLatin1Char('*') + kStateSuffix}, QDir::Files, QDir::Name);
        for (const QFileInfo& stateFile : states) {
            if (!stateFile.fileName().startsWith(prefix))
                continue;
            const std::optional<RecordState> state = ReadState(stateFile.filePath());
            const QString record =
                stateFile.path() + QLatin1Char('/') + stateFile.completeBaseName() + kRecordSuffix;
            if (!state || !IsRecordOf(*state, address, folder) || !QFileInfo(record).isFile())
                continue;
            if (!newest || state->started > newest->state.started ||
                (state->started == newest->state.started && record > newest->path))
                newest = FoundRecord{record, *state};
        }
    }
    return newest;
}

RecordSummary SummariseRecord(const QByteArray& bytes)
{
    RecordSummary summary;
    qint64 pos = bytes.startsWith(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    qint64 lineEnd = bytes.indexOf('\n', pos);
    if (lineEnd < 0)
        return summary;
    summary.headerComplete = true;
    pos = lineEnd + 1;

    // The hash of every address with an attempt, so that each is counted once; a
    // collision would only miscount the number that the question shows.
    std::vector<size_t> attempted;
    qint64 rows = 0;
    QByteArrayView time;
    QByteArrayView address;
    QByteArrayView outcome;
    QByteArray scratch[3];
    QByteArray key;
    QByteArray lastTime;
    // Reads a line's first three cells; false when it has fewer.
    auto read = [&](QByteArrayView line) {
        qsizetype next = ReadCell(line, 0, time, scratch[0]);
        next = next < 0 ? -1 : ReadCell(line, next, address, scratch[1]);
        if (next < 0)
            return false;
        ReadCell(line, next, outcome, scratch[2]);
        return true;
    };
    auto take = [&](OutcomeClass kind) {
        ++rows;
        AddressKeyOfLine(address, key);
        if (kind == OutcomeClass::Delivery || kind == OutcomeClass::SettledDelivery)
            attempted.push_back(qHash(QByteArrayView(key)));
        // An entry without an address stays one: it is not looked at again.
        if (kind == OutcomeClass::SettledDelivery || kind == OutcomeClass::NoAddress)
            summary.settled.addresses.Insert(key);
        if (kind == OutcomeClass::Repeat)
            summary.settled.repeats.Insert(key);
    };
    // Nearly every row is an address sent, and no key is longer than its row. A row
    // is longer than 16 bytes (its time alone takes 19), which bounds the room even
    // for a file of nothing but line breaks.
    const qsizetype rest = bytes.size() - pos;
    summary.settled.addresses.Reserve(
        std::min(qsizetype(std::count(bytes.begin() + pos, bytes.end(), '\n')), rest / 16), rest);
    QByteArrayView lastLine;
    while ((lineEnd = bytes.indexOf('\n', pos)) >= 0) {
        QByteArrayView line(bytes.constData() + pos, lineEnd - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (read(line)) {
            take(ClassOf(outcome));
            lastLine = line;
        }
        pos = lineEnd + 1;
    }
    summary.validLength = pos;

    // What follows the last line break: a begun submission (time, address and the
    // separator after it, perhaps part of its outcome), or a write cut short.
    QByteArrayView tail(bytes.constData() + pos, bytes.size() - pos);
    if (const qsizetype zero = tail.indexOf('\0'); zero >= 0)
        tail.truncate(zero);
    const qsizetype afterTime = ReadCell(tail, 0, time, scratch[0]);
    const qsizetype afterAddress = afterTime < 0 ? -1 : ReadCell(tail, afterTime, address, scratch[1]);
    if (afterAddress >= 0) {
        static const QByteArray skipped = QStringLiteral("übersprungen").toUtf8();
        const QByteArrayView begunOutcome = tail.sliced(afterAddress);
        const bool skipRow = !begunOutcome.isEmpty() && QByteArrayView(skipped).startsWith(begunOutcome.first(
                                                            std::min(begunOutcome.size(), skipped.size())));
        if (!skipRow) {
            summary.unfinishedAddress = DecodeTextLine(address);
            summary.validLength = pos + afterAddress;
            take(OutcomeClass::SettledDelivery);
            lastLine = tail;
        }
    }
    summary.settled.addresses.Seal();
    summary.settled.repeats.Seal();
    std::sort(attempted.begin(), attempted.end());
    const qint64 retries = qint64(attempted.end() - std::unique(attempted.begin(), attempted.end()));
    summary.reached = rows - retries;
    if (!lastLine.isEmpty()) {
        ReadCell(lastLine, 0, time, scratch[0]);
        summary.lastRowTime = QDateTime::fromString(QString::fromLatin1(time), kCellTime);
    }
    return summary;
}

DeliveryRecord::DeliveryRecord(const QString& path, const RecordState& state) : m_file(path), m_state(state)
{
}

std::unique_ptr<DeliveryRecord> DeliveryRecord::Create(const RecordState& state)
{
    const QFileInfo address(state.addressFile);
    const QString name =
        address.completeBaseName() + kNameInfix + state.started.toString(QStringLiteral("yyyy-MM-dd-HHmm"));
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
    RecordState state = found.state;
    state.listSize = listSize;
    std::unique_ptr<DeliveryRecord> record(new DeliveryRecord(found.path, state));
    if (!record->m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    const bool whole = summary.headerComplete ? record->m_file.resize(summary.validLength)
                                              : record->m_file.resize(0) && record->Append(HeadBytes());
    if (!whole)
        return nullptr;
    if (summary.unfinishedAddress &&
        !record->CompleteSubmission({DeliveryOutcome::Unknown, kUnfinishedReason}))
        return nullptr;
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
    return Append(JoinedCells({QDateTime::currentDateTime().toString(kCellTime), address}) + ';');
}

bool DeliveryRecord::CompleteSubmission(const DeliveryVerdict& verdict)
{
    return Append(RecordRowBytes({OutcomeText(verdict.outcome), verdict.decidingLine}));
}

bool DeliveryRecord::AddRow(const QString& address, DeliveryOutcome outcome, const QString& reply)
{
    return Append(RecordRowBytes(
        {QDateTime::currentDateTime().toString(kCellTime), address, OutcomeText(outcome), reply}));
}

bool DeliveryRecord::MarkFinished()
{
    m_state.finished = true;
    return SaveState();
}

bool DeliveryRecord::Append(const QByteArray& bytes)
{
    return m_file.write(bytes) == bytes.size() && SyncFile(m_file);
}

bool DeliveryRecord::SaveState() const
{
    QJsonObject json;
    json.insert(QStringLiteral("addressFile"), m_state.addressFile);
    json.insert(QStringLiteral("newsletter"), QString::fromLatin1(m_state.newsletter));
    json.insert(QStringLiteral("listSize"), double(m_state.listSize));
    json.insert(QStringLiteral("started"), m_state.started.toString(kStartedTime));
    json.insert(QStringLiteral("finished"), m_state.finished);
    QSaveFile file(StatePath(Path()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(json).toJson());
    if (!file.commit())
        return false;
    SyncFolder(QFileInfo(Path()).absolutePath());
    return true;
}
