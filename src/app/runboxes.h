#pragma once
// The boxes a run shows through the main window: the send report of one delivery
// (titled "Quorvel - Sendeprotokoll", naming the address, saying whether the
// message went out and why not, with the lines of its send log below in a
// scrolling area of fixed size), its notices and its questions. However much a
// server said, the report keeps to the screen with its verdict, its reason and its
// button in view.

#include "desktop/platform.h"
#include "mailing/runcontrol.h"

#include <QString>

#include <functional>

struct DeliveryReportBox
{
    QString text{}; // the verdict, and the reason or the server's acceptance
    MsgBoxStyle style = MsgBoxStyle::OkOnly;
    QString title{};
    QString details{}; // the lines of the send log
};

// The box for one delivery to address: whether it went out is the result's word,
// why not the result's reason lines, what happened the log's.
DeliveryReportBox DeliveryReportFor(const MailAttempt& attempt, const QString& address);
// Shows it; closed is called once the user has closed the box.
void ReportDelivery(const MailAttempt& attempt, const QString& address, std::function<void()> closed);

// A run's question; answered gets Abbrechen also when the box is closed otherwise.
void AskInBox(const QString& question, std::function<void(RunWindow::Answer)> answered);
// A run's notice; closed (if any) once the user has closed it.
void TellInBox(const QString& text, RunWindow::Notice kind, std::function<void()> closed);

// The message box style of a notice: an OK button and the icon of its kind.
MsgBoxStyle NoticeStyle(RunWindow::Notice kind);
// The style of a run's question: Ja, Nein, Abbrechen and the question icon.
MsgBoxStyle QuestionStyle();
// The style of the box that offers a sign-in: Ja, Nein and the warning icon.
MsgBoxStyle SignInOfferStyle();
