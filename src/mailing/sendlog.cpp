#include "mailing/sendlog.h"

#include "mailing/refusal.h"
#include "text/textfunctions.h"

namespace {

// The markers that frame a block, for the writer and the reader alike.
const QString kExecuteMarker = QStringLiteral(".execute()");
const QString kOpenMarker = QStringLiteral("{");
const QString kCloseMarker = QStringLiteral("}");
const QString kSuccessLine = QStringLiteral("0 of 1 servers failed");
const QString kFailureLine = QStringLiteral("1 of 1 servers failed");
const QString kLineBreak = QStringLiteral("\r\n");

} // namespace

QString SendLogBlock(QStringList lines, bool accepted)
{
    for (QString& line : lines) {
        // A server's reply or an error text must not cut the report short.
        if (line.endsWith(kExecuteMarker) || line.endsWith(kOpenMarker))
            line += u' ';
        if (line.startsWith(kCloseMarker) || line.startsWith(kOpenMarker))
            line.prepend(u' ');
    }
    lines.prepend(kOpenMarker);
    lines.prepend(kMailProgId + kExecuteMarker);
    lines << (accepted ? kSuccessLine : kFailureLine) << kCloseMarker;
    return lines.join(kLineBreak);
}

QString ReportedReply(const SubmissionResult& result)
{
    return ReportLine(result.replyFirstLine.isEmpty() ? result.replyText : result.replyFirstLine);
}

QStringList ReasonLines(const SubmissionResult& result)
{
    QStringList lines;
    switch (result.outcome) {
    case SubmissionOutcome::Accepted:
        break;
    case SubmissionOutcome::Cancelled:
        lines << result.reason;
        break;
    case SubmissionOutcome::Refused:
        lines << QStringLiteral("Fehler: %1 (%2)").arg(result.reason, ReportedReply(result));
        break;
    case SubmissionOutcome::Failed:
    case SubmissionOutcome::Unknown:
    case SubmissionOutcome::InvalidAddress:
        lines << QStringLiteral("Fehler: %1").arg(result.reason);
        break;
    }
    if (result.outcome == SubmissionOutcome::Unknown)
        lines << kOutcomeUnknownNote;
    return lines;
}

QString SendLogOf(const SubmissionResult& result)
{
    QStringList lines;
    lines.reserve(result.dialogue.size());
    for (const QString& line : result.dialogue)
        lines << ReportLine(line);
    return SendLogBlock(lines + ReasonLines(result), result.Accepted());
}

DeliveryVerdict VerdictOf(const SubmissionResult& result)
{
    switch (result.outcome) {
    case SubmissionOutcome::Accepted:
        return {DeliveryOutcome::Sent, result.replyText};
    case SubmissionOutcome::Unknown:
        return {DeliveryOutcome::Unknown, kOutcomeUnknownNote};
    case SubmissionOutcome::Refused:
        switch (ClassifyRefusal(result)) {
        case RefusalClass::RecipientForGood:
            return {DeliveryOutcome::Refused, result.replyText};
        case RefusalClass::SenderForNow:
        case RefusalClass::RecipientForNow:
        case RefusalClass::NotToday:
            return {DeliveryOutcome::Deferred, result.replyText};
        case RefusalClass::None:
            break;
        }
        // Refused before any message could go (the greeting, the login): nothing was
        // said about the recipient.
        return {DeliveryOutcome::Failed, result.replyText};
    case SubmissionOutcome::InvalidAddress:
        return {DeliveryOutcome::SkippedInvalidAddress, result.reason};
    case SubmissionOutcome::Failed:
    case SubmissionOutcome::Cancelled:
        break;
    }
    return {DeliveryOutcome::Failed, result.reason};
}

QString CleanSendLog(QString log)
{
    // Only blanks: the line breaks and tabs at the ends belong to the log.
    qsizetype start = 0;
    while (start < log.size() && log.at(start) == u' ')
        ++start;
    qsizetype end = log.size();
    while (end > start && log.at(end - 1) == u' ')
        --end;
    log = log.mid(start, end - start);

    log = Piece(log, 2, kExecuteMarker + kLineBreak, CompareMode::Exact);
    log = Piece(log, 2, kOpenMarker + kLineBreak, CompareMode::Exact);
    log = Piece(log, 1, kLineBreak + kCloseMarker, CompareMode::Exact);
    log.remove(kSuccessLine, Qt::CaseInsensitive);
    return log;
}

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
    case DeliveryOutcome::SkippedUnsubscribed:
        return QStringLiteral("übersprungen: abgemeldet");
    case DeliveryOutcome::SkippedInvalidAddress:
        return QStringLiteral("übersprungen: ungültige Adresse");
    case DeliveryOutcome::SkippedUndeliverable:
        return QStringLiteral("übersprungen: unzustellbar");
    }
    return QString();
}
