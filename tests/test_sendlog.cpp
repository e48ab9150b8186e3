// The send log of a delivery, the report box that tells the user, and what the
// record makes of a delivery's result.

#include "app/runboxes.h"
#include "desktoprecorder.h"
#include "mailing/mailcomponent.h"
#include "mailing/sendlog.h"
#include "testmain.h"

#include <QtTest>

class TestSendLog : public QObject
{
    Q_OBJECT
private slots:
    void cleanSendLog_data();
    void cleanSendLog();
    void builtLogKeepsEveryLine_data();
    void builtLogKeepsEveryLine();
    void reportDelivery_data();
    void reportDelivery();
    void verdictOf_data();
    void verdictOf();
    void sendLogOf_data();
    void sendLogOf();
};

void TestSendLog::cleanSendLog_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("cleaned");
    // clang-format off
    QTest::newRow("success marker removed, its line break stays") << "Mail.Message.execute()\r\n{\r\n250 OK\r\n0 of 1 servers failed\r\n}" << "250 OK\r\n";
    QTest::newRow("marker removed whatever its case") << "A.execute()\r\n{\r\nok 0 OF 1 Servers Failed now\r\n}" << "ok  now";
    QTest::newRow("only between the first and second execute line") << "A.execute()\r\n{\r\none\r\n}\r\nB.execute()\r\n{\r\ntwo\r\n}" << "one";
    QTest::newRow("blanks of the whole log trimmed, those of the lines kept") << "   A.execute()\r\n{\r\n  inner  \r\n}   " << "  inner  ";
    QTest::newRow("tabs and line breaks at the ends are not trimmed") << "A.execute()\r\n{\r\nx\r\n\t  " << "x\r\n\t";
    QTest::newRow("no execute marker") << "{\r\nx\r\n}" << "";
    QTest::newRow("execute marker in other case") << "A.EXECUTE()\r\n{\r\nx\r\n}" << "";
    QTest::newRow("execute without CR LF") << "A.execute()\n{\r\nx\r\n}" << "";
    QTest::newRow("no opening brace") << "A.execute()\r\nx\r\n}" << "";
    QTest::newRow("block without closing line shown to its end") << "A.execute()\r\n{\r\nline 1\r\nline 2" << "line 1\r\nline 2";
    QTest::newRow("closing brace needs CR LF before it") << "A.execute()\r\n{\r\nx}y\r\n}" << "x}y";
    // clang-format on
    QTest::newRow("empty") << ""
                           << "";
}

void TestSendLog::cleanSendLog()
{
    QFETCH(QString, log);
    QFETCH(QString, cleaned);
    QCOMPARE(CleanSendLog(log), cleaned);
}

// Lines of a server's replies that look like the log's own markers: the block ends
// with the line of the delivery's own result, and the report shows every line.
void TestSendLog::builtLogKeepsEveryLine_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("accepted");
    // clang-format off
    QTest::newRow("line ends in an opening brace") << QStringList{"220 mail.example.org {", "250 OK"} << false;
    QTest::newRow("lines of braces")               << QStringList{"{", "}", "{x", "}y"} << true;
    QTest::newRow("line ends like the header")     << QStringList{"Mail.Message.execute()", "250 OK"} << true;
    QTest::newRow("success marker in a reply")     << QStringList{"550 0 OF 1 servers failed"} << false;
    // clang-format on
}

void TestSendLog::builtLogKeepsEveryLine()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, accepted);
    const QString log = SendLogBlock(lines, accepted);
    QVERIFY(log.endsWith(accepted ? QStringLiteral("\r\n0 of 1 servers failed\r\n}")
                                  : QStringLiteral("\r\n1 of 1 servers failed\r\n}")));
    const QStringList shown = CleanSendLog(log).split(QStringLiteral("\r\n"));
    QCOMPARE(shown.size(), lines.size() + 1);
    QCOMPARE(shown.last(), accepted ? QString() : QStringLiteral("1 of 1 servers failed"));
}

