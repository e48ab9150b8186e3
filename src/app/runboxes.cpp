#include "app/runboxes.h"

#include "desktop/platform.h"
#include "mailing/sendlog.h"
#include "text/textfunctions.h"

DeliveryReportBox DeliveryReportFor(const QString& log, const QString& address)
{
    const bool failed = DeliveryFailed(log);
    // Single carriage returns: the box shows each as a line break.
    return {.text = QStringLiteral("Die Email an ") + address + QStringLiteral(" konnte ") +
                    IfText(QStringLiteral("nicht"), failed, QStringLiteral("problemlos")) +
                    QStringLiteral(" verschickt werden:") + QStringLiteral("\r\r") + CleanSendLog(log),
            .style = IfNumber(MsgBoxStyle::Critical, failed, MsgBoxStyle::Information),
            .title = kProductName + QStringLiteral(" - Sendeprotokoll")};
}

void ReportDelivery(const QString& log, const QString& address)
{
    const DeliveryReportBox box = DeliveryReportFor(log, address);
    MsgBox(box.text, box.style, box.title);
}

int NoticeStyle(RunWindow::Notice kind)
{
    switch (kind) {
    case RunWindow::Notice::Error:
        return MsgBoxStyle::OkOnly | MsgBoxStyle::Critical;
    case RunWindow::Notice::Warning:
        return MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation;
    case RunWindow::Notice::Information:
        break;
    }
    return MsgBoxStyle::OkOnly | MsgBoxStyle::Information;
}

int QuestionStyle()
{
    return MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question;
}
