#include "app/form1.h"
#include "app/statusbar.h"
#include "desktoprecorder.h"
#include "mailing/deliveryrecord.h"
#include "recordfiles.h"
#include "settings/settingsstore.h"
#include "smtpserver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The whole road: the window, its buttons, the run and the real mail component,
// against a real SMTP server on 127.0.0.1.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void testThenMailing();
    void endeDuringSubmissionEndsTheProgram();

private:
    QTemporaryDir m_folder;
    SettingsFolderOverride m_settings{m_folder.path()};
    RecordFallbackFolderOverride m_recordFallback{m_folder.filePath(QStringLiteral("Quorvel-Versand"))};
};

void TestEndToEnd::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_folder.isValid());
}

void TestEndToEnd::testThenMailing()
{
    TestSmtpServer server({.rejectRecipients = {QStringLiteral("c@example.org")},
                           .deferRecipients = {QStringLiteral("g@example.org")}});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));

    const QString addressFile = m_folder.filePath(QStringLiteral("adressen.txt"));
    {
        QFile file(addressFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A repeat in other letters, a line without "@", a rejected address, an empty
        // line, an address the server turns away for now.
        file.write("a@example.com\r\nB@example.com\r\nkein-at\r\nA@EXAMPLE.COM\r\nc@example.org\r\n\r\n"
                   "d@example.net\r\ng@example.org\r\n");
    }

    Form1 form;
    form.Load();
    form.SetNlPropText(0, QStringLiteral("Müller & Söhne"));
    form.SetNlPropText(1, QStringLiteral("absender@example.com"));
    form.SetNlPropText(2, QStringLiteral("Grüße zum Fest"));
    form.SetNlPropText(3, QStringLiteral("Hallo,\r\nschöne Feiertage!"));
    form.SetNlPropText(4, addressFile);
    form.SetNlPropText(5, QString());
    form.SrvPropTB[0]->setText(server.serverText());
    form.SrvPropTB[1]->clear();
    form.SrvPropTB[2]->clear();
    form.DurchsatzList->setCurrentIndex(0);
    form.IgnoreErrCHK->setChecked(false);

    DesktopRecorder recorder;
    form.Command1[5]->click(); // &Test
    QTRY_COMPARE_WITH_TIMEOUT(form.Status->PanelText(1), QStringLiteral("Fertig."), 20000);
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].title, QStringLiteral("Quorvel - Sendeprotokoll"));
    QCOMPARE(recorder.boxes[0].style, MsgBoxStyle::Information);
    QVERIFY2(recorder.boxes[0].text.startsWith(QStringLiteral(
                 "Die Email an absender@example.com konnte problemlos verschickt werden:\r\r")),
             qPrintable(recorder.boxes[0].text));
    QCOMPARE(recorder.beeps, 0);
    QVERIFY(server.waitForMessages(1));
    QCOMPARE(server.messages().at(0).recipients, QStringList{QStringLiteral("absender@example.com")});

    recorder.boxes.clear();
    recorder.answers = {MsgBoxResult::Yes};
    form.Command1[1]->click(); // &Mailing starten
    QTRY_VERIFY_WITH_TIMEOUT(form.Status->PanelText(1).startsWith(QStringLiteral("Fertig.")), 30000);
    QCOMPARE(form.Status->PanelText(1),
             QStringLiteral("Fertig. Versandprotokoll: ") + QFileInfo(form.Run.RecordPath()).fileName());
    QCOMPARE(recorder.beeps, 1);
    QVERIFY(form.Frame3->isEnabled());
    QVERIFY(!form.Timer1.isActive());

    // The record, as a spreadsheet reads it: each outcome with the server's own reply.
    const PythonRecord record = ReadRecordWithPython(form.Run.RecordPath());
    QVERIFY(record.read && record.byteOrderMark && record.crLfLines);
    const QList<QStringList> expected{
        {"a@example.com", "gesendet", "250 2.0.0 OK: queued as 2"},
        {"B@example.com", "gesendet", "250 2.0.0 OK: queued as 3"},
        {"kein-at", "übersprungen: keine Adresse", ""},
        {"A@EXAMPLE.COM", "übersprungen: doppelt", ""},
        {"c@example.org", "fehlgeschlagen",
         "550 5.1.1 <c@example.org>: Recipient address rejected: User unknown"},
        {"", "übersprungen: keine Adresse", ""},
        {"d@example.net", "gesendet", "250 2.0.0 OK: queued as 4"},
        {"g@example.org", "vorübergehend abgelehnt",
         "451 4.7.1 <g@example.org>: Greylisted; try again later"},
    };
    QCOMPARE(record.Entries(), expected);

    // The confirmation, then only the failed deliveries are reported.
    QCOMPARE(recorder.boxes.size(), 3);
    QCOMPARE(recorder.boxes[1].title, QStringLiteral("Quorvel - Sendeprotokoll"));
    QCOMPARE(recorder.boxes[1].style, MsgBoxStyle::Critical);
    QVERIFY(recorder.boxes[1].text.startsWith(
        QStringLiteral("Die Email an c@example.org konnte nicht verschickt werden:\r\r")));
    QVERIFY2(recorder.boxes[1].text.contains(QStringLiteral("550")), qPrintable(recorder.boxes[1].text));

    QVERIFY(server.waitForMessages(4));
    const QList<TestSmtpServer::Message> messages = server.messages();
    QStringList recipients;
    for (const auto& message : messages)
        recipients += message.recipients;
    QCOMPARE(recipients,
             (QStringList{"absender@example.com", "a@example.com", "B@example.com", "d@example.net"}));

    const QJsonObject mail = ParseMailWithPython(messages.at(1).emlPath);
    QCOMPARE(mail.value("from_name").toString(), QStringLiteral("Müller & Söhne"));
    QCOMPARE(mail.value("from_address").toString(), QStringLiteral("absender@example.com"));
    QCOMPARE(mail.value("subject").toString(), QStringLiteral("Grüße zum Fest"));
    // The parser gives line breaks as \n; on the wire they were CR LF.
    QCOMPARE(mail.value("body").toString(), QStringLiteral("Hallo,\nschöne Feiertage!"));
    QVERIFY(!messages.at(1).raw().contains("\n\n") && !messages.at(1).raw().contains("\r\r"));
}

