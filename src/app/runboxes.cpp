#include "app/runboxes.h"

#include "desktop/platform.h"
#include "mailing/refusal.h"
#include "mailing/runtexts.h"
#include "mailing/sendlog.h"
#include "text/textfunctions.h"

DeliveryReportBox DeliveryReportFor(const MailAttempt& attempt, const QString& address)
{
    const bool failed = !attempt.result.Accepted();
    const QStringList said =
        failed ? ReasonLines(attempt.result) : QStringList{ReportedReply(attempt.result)};
    // Single carriage returns: the box shows each as a line break.
    return {.text = QStringLiteral("Die Email an ") + ReportLine(address) + QStringLiteral(" konnte ") +
                    IfText(QStringLiteral("nicht"), failed, QStringLiteral("problemlos")) +
                    QStringLiteral(" verschickt werden:") + QStringLiteral("\r\r") +
                    said.join(QStringLiteral("\r\n")) +
                    (RefusesUnauthenticatedDomain(attempt.result) ? u'\r' + RunText::kUnauthenticatedDomain
                                                                  : QString()),
            .style = failed ? MsgBoxStyle::Critical : MsgBoxStyle::Information,
            .title = kProductName + QStringLiteral(" - Sendeprotokoll"),
            .details = CleanSendLog(attempt.log)};
}

void ReportDelivery(const MailAttempt& attempt, const QString& address, std::function<void()> closed)
{
    const DeliveryReportBox box = DeliveryReportFor(attempt, address);
    OpenMsgBox(
        box.text, box.style, box.title,
        [closed = std::move(closed)](int) {
            if (closed)
                closed();
        },
        box.details);
}

MsgBoxStyle NoticeStyle(RunWindow::Notice kind)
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

MsgBoxStyle QuestionStyle()
{
    return MsgBoxStyle::YesNoCancel | MsgBoxStyle::Question;
}

MsgBoxStyle SignInOfferStyle()
{
    return MsgBoxStyle::YesNo | MsgBoxStyle::Exclamation;
}

void AskInBox(const QString& question, std::function<void(RunWindow::Answer)> answered)
{
    OpenMsgBox(question, QuestionStyle(), kProductName, [answered = std::move(answered)](int answer) {
        switch (answer) {
        case MsgBoxResult::Yes:
            return answered(RunWindow::Answer::Yes);
        case MsgBoxResult::No:
            return answered(RunWindow::Answer::No);
        default:
            return answered(RunWindow::Answer::Cancel);
        }
    });
}

void TellInBox(const QString& text, RunWindow::Notice kind, std::function<void()> closed)
{
    OpenMsgBox(text, NoticeStyle(kind), kProductName, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
}
