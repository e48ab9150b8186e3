#pragma once
// The send log of one delivery attempt: the block every mail component writes for
// the report box that shows it. Whether the delivery succeeded is never read from
// it: the attempt's result says so. A block reads
//
//   Mail.Message.execute()
//   {
//   <the lines of the attempt>
//   0 of 1 servers failed | 1 of 1 servers failed
//   }
//
// with its lines separated by CR LF.

#include "smtp/result.h"

#include <QString>
#include <QStringList>

// The line of a log whose message data went out in full without the server's answer:
// whether it arrived is unknown, and it must not be sent again.
inline const QString kOutcomeUnknownNote =
    QStringLiteral("Die Nachricht war schon übertragen, der Server hat sie aber nicht bestätigt: "
                   "Ob sie angekommen ist, ist unbekannt.");

// The block for one attempt. No line can pass for a marker of the block.
QString SendLogBlock(QStringList lines, bool accepted);

// The deciding reply as a report's reason names it: its first line, cut; the whole
// reply stands in the dialogue.
QString ReportedReply(const SubmissionResult& result);
// The lines that follow an attempt's dialogue in its log: why it was not accepted,
// with the reply's first line, and when it went out whole without an answer, the
// note that its fate is unknown. None for an accepted one.
QStringList ReasonLines(const SubmissionResult& result);

// What became of one entry of a run. The first five judge a submission; the last
// four stand for entries that were never submitted.
// The name the mail component is registered under; the send log names it first.
inline const QString kMailProgId = QStringLiteral("Mail.Message");

enum class DeliveryOutcome {
    Sent,     // the server took it
    Failed,   // no server's refusal of the recipient: no connection, no login, a fault
    Deferred, // the server refused for now: worth another try later
    Unknown,  // the message went out but its answer never came
    Refused,  // the server refused the recipient for good
    SkippedRepeat,
    SkippedNoAddress,
    SkippedUnsubscribed,   // on the unsubscribe list
    SkippedInvalidAddress, // an address that does not fit an envelope
    SkippedUndeliverable,  // on the list of addresses whose mail came back
};

// The German word of the delivery record for an outcome.
QString OutcomeText(DeliveryOutcome outcome);

struct DeliveryVerdict
{
    DeliveryOutcome outcome = DeliveryOutcome::Failed;
    // The server reply the outcome rests on, or the log's own reason line when no
    // server reply decided it. Never a client line, so never a login or password.
    QString decidingLine{};
};

// The send log of one attempt: its dialogue, each line as a report shows it, and its
// reason lines.
QString SendLogOf(const SubmissionResult& result);

// What the record says of one attempt: Sent when the server took it, Unknown when it
// went out whole without an answer, Refused when the server refused the recipient
// for good, Deferred for any refusal that is not for good, SkippedInvalidAddress
// when the recipient's address cannot be sent to, Failed for anything else.
// The deciding line is the server's reply, or the reason when no reply decided.
DeliveryVerdict VerdictOf(const SubmissionResult& result);
// The lines of the first block without its markers, as the report shows them.
QString CleanSendLog(QString log);