// Whether the box says the message went out is the result's word, whatever the
// log's lines claim.
void TestSendLog::reportDelivery_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<MsgBoxStyle>("style");
    // clang-format off
    QTest::newRow("success") << "Mail.Message.execute()\r\n{\r\n250 OK\r\n0 of 1 servers failed\r\n}" << true << "a@example.org" << "Die Email an a@example.org konnte problemlos verschickt werden:\r\r250 OK\r\n" << MsgBoxStyle::Information;
    QTest::newRow("failure") << "Mail.Message.execute()\r\n{\r\n550 unknown\r\n1 of 1 servers failed\r\n}" << false << " B@Example.org" << "Die Email an  B@Example.org konnte nicht verschickt werden:\r\r550 unknown\r\n1 of 1 servers failed" << MsgBoxStyle::Critical;
    QTest::newRow("log without sections") << "nothing useful" << false << "c@example.org" << "Die Email an c@example.org konnte nicht verschickt werden:\r\r" << MsgBoxStyle::Critical;
    QTest::newRow("a reply that claims success") << "Mail.Message.execute()\r\n{\r\n550 0 OF 1 servers failed\r\n1 of 1 servers failed\r\n}" << false << "d@example.org" << "Die Email an d@example.org konnte nicht verschickt werden:\r\r550 \r\n1 of 1 servers failed" << MsgBoxStyle::Critical;
    QTest::newRow("accepted, whatever the log") << "" << true << "e@example.org" << "Die Email an e@example.org konnte problemlos verschickt werden:\r\r" << MsgBoxStyle::Information;
    // clang-format on
}

void TestSendLog::reportDelivery()
{
    QFETCH(QString, log);
    QFETCH(bool, accepted);
    QFETCH(QString, address);
    QFETCH(QString, text);
    QFETCH(MsgBoxStyle, style);
    DesktopRecorder desktop;
    const MailAttempt attempt{
        .log = log,
        .result = {.outcome = accepted ? SubmissionOutcome::Accepted : SubmissionOutcome::Refused}};
    bool closed = false;
    ReportDelivery(attempt, address, [&closed] { closed = true; });
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.boxes[0].text, text);
    QCOMPARE(desktop.boxes[0].style, style);
    QCOMPARE(desktop.boxes[0].title, QStringLiteral("Quorvel - Sendeprotokoll"));
    QCOMPARE(desktop.beeps, 0);
    QVERIFY(!closed); // the box stays open until the user closes it
    QTRY_VERIFY(closed);
}

namespace {

SubmissionResult Refusal(SmtpStage stage, int code, const QString& enhanced, const QString& text)
{
    return {.outcome = SubmissionOutcome::Refused,
            .stage = stage,
            .replyCode = code,
            .enhancedCode = enhanced,
            .replyText = text,
            .reason = QStringLiteral("Der Server hat die Nachricht nicht angenommen.")};
}

} // namespace

void TestSendLog::verdictOf_data()
{
    QTest::addColumn<SubmissionResult>("result");
    QTest::addColumn<DeliveryOutcome>("outcome");
    QTest::addColumn<QString>("deciding");
    const QString noConnection = QStringLiteral(
        "Keine Verbindung zum Server \u201E127.0.0.1:1\u201C möglich (abgelehnt oder nicht erreichbar).");
    const SubmissionResult accepted{.outcome = SubmissionOutcome::Accepted,
                                    .stage = SmtpStage::EndOfData,
                                    .replyCode = 250,
                                    .enhancedCode = "2.0.0",
                                    .replyText = "250 2.0.0 queued as 5",
                                    .finalDotSent = true};
    const SubmissionResult unknown{.outcome = SubmissionOutcome::Unknown,
                                   .stage = SmtpStage::EndOfData,
                                   .finalDotSent = true,
                                   .reason = "Zeitüberschreitung"};
    const SubmissionResult failed{.outcome = SubmissionOutcome::Failed, .reason = noConnection};
    const SubmissionResult cancelled{.outcome = SubmissionOutcome::Cancelled, .reason = "Abgebrochen: x"};
    const SubmissionResult invalid{.outcome = SubmissionOutcome::InvalidAddress,
                                   .stage = SmtpStage::Mail,
                                   .reason = "Die Empfängeradresse ist ungültig."};
    // clang-format off
    QTest::newRow("accepted") << accepted << DeliveryOutcome::Sent << "250 2.0.0 queued as 5";
    QTest::newRow("5xx at RCPT") << Refusal(SmtpStage::Rcpt, 550, "5.1.1", "550 5.1.1 <b@x>: unknown") << DeliveryOutcome::Refused << "550 5.1.1 <b@x>: unknown";
    QTest::newRow("4xx at RCPT") << Refusal(SmtpStage::Rcpt, 451, "4.7.1", "451 4.7.1 greylisted") << DeliveryOutcome::Deferred << "451 4.7.1 greylisted";
    QTest::newRow("500 is for good") << Refusal(SmtpStage::Rcpt, 500, "5.5.1", "500 5.5.1 unrecognized") << DeliveryOutcome::Refused << "500 5.5.1 unrecognized";
    QTest::newRow("a content filter after the final dot") << Refusal(SmtpStage::EndOfData, 554, "5.7.1", "554 5.7.1 rejected") << DeliveryOutcome::Refused << "554 5.7.1 rejected";
    QTest::newRow("the basic code decides over the enhanced one") << Refusal(SmtpStage::Rcpt, 550, "4.2.2", "550 4.2.2 full") << DeliveryOutcome::Refused << "550 4.2.2 full";
    QTest::newRow("a quota for the day: not sent, still open") << Refusal(SmtpStage::Mail, 550, "5.4.5", "550 5.4.5 Daily user sending quota exceeded.") << DeliveryOutcome::Deferred << "550 5.4.5 Daily user sending quota exceeded.";
    QTest::newRow("a login refused says nothing of the recipient") << Refusal(SmtpStage::Login, 535, "5.7.8", "535 5.7.8 invalid") << DeliveryOutcome::Failed << "535 5.7.8 invalid";
    QTest::newRow("421 is for now") << Refusal(SmtpStage::Greeting, 421, "4.7.0", "421 4.7.0 Try again later") << DeliveryOutcome::Deferred << "421 4.7.0 Try again later";
    QTest::newRow("no connection: the reason") << failed << DeliveryOutcome::Failed << noConnection;
    QTest::newRow("sent whole, no answer") << unknown << DeliveryOutcome::Unknown << kOutcomeUnknownNote;
    QTest::newRow("cancelled") << cancelled << DeliveryOutcome::Failed << "Abgebrochen: x";
    QTest::newRow("an address that fits no envelope: the reason") << invalid << DeliveryOutcome::SkippedInvalidAddress << "Die Empfängeradresse ist ungültig.";
    // clang-format on
}

