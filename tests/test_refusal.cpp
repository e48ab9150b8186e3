// What a provider's refusal means for a run, by stage, code, enhanced code and text,
// with replies as real providers send them. The pace a run keeps after one is
// test_pacing's.

#include "mailing/refusal.h"
#include "recordingmail.h"
#include "testmain.h"

#include <QtTest>

class TestRefusal : public QObject
{
    Q_OBJECT
private slots:
    void classes_data();
    void classes();
    void withoutARefusal();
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

QUORVEL_TEST_MAIN(TestRefusal)
#include "test_refusal.moc"
