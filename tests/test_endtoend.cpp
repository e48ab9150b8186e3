#include "app/form1.h"
#include "app/statusbar.h"
#include "desktoprecorder.h"
#include "lists/addresskey.h"
#include "mailing/deliveryrecord.h"
#include "mainwindowparts.h"
#include "recordfiles.h"
#include "settings/settingsstore.h"
#include "smtp/mailingmark.h"
#include "smtpserver.h"
#include "testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The link that lets the reader of the message to recipient unsubscribe by mail; its
// subject names the list and proves the recipient, so that the answer can be trusted.
QString UnsubscribeLink(const QString& sender, const QString& addressFile, const QString& recipient)
{
    const QByteArray tag = ListTag(addressFile);
    const MailingMark mark{.tag = tag, .proof = RecipientProof(tag, AddressKey(recipient).toUtf8())};
    return QStringLiteral("<mailto:%1?subject=Abmelden%20%2>")
        .arg(sender, QString::fromLatin1(MarkText(mark)));
}

} // namespace

// The whole road: the window, its buttons, the run and the real mail component,
// against a real SMTP server on 127.0.0.1.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void testThenMailing();
    void csvListAndUnsubscribeList();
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
    SetNlPropText(form, NlProp::SenderName, QStringLiteral("Müller & Söhne"));
    SetNlPropText(form, NlProp::SenderAddress, QStringLiteral("absender@example.com"));
    SetNlPropText(form, NlProp::Subject, QStringLiteral("Grüße zum Fest"));
    SetNlPropText(form, NlProp::MessageText, QStringLiteral("Hallo,\nschöne Feiertage!"));
    SetNlPropText(form, NlProp::AddressFile, addressFile);
    SetNlPropText(form, NlProp::Attachment, QString());
    SrvPropTB(form, SrvProp::Server)->setText(server.serverText());
    SrvPropTB(form, SrvProp::Login)->clear();
    SrvPropTB(form, SrvProp::Password)->clear();
    DurchsatzList(form)->setCurrentIndex(0);
    IgnoreErrCHK(form)->setChecked(false);

    DesktopRecorder recorder;
    Command1(form, Command1Button::Test)->click();
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(form), QStringLiteral("Fertig."), 20000);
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
    Command1(form, Command1Button::StartMailing)->click();
    QTRY_VERIFY_WITH_TIMEOUT(StatusText(form).startsWith(QStringLiteral("Fertig")), 30000);
    // The record lies next to the address file, and the status names it.
    const QStringList records = RecordFiles(m_folder.path());
    QCOMPARE(records.size(), 1);
    QCOMPARE(StatusText(form), QStringLiteral("Fertig: 3 gesendet, 1 abgelehnt, 1 vorübergehend abgelehnt, "
                                              "3 übersprungen. Versandprotokoll: ") +
                                   records.first() + MailboxNotReadWithoutLogin());
    QCOMPARE(recorder.beeps, 1);
    QVERIFY(Frame(form, 3)->isEnabled());
    QVERIFY(!Timer1(form)->isActive());

    // The record, as a spreadsheet reads it: each outcome with the server's own reply.
    const PythonRecord record = ReadRecordWithPython(m_folder.filePath(records.first()));
    QVERIFY(record.read && record.byteOrderMark && record.crLfLines);
    const QList<QStringList> expected{
        {"a@example.com", "gesendet", "250 2.0.0 OK: queued as 2"},
        {"B@example.com", "gesendet", "250 2.0.0 OK: queued as 3"},
        {"kein-at", "übersprungen: keine Adresse", ""},
        {"A@EXAMPLE.COM", "übersprungen: doppelt", ""},
        {"c@example.org", "abgelehnt", "550 5.1.1 <c@example.org>: Recipient address rejected: User unknown"},
        {"", "übersprungen: keine Adresse", ""},
        {"d@example.net", "gesendet", "250 2.0.0 OK: queued as 4"},
        {"g@example.org", "vorübergehend abgelehnt",
         "450 4.2.0 <g@example.org>: Recipient address rejected: Greylisted"},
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
    // A plain list names no one: To: holds the address alone. Only the mailing's
    // messages offer unsubscribing, not the test's.
    const QJsonObject to = mail.value("to").toArray().at(0).toObject();
    QCOMPARE(to.value("name").toString(), QString());
    QCOMPARE(mail.value("list_unsubscribe").toString(),
             UnsubscribeLink(QStringLiteral("absender@example.com"), addressFile,
                             QStringLiteral("a@example.com")));
    QVERIFY(ParseMailWithPython(messages.at(0).emlPath).value("list_unsubscribe").isNull());
}

