#pragma once
// What became of one message handed to a session: the facts a run records and
// judges, and the dialogue that a report shows.

#include <QString>
#include <QStringList>

#include <optional>

// Where a submission ended: the stage whose reply (or failure) decided it.
enum class SmtpStage {
    Connect,  // name lookup and connection
    Greeting, // the server's greeting and EHLO
    Tls,      // STARTTLS or the TLS handshake
    Login,    // AUTH
    Mail,     // MAIL FROM, and the checks made before it
    Rcpt,     // RCPT TO
    Data,     // DATA and the message data
    EndOfData // the reply to the final dot
};

enum class SubmissionOutcome {
    Accepted,  // the server took the message
    Refused,   // a reply of the server refused it
    Failed,    // no reply decided: no connection, TLS, a time limit, a check of the program's own
    Unknown,   // all of it went out, the final dot too, and no answer came: it may have arrived
    Cancelled, // ended from outside: the program is ending
    // The recipient's address does not fit an envelope: nothing was sent, and
    // nothing ever will be to it as it is written.
    InvalidAddress,
};

// How many characters of a server's line a report shows: a longer line is cut, and
// "…" says so. A server that sends lines of thousands of characters cannot make the
// report, or the box that shows it, grow with them.
inline constexpr qsizetype kReportLineLength = 200;
// line as a report shows it.
inline QString ReportLine(const QString& line)
{
    if (line.size() <= kReportLineLength)
        return line;
    return line.left(kReportLineLength - 1) + QChar(0x2026);
}

// The reason of a submission that the program's end cut short.
inline const QString kCancelledReason =
    QStringLiteral("Abgebrochen: Das Programm wird beendet, der Versand wurde nicht abgeschlossen.");

struct SubmissionResult
{
    SubmissionOutcome outcome = SubmissionOutcome::Failed;
    SmtpStage stage = SmtpStage::Connect;
    int replyCode = 0;        // of the deciding reply; 0 without one
    QString enhancedCode{};   // "5.1.1" when the deciding reply has one
    QString replyText{};      // the deciding reply on one line, code included
    QString replyFirstLine{}; // its first line as the server sent it, for a report's reason
    bool finalDotSent = false;
    // The server refused the access token of a login with one (XOAUTH2, OAUTHBEARER).
    bool tokenRefused = false;
    // A login with a password found the server offering logins with an access token
    // only: the provider has turned passwords off.
    bool tokenLoginsOnly = false;
    QString reason{}; // in German, why it was not accepted; empty when it was
    // How many messages the connection that carried (or refused) this one had carried
    // before it; and, when the server ended a kept connection at MAIL FROM ("421") and
    // the message went over a new one, how many that connection had carried.
    int servedBefore = 0;
    std::optional<int> endedAfter{};
    // Commands and replies as they went over the wire, secrets masked; of a long
    // dialogue the first and the last lines (DialogueLog).
    QStringList dialogue{};

    bool Accepted() const { return outcome == SubmissionOutcome::Accepted; }
};