void TestSendLog::verdictOf()
{
    QFETCH(SubmissionResult, result);
    QFETCH(DeliveryOutcome, outcome);
    QFETCH(QString, deciding);
    const DeliveryVerdict verdict = VerdictOf(result);
    QCOMPARE(verdict.outcome, outcome);
    QCOMPARE(verdict.decidingLine, deciding);
}

// The log a report shows: the dialogue, and for a failure its reason with the reply.
void TestSendLog::sendLogOf_data()
{
    QTest::addColumn<SubmissionResult>("result");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("failed");
    SubmissionResult refused = Refusal(SmtpStage::Rcpt, 550, "5.1.1", "550 5.1.1 unknown");
    refused.dialogue = QStringList{"RCPT TO:<b@x>", "550 5.1.1 unknown"};
    const SubmissionResult accepted{.outcome = SubmissionOutcome::Accepted, .dialogue = {"250 OK"}};
    const SubmissionResult unknown{
        .outcome = SubmissionOutcome::Unknown, .reason = "Zeit um.", .dialogue = {"(Nachricht: 9 Bytes)"}};
    const SubmissionResult cancelled{.outcome = SubmissionOutcome::Cancelled, .reason = "Abgebrochen: weg."};
    // clang-format off
    QTest::newRow("accepted") << accepted << "250 OK\r\n" << false;
    QTest::newRow("refused: reason and reply") << refused << "RCPT TO:<b@x>\r\n550 5.1.1 unknown\r\nFehler: Der Server hat die Nachricht nicht angenommen. (550 5.1.1 unknown)\r\n1 of 1 servers failed" << true;
    QTest::newRow("unknown: the note") << unknown << "(Nachricht: 9 Bytes)\r\nFehler: Zeit um.\r\n" + kOutcomeUnknownNote + "\r\n1 of 1 servers failed" << true;
    QTest::newRow("cancelled") << cancelled << "Abgebrochen: weg.\r\n1 of 1 servers failed" << true;
    // clang-format on
}

void TestSendLog::sendLogOf()
{
    QFETCH(SubmissionResult, result);
    QFETCH(QString, shown);
    QFETCH(bool, failed);
    const QString log = SendLogOf(result);
    QCOMPARE(CleanSendLog(log), shown);
    QVERIFY(log.endsWith(failed ? QStringLiteral("\r\n1 of 1 servers failed\r\n}")
                                : QStringLiteral("\r\n0 of 1 servers failed\r\n}")));
}

QUORVEL_TEST_MAIN(TestSendLog)
#include "test_sendlog.moc"