// A list as Excel saves it and an unsubscribe list beside it: each message greets its
// reader and names them in To:, everyone can unsubscribe by mail, and whoever did
// gets nothing.
void TestEndToEnd::csvListAndUnsubscribeList()
{
    TestSmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QTemporaryDir folder;
    const QString addressFile = folder.filePath(QStringLiteral("kunden.csv"));
    for (const auto& [path, bytes] :
         {std::pair{addressFile, QByteArray("Anrede;Vorname;Nachname;E-Mail\r\n"
                                            "Frau;J\xF6rdis;M\xFCller;joerdis@example.org\r\n"
                                            "Herr;Bernd;Abmelder;bernd@example.org\r\n"
                                            "Herr;Cem;Yilmaz;cem@example.net\r\n")},
          std::pair{folder.filePath(QStringLiteral("kunden-abmeldungen.txt")),
                    QByteArray("Bernd Abmelder <BERND@example.org>\r\n")}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Form1 form;
    form.Load();
    SetNlPropText(form, NlProp::SenderName, QStringLiteral("Müller & Söhne"));
    SetNlPropText(form, NlProp::SenderAddress, QStringLiteral("news+info@example.com"));
    SetNlPropText(form, NlProp::Subject, QStringLiteral("Grüße für {Vorname}"));
    SetNlPropText(form, NlProp::MessageText,
                  QStringLiteral("Hallo {Anrede} {Nachname},\nschöne Feiertage!\n\n"
                                 "Keine Post mehr? Antworten Sie mit „Abmelden“."));
    SetNlPropText(form, NlProp::AddressFile, addressFile);
    SetNlPropText(form, NlProp::Attachment, QString());
    SrvPropTB(form, SrvProp::Server)->setText(server.serverText());
    SrvPropTB(form, SrvProp::Login)->clear();
    SrvPropTB(form, SrvProp::Password)->clear();
    DurchsatzList(form)->setCurrentIndex(0);

    DesktopRecorder recorder;
    recorder.answers = {MsgBoxResult::Yes};
    Command1(form, Command1Button::StartMailing)->click();
    QTRY_VERIFY_WITH_TIMEOUT(StatusText(form).startsWith(QStringLiteral("Fertig")), 30000);
    const QStringList records = RecordFiles(folder.path());
    QCOMPARE(records.size(), 1);
    QCOMPARE(StatusText(form), QStringLiteral("Fertig: 2 gesendet, 1 abgemeldet. Versandprotokoll: ") +
                                   records.first() + MailboxNotReadWithoutLogin());
    QCOMPARE(recorder.boxes.size(), 1); // the confirmation

    QVERIFY(server.waitForMessages(2));
    const QList<TestSmtpServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 2);
    const QList<std::pair<QString, QString>> readers{{"joerdis@example.org", "Jördis Müller"},
                                                     {"cem@example.net", "Cem Yilmaz"}};
    const QStringList greetings{"Hallo Frau Müller,", "Hallo Herr Yilmaz,"};
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QCOMPARE(messages[i].recipients, QStringList{readers[i].first});
        const QJsonObject mail = ParseMailWithPython(messages[i].emlPath);
        const QJsonObject to = mail["to"].toArray().at(0).toObject();
        QCOMPARE(to["name"].toString(), readers[i].second);
        QCOMPARE(to["address"].toString(), readers[i].first);
        QCOMPARE(mail["subject"].toString(),
                 QStringLiteral("Grüße für ") + readers[i].second.section(u' ', 0, 0));
        QVERIFY2(mail["body"].toString().startsWith(greetings[i] + QStringLiteral("\nschöne Feiertage!")),
                 qPrintable(mail["body"].toString()));
        const QString link =
            UnsubscribeLink(QStringLiteral("news+info@example.com"), addressFile, readers[i].first);
        QCOMPARE(mail["list_unsubscribe"].toString(), link);
        QVERIFY(messages[i].raw().contains("\r\nList-Unsubscribe: " + link.toLatin1() + "\r\n"));
        QCOMPARE(mail["defects"].toArray().size(), 0);
    }

    const PythonRecord record = ReadRecordWithPython(folder.filePath(records.first()));
    QCOMPARE(record.Entries().size(), 3);
    QCOMPARE(record.Entries().at(1).mid(0, 2),
             (QStringList{"bernd@example.org", "übersprungen: abgemeldet"}));
}

// Run as the program runs, inside the application's own event loop: "&Ende" while
// a server keeps a submission waiting must end the loop at once.
void TestEndToEnd::endeDuringSubmissionEndsTheProgram()
{
    TestSmtpServer server({.mute = true});
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    Form1 form;
    form.Load();
    SetNlPropText(form, NlProp::SenderAddress, QStringLiteral("absender@example.com"));
    SrvPropTB(form, SrvProp::Server)->setText(server.serverText());
    SrvPropTB(form, SrvProp::Login)->clear();
    SrvPropTB(form, SrvProp::Password)->clear();
    DesktopRecorder recorder;

    QElapsedTimer sinceEnde;
    QTimer::singleShot(0, &form, [&] { Command1(form, Command1Button::Test)->click(); });
    QTimer::singleShot(1500, &form, [&] {
        QVERIFY(RunIsOn(form));
        sinceEnde.start();
        Command1(form, Command1Button::Quit)->click();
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
    QVERIFY(StatusText(form) != QStringLiteral("Fertig."));
}

QUORVEL_TEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
