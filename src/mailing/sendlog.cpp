#include "mailing/sendlog.h"

#include "desktop/platform.h"
#include "mailing/mailcomponent.h"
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
        // A server's reply or an error text must not turn a failure into a success
        // or cut the report short.
        line.replace(kSuccessLine, QStringLiteral("0 of 1 server(s) failed"), Qt::CaseInsensitive);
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

bool DeliveryFailed(const QString& log)
{
    return !log.contains(kSuccessLine, Qt::CaseInsensitive);
}

namespace {

// The code of a server reply line ("NNN text", "NNN-text" or "NNN"); 0 for any
// other line.
int ReplyCode(const QString& line)
{
    if (line.size() < 3 || (line.size() > 3 && line.at(3) != u' ' && line.at(3) != u'-'))
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line.at(i) < u'0' || line.at(i) > u'9')
            return 0;
        code = code * 10 + (line.at(i).unicode() - u'0');
    }
    return code >= 200 && code < 600 ? code : 0;
}

} // namespace

DeliveryVerdict JudgeDelivery(const QString& log)
{
    // A component's lines end in CR LF; a CR or LF of its own inside a line still
    // parts it, so that the deciding line fits one cell of the record.
    QString text = CleanSendLog(log);
    text.replace(kLineBreak, QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    lines.removeAll(QString());
    lines.removeAll(kFailureLine);
    auto last = [&lines](auto wanted) {
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (wanted(*it))
                return *it;
        }
        return QString();
    };
    if (!DeliveryFailed(log)) {
        // The reply that took the message; 220 greets and 221 closes, neither decides.
        return {DeliveryOutcome::Sent, last([](const QString& line) {
                    const int code = ReplyCode(line);
                    return code >= 200 && code < 300 && code != 220 && code != 221;
                })};
    }
    if (log.contains(kOutcomeUnknownNote))
        return {DeliveryOutcome::Unknown, kOutcomeUnknownNote};
    const QString refusal = last([](const QString& line) { return ReplyCode(line) >= 400; });
    if (!refusal.isEmpty()) {
        const bool temporary = ReplyCode(refusal) < 500;
        return {temporary ? DeliveryOutcome::Deferred : DeliveryOutcome::Failed, refusal};
    }
    if (lines.isEmpty())
        return {DeliveryOutcome::Failed, QStringLiteral("Das Sendeprotokoll ist leer.")};
    return {DeliveryOutcome::Failed, last([](const QString& line) { return ReplyCode(line) == 0; })};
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

void ReportDelivery(const QString& log, const QString& address)
{
    const bool failed = DeliveryFailed(log);
    // Single carriage returns: the box shows each as a line break.
    const QString text = QStringLiteral("Die Email an ") + address + QStringLiteral(" konnte ") +
                         IfText(QStringLiteral("nicht"), failed, QStringLiteral("problemlos")) +
                         QStringLiteral(" verschickt werden:") + QStringLiteral("\r\r") + CleanSendLog(log);
    MsgBox(text, IfNumber(MsgBoxStyle::Critical, failed, MsgBoxStyle::Information),
           kProductName + QStringLiteral(" - Sendeprotokoll"));
}
