// What a provider's refusal means for a run, by stage, code, enhanced code and text,
// with replies as real providers send them. The pace a run keeps after one is
// test_pacing's. A refusal of the sender's domain as unauthenticated is explained in
// the report and in the run's last word.

#include "app/runboxes.h"
#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/refusal.h"
#include "mailing/runtexts.h"
#include "recordingmail.h"
#include "scratchuserstore.h"
#include "testmain.h"

#include <QtTest>

class TestRefusal : public QObject
{
    Q_OBJECT
private slots:
    void classes_data();
    void classes();
    void withoutARefusal();
    void unauthenticatedDomain_data();
    void unauthenticatedDomain();
    void runSaysItOnceAtTheEnd_data();
    void runSaysItOnceAtTheEnd();

private:
    ScratchUserStore m_store;
};

void TestRefusal::classes_data()
{
    QTest::addColumn<SmtpStage>("stage");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<RefusalClass>("meaning");
    const auto sender = RefusalClass::SenderForNow;
    const auto today = RefusalClass::NotToday;
    const auto forNow = RefusalClass::RecipientForNow;
    const auto forGood = RefusalClass::RecipientForGood;
    // clang-format off
    QTest::newRow("Gmail: try again later, at the greeting") << SmtpStage::Greeting << "421 4.7.0 Try again later, closing connection." << sender;
    QTest::newRow("421 after the data") << SmtpStage::EndOfData << "421 4.4.2 Connection dropped due to timeout" << sender;
    QTest::newRow("Gmail: too many login attempts") << SmtpStage::Login << "454 4.7.0 Too many login attempts, please try again later." << sender;
    QTest::newRow("Microsoft: password transition") << SmtpStage::Login << "432 4.7.12 A password transition is needed" << sender;
    QTest::newRow("Postfix: too much mail, at MAIL FROM") << SmtpStage::Mail << "450 4.7.1 Error: too much mail from 127.0.0.1" << sender;
    QTest::newRow("IONOS: send limit, at MAIL FROM") << SmtpStage::Mail << "450 Mail send limit exceeded" << sender;
    QTest::newRow("IONOS: send limit, at RCPT TO, no enhanced code") << SmtpStage::Rcpt << "450 Mail send limit exceeded" << sender;
    QTest::newRow("Strato: transmit rate, at RCPT TO") << SmtpStage::Rcpt << "450 4.7.0 Transmit rate limit exceeded, try again later" << sender;
    QTest::newRow("Microsoft 365: submission rate") << SmtpStage::EndOfData << "452 4.4.2 Message submission rate for this client has exceeded the configured limit" << sender;
    QTest::newRow("too many messages in this session") << SmtpStage::Rcpt << "452 4.4.5 Too many messages in this session" << sender;
    QTest::newRow("4xx at MAIL FROM without text") << SmtpStage::Mail << "451" << sender;
    QTest::newRow("Gmail: daily quota at MAIL FROM") << SmtpStage::Mail << "550 5.4.5 Daily user sending quota exceeded." << today;
    QTest::newRow("Gmail: daily quota after the data") << SmtpStage::EndOfData << "550 5.4.5 Daily user sending quota exceeded." << today;
    QTest::newRow("Microsoft: submission quota") << SmtpStage::EndOfData << "554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException; Failed to process message" << today;
    QTest::newRow("a quota text of another provider") << SmtpStage::EndOfData << "550 5.7.1 Daily sending quota exceeded for this account" << today;
    QTest::newRow("500 at MAIL FROM: no more today") << SmtpStage::Mail << "500 5.5.1 Command unrecognized" << today;
    QTest::newRow("Postfix: unknown user") << SmtpStage::Rcpt << "550 5.1.1 <anna@example.org>: Recipient address rejected: User unknown in virtual mailbox table" << forGood;
    QTest::newRow("content filter after the data") << SmtpStage::EndOfData << "554 5.7.1 Message rejected by content filter" << forGood;
    QTest::newRow("the recipient's mailbox quota is the recipient's") << SmtpStage::EndOfData << "552 5.2.2 Quota exceeded (mailbox for user is full)" << forGood;
    QTest::newRow("mailbox full, for now") << SmtpStage::Rcpt << "452 4.2.2 Mailbox full" << forNow;
    QTest::newRow("postgrey: greylisted") << SmtpStage::Rcpt << "450 4.2.0 <anna@example.org>: Recipient address rejected: Greylisted" << forNow;
    QTest::newRow("4xx at RCPT TO without text") << SmtpStage::Rcpt << "450" << forNow;
    QTest::newRow("4xx after the data, not of the sender") << SmtpStage::EndOfData << "451 4.3.0 Error: queue file write error" << forNow;
    QTest::newRow("a 5xx code with a 4.7 enhanced code is for good") << SmtpStage::Rcpt << "550 4.7.1 rate limit" << forGood;
    QTest::newRow("a 4xx code with a 5.x enhanced code is for now") << SmtpStage::Rcpt << "451 5.1.1 unknown" << forNow;
    QTest::newRow("no service at the greeting: no refusal the run knows") << SmtpStage::Greeting << "554 5.7.1 No SMTP service here" << RefusalClass::None;
    QTest::newRow("login refused: no refusal the run knows") << SmtpStage::Login << "535 5.7.8 Authentication credentials invalid" << RefusalClass::None;
    // clang-format on
}

