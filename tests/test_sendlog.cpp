// Judging a delivery from the component's log and the report box that tells the user.

#include "desktoprecorder.h"
#include "mailing/mailcomponent.h"
#include "mailing/sendlog.h"

#include <QtTest>

class TestSendLog : public QObject
{
    Q_OBJECT
private slots:
    void deliveryFailed_data();
    void deliveryFailed();
    void cleanSendLog_data();
    void cleanSendLog();
    void builtLogKeepsEveryLine_data();
    void builtLogKeepsEveryLine();
    void reportDelivery_data();
    void reportDelivery();
    void judgeDelivery_data();
    void judgeDelivery();
};

void TestSendLog::deliveryFailed_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("failed");
    // clang-format off
    QTest::newRow("success") << "Mail.Message.execute()\r\n{\r\n250 OK\r\n0 of 1 servers failed\r\n}" << false;
    QTest::newRow("capitals") << "X.execute()\r\n{\r\n0 OF 1 SERVERS FAILED\r\n}" << false;
    QTest::newRow("marker anywhere") << "0 of 1 servers failed" << false;
    QTest::newRow("failure") << "X.execute()\r\n{\r\n550 no\r\n1 of 1 servers failed\r\n}" << true;
    QTest::newRow("empty log") << "" << true;
    QTest::newRow("marker broken by a line break") << "0 of 1\r\nservers failed" << true;
    // clang-format on
}

void TestSendLog::deliveryFailed()
{
    QFETCH(QString, log);
    QFETCH(bool, failed);
    QCOMPARE(DeliveryFailed(log), failed);
}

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

// Lines of a server's replies that look like the log's own markers: the judgement
// follows the delivery alone, and the report shows every line.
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
    QCOMPARE(DeliveryFailed(log), !accepted);
    const QStringList shown = CleanSendLog(log).split(QStringLiteral("\r\n"));
    QCOMPARE(shown.size(), lines.size() + 1);
    QCOMPARE(shown.last(), accepted ? QString() : QStringLiteral("1 of 1 servers failed"));
}

void TestSendLog::reportDelivery_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    // clang-format off
    QTest::newRow("success") << "Mail.Message.execute()\r\n{\r\n250 OK\r\n0 of 1 servers failed\r\n}" << "a@example.org" << "Die Email an a@example.org konnte problemlos verschickt werden:\r\r250 OK\r\n" << MsgBoxStyle::Information;
    QTest::newRow("failure") << "Mail.Message.execute()\r\n{\r\n550 unknown\r\n1 of 1 servers failed\r\n}" << " B@Example.org" << "Die Email an  B@Example.org konnte nicht verschickt werden:\r\r550 unknown\r\n1 of 1 servers failed" << MsgBoxStyle::Critical;
    QTest::newRow("log without sections") << "nothing useful" << "c@example.org" << "Die Email an c@example.org konnte nicht verschickt werden:\r\r" << MsgBoxStyle::Critical;
    // clang-format on
}

void TestSendLog::reportDelivery()
{
    QFETCH(QString, log);
    QFETCH(QString, address);
    QFETCH(QString, text);
    QFETCH(int, style);
    DesktopRecorder desktop;
    ReportDelivery(log, address);
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.boxes[0].text, text);
    QCOMPARE(desktop.boxes[0].style, style);
    QCOMPARE(desktop.boxes[0].title, QStringLiteral("Quorvel - Sendeprotokoll"));
    QCOMPARE(desktop.beeps, 0);
}