// Run as the program runs, inside the application's own event loop: "&Ende" while
// a server keeps a submission waiting must end the loop at once.
void TestEndToEnd::endeDuringSubmissionEndsTheProgram()
{
    TestSmtpServer server({.mute = true});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Form1 form;
    form.Load();
    form.SetNlPropText(1, QStringLiteral("absender@example.com"));
    form.SrvPropTB[0]->setText(server.serverText());
    form.SrvPropTB[1]->clear();
    form.SrvPropTB[2]->clear();
    DesktopRecorder recorder;

    QElapsedTimer sinceEnde;
    QTimer::singleShot(0, &form, [&] { form.Command1[5]->click(); });
    QTimer::singleShot(1500, &form, [&] {
        QVERIFY(form.Run.IsRunning());
        sinceEnde.start();
        form.Command1[0]->click();
    });
    // Should the program not end, this ends the loop after the connection limit.
    QTimer::singleShot(40000, [] { QCoreApplication::exit(1); });
    const int result = QCoreApplication::exec();
    QCOMPARE(result, 0);
    QVERIFY(sinceEnde.isValid());
    qInfo("ended %lld ms after the click on Ende", sinceEnde.elapsed());
    QVERIFY2(sinceEnde.elapsed() < 3000, qPrintable(QString::number(sinceEnde.elapsed())));
    QVERIFY(!form.isVisible());
    // No report about the cancelled message, and no "Fertig.".
    QVERIFY(recorder.boxes.isEmpty());
    QVERIFY(form.Status->PanelText(1) != QStringLiteral("Fertig."));
}

QTEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
