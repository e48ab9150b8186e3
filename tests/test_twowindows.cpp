// The real program in two processes, started together on the same list against the
// same server: the second is refused and sends nothing, and every address gets
// exactly one message.

#include "smtpserver.h"
#include "testmain.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

class TestTwoWindows : public QObject
{
    Q_OBJECT
private slots:
    void secondProgramOnTheSameListIsRefused();
};

void TestTwoWindows::secondProgramOnTheSameListIsRefused()
{
    // Replies that take a moment keep the first mailing going while the second starts.
    TestSmtpServer server({.replyDelaySeconds = 0.005});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTemporaryDir folder;
    const QString addressFile = folder.filePath(QStringLiteral("kunden.txt"));
    constexpr int kAddresses = 60;
    {
        QFile file(addressFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < kAddresses; ++i)
            file.write(QByteArray("leser") + QByteArray::number(i) + "@example.org\r\n");
    }
    QProcess first;
    QProcess second;
    for (QProcess* program : {&first, &second}) {
        program->start(QStringLiteral(MAILING_DRIVER), {server.serverText(), addressFile, folder.path()});
        QVERIFY(program->waitForStarted());
    }
    for (QProcess* program : {&first, &second})
        QVERIFY(program->waitForFinished(120000));

    // One of them sent, the other was told that the list is taken.
    const bool firstSent = first.exitCode() == 0;
    QProcess& sender = firstSent ? first : second;
    QProcess& refused = firstSent ? second : first;
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(refused.exitCode(), 2);
    const QString told = QString::fromUtf8(refused.readAllStandardError());
    QVERIFY2(told.contains(QStringLiteral("MELDUNG An diese Adressliste läuft gerade ein Mailing")),
             qPrintable(told));
    QVERIFY2(!QString::fromUtf8(refused.readAllStandardOutput()).contains(QStringLiteral("FRAGE")),
             "the refused one asked nothing");

    QVERIFY(server.waitForMessages(kAddresses));
    QStringList recipients;
    for (const TestSmtpServer::Message& message : server.messages())
        recipients += message.recipients;
    QCOMPARE(recipients.size(), kAddresses);
    QCOMPARE(QSet<QString>(recipients.begin(), recipients.end()).size(), kAddresses);
}

QUORVEL_TEST_MAIN(TestTwoWindows)
#include "test_twowindows.moc"