void TestSendLog::judgeDelivery_data()
{
    QTest::addColumn<QStringList>("lines"); // of the log's block
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<DeliveryOutcome>("outcome");
    QTest::addColumn<QString>("deciding");
    const QStringList dialogue{"220 mail.example.org ESMTP",
                               "EHLO client",
                               "250-mail.example.org",
                               "250 AUTH PLAIN",
                               "AUTH PLAIN ****",
                               "235 2.7.0 ok",
                               "MAIL FROM:<a@x>",
                               "250 2.1.0 ok",
                               "RCPT TO:<b@x>"};
    const QStringList data{"250 2.1.5 ok", "DATA", "354 go ahead", "(Nachricht: 812 Bytes)"};
    const QString noConnection =
        QStringLiteral("Fehler: Keine Verbindung zum Server \u201E127.0.0.1:1\u201C möglich (abgelehnt oder "
                       "nicht erreichbar). (Couldn't connect)");
    const QString timeout =
        QStringLiteral("Fehler: Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet. (Timeout)");
    // clang-format off
    QTest::newRow("sent, then QUIT") << dialogue + data + QStringList{"250 2.0.0 queued as 5", "QUIT", "221 Bye"} << true << DeliveryOutcome::Sent << "250 2.0.0 queued as 5";
    QTest::newRow("sent in a session kept open") << dialogue + data + QStringList{"250 2.0.0 queued as 6"} << true << DeliveryOutcome::Sent << "250 2.0.0 queued as 6";
    QTest::newRow("5xx at RCPT") << dialogue + QStringList{"550 5.1.1 <b@x>: unknown", "QUIT", "221 Bye", "Fehler: Der Server hat die Nachricht nicht angenommen. (RCPT failed: 550)"} << false << DeliveryOutcome::Failed << "550 5.1.1 <b@x>: unknown";
    QTest::newRow("4xx at RCPT") << dialogue + QStringList{"451 4.7.1 greylisted; try later", "QUIT", "221 Bye", "Fehler: x"} << false << DeliveryOutcome::Deferred << "451 4.7.1 greylisted; try later";
    QTest::newRow("4xx after the data") << dialogue + data + QStringList{"452 4.3.1 out of storage", "Fehler: x"} << false << DeliveryOutcome::Deferred << "452 4.3.1 out of storage";
    QTest::newRow("multi-line reply: its last line") << dialogue + QStringList{"550-5.7.1 first part", "550 5.7.1 second part", "Fehler: x"} << false << DeliveryOutcome::Failed << "550 5.7.1 second part";
    QTest::newRow("the last refusal decides: 5xx after 4xx") << QStringList{"421 busy", "554 5.7.1 rejected", "Fehler: x"} << false << DeliveryOutcome::Failed << "554 5.7.1 rejected";
    QTest::newRow("the last refusal decides: 4xx after 5xx") << QStringList{"554 rejected", "421 4.3.2 closing", "Fehler: x"} << false << DeliveryOutcome::Deferred << "421 4.3.2 closing";
    QTest::newRow("login refused") << QStringList{"EHLO client", "250 AUTH LOGIN", "AUTH LOGIN", "334 VXNlcm5hbWU6", "AUTH LOGIN ****", "334 UGFzc3dvcmQ6", "AUTH LOGIN ****", "535 5.7.8 invalid", "Fehler: Der Server hat die Anmeldung abgelehnt. (Login denied)"} << false << DeliveryOutcome::Failed << "535 5.7.8 invalid";
    QTest::newRow("no connection: the reason line") << QStringList{"Verbindung zu smtp://127.0.0.1:1", noConnection} << false << DeliveryOutcome::Failed << noConnection;
    QTest::newRow("timeout before the data: the reason line") << dialogue + QStringList{timeout} << false << DeliveryOutcome::Failed << timeout;
    QTest::newRow("challenges decide nothing") << QStringList{"AUTH LOGIN", "334 VXNlcm5hbWU6", "AUTH LOGIN ****", timeout} << false << DeliveryOutcome::Failed << timeout;
    QTest::newRow("refused by the component itself") << QStringList{"Die Empfängeradresse \u201Eb@\u201C ist leer oder enthält unzulässige Zeichen."} << false << DeliveryOutcome::Failed << "Die Empfängeradresse \u201Eb@\u201C ist leer oder enthält unzulässige Zeichen.";
    QTest::newRow("data out, answer never came") << dialogue + data + QStringList{timeout, kOutcomeUnknownNote} << false << DeliveryOutcome::Unknown << kOutcomeUnknownNote;
    QTest::newRow("reply code in the middle of a line is no reply") << QStringList{"Fehler: 550 im Text"} << false << DeliveryOutcome::Failed << "Fehler: 550 im Text";
    QTest::newRow("a line feed of a component's own parts its line") << QStringList{"550 refused\nmore text", "Fehler: x"} << false << DeliveryOutcome::Failed << "550 refused";
    // clang-format on
}

void TestSendLog::judgeDelivery()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, accepted);
    QFETCH(DeliveryOutcome, outcome);
    QFETCH(QString, deciding);
    const DeliveryVerdict verdict = JudgeDelivery(SendLogBlock(lines, accepted));
    QCOMPARE(verdict.outcome, outcome);
    QCOMPARE(verdict.decidingLine, deciding);
    // An empty log, as a component may leave it, is a failure that says so.
    QCOMPARE(JudgeDelivery(QString()).outcome, DeliveryOutcome::Failed);
    QVERIFY(!JudgeDelivery(QString()).decidingLine.isEmpty());
}

QTEST_MAIN(TestSendLog)
#include "test_sendlog.moc"
