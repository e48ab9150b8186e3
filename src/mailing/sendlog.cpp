#include "mailing/sendlog.h"

#include "desktop/platform.h"
#include "text/textfunctions.h"

namespace {

const QString kSuccessMarker = QStringLiteral("0 of 1 servers failed");

} // namespace

bool DeliveryFailed(const QString& log)
{
    return !log.contains(kSuccessMarker, Qt::CaseInsensitive);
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

    log = Piece(log, 2, QStringLiteral(".execute()\r\n"), CompareMode::Exact);
    log = Piece(log, 2, QStringLiteral("{\r\n"), CompareMode::Exact);
    log = Piece(log, 1, QStringLiteral("\r\n}"), CompareMode::Exact);
    log.remove(kSuccessMarker, Qt::CaseInsensitive);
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
