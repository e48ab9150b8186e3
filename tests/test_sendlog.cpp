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

QTEST_MAIN(TestSendLog)
#include "test_sendlog.moc"