void TestRefusal::classes()
{
    QFETCH(SmtpStage, stage);
    QFETCH(QString, reply);
    QFETCH(RefusalClass, meaning);
    QCOMPARE(ClassifyRefusal(RecordingMail::Refused(stage, reply)), meaning);
}

void TestRefusal::withoutARefusal()
{
    QCOMPARE(ClassifyRefusal(RecordingMail::Accepted()), RefusalClass::None);
    QCOMPARE(ClassifyRefusal(RecordingMail::FateUnknown()), RefusalClass::None);
    // A connection that failed: the server said nothing, whatever the reason's words.
    QCOMPARE(ClassifyRefusal({.stage = SmtpStage::Connect, .reason = "421 rate limit quota"}),
             RefusalClass::None);
}

void TestRefusal::unauthenticatedDomain_data()
{
    QTest::addColumn<SmtpStage>("stage");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("domain"); // the report explains the refusal as one of the sender's domain
    // clang-format off
    QTest::newRow("Gmail: the domain's DMARC policy") << SmtpStage::EndOfData << "550 5.7.26 Unauthenticated email from example.org is not accepted due to domain's DMARC policy. Please contact the administrator of example.org domain if this was a legitimate mail." << true;
    QTest::newRow("Gmail: neither SPF nor DKIM") << SmtpStage::EndOfData << "550 5.7.26 This mail has been blocked because the sender is unauthenticated. Gmail requires all senders to authenticate with either SPF or DKIM." << true;
    QTest::newRow("Microsoft: authentication level") << SmtpStage::EndOfData << "550 5.7.515 Access denied, sending domain example.org doesn't meet the required authentication level." << true;
    QTest::newRow("Microsoft at RCPT TO") << SmtpStage::Rcpt << "550 5.7.515 Access denied, sending domain example.org doesn't meet the required authentication level." << true;
    QTest::newRow("Yahoo: policy reasons") << SmtpStage::EndOfData << "554 5.7.9 Message not accepted for policy reasons.  See https://senders.yahooinc.com/error-codes" << true;
    QTest::newRow("a DMARC text without an enhanced code") << SmtpStage::EndOfData << "550 Rejected due to DMARC policy of example.org" << true;
    QTest::newRow("Gmail's 5.7.9 at the login is the app password") << SmtpStage::Login << "534 5.7.9 Application-specific password required." << false;
    QTest::newRow("a content filter") << SmtpStage::EndOfData << "554 5.7.1 Message rejected by content filter" << false;
    QTest::newRow("an unknown user") << SmtpStage::Rcpt << "550 5.1.1 User unknown" << false;
    QTest::newRow("the same code for now") << SmtpStage::EndOfData << "451 4.7.26 Temporary authentication failure" << false;
    // clang-format on
}

void TestRefusal::unauthenticatedDomain()
{
    QFETCH(SmtpStage, stage);
    QFETCH(QString, reply);
    QFETCH(bool, domain);
    const MailAttempt attempt{.log = reply, .result = RecordingMail::Refused(stage, reply)};
    QCOMPARE(RefusesUnauthenticatedDomain(attempt.result), domain);
    const QString text = DeliveryReportFor(attempt, QStringLiteral("anna@gmail.example")).text;
    QCOMPARE(text.endsWith(u'\r' + RunText::kUnauthenticatedDomain), domain);
}

void TestRefusal::runSaysItOnceAtTheEnd_data()
{
    QTest::addColumn<QString>("refusal"); // of every address at gmail.example
    QTest::addColumn<bool>("domain");
    QTest::newRow("refused as unauthenticated")
        << "550 5.7.26 This mail has been blocked because the sender is "
           "unauthenticated."
        << true;
    QTest::newRow("refused for another reason") << "550 5.1.1 User unknown" << false;
}

// Every refusal is reported with the sentence; the run's last word says it once.
void TestRefusal::runSaysItOnceAtTheEnd()
{
    QFETCH(QString, refusal);
    QFETCH(bool, domain);
    QTemporaryDir dir;
    const RecordFallbackFolderOverride fallback(dir.filePath(QStringLiteral("Quorvel-Versand")));
    m_store.Renew();
    QFile list(dir.filePath(QStringLiteral("kunden.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("a@gmail.example\r\nb@example.org\r\nc@gmail.example\r\n");
    list.close();
    RecordingMail mail;
    mail.resultFor = [&refusal](const QString& recipient) {
        return recipient.endsWith(QLatin1String("@gmail.example"))
                   ? RecordingMail::Refused(SmtpStage::EndOfData, refusal)
                   : RecordingMail::Accepted();
    };
    FakeRunWindow window;
    window.addressFile = list.fileName();
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(DriveToEnd(run));
    QCOMPARE(window.boxes.size(), 2);
    for (const RecordedBox& box : window.boxes)
        QCOMPARE(box.text.endsWith(RunText::kUnauthenticatedDomain), domain);
    const QString last = window.statuses.last();
    QVERIFY2(last.startsWith(QStringLiteral("Fertig: 1 gesendet, 2 abgelehnt.")), qPrintable(last));
    QCOMPARE(last.count(RunText::kUnauthenticatedDomain), domain ? 1 : 0);
}

QUORVEL_TEST_MAIN(TestRefusal)
#include "test_refusal.moc"
