// The mail reader against mails in the shapes that mail servers, providers and people
// send them: what kind each is, which addresses a bounce gives up on and with which
// status, who asks to be unsubscribed, and which of our mailings a mail answers.
// Broken and cut-off mails must give an answer too, never a crash or a hang.

#include "mailbox/mailreader.h"
#include "mailbox/mailwords.h"
#include "testmain.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// The tag that the fixtures' returned and answered messages carry.
const QByteArray kTag = "5d41402abc4b";

QByteArray Fixture(const QString& name)
{
    QFile file(QStringLiteral(QUORVEL_TEST_SUPPORT_DIR "/mail/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s is missing", qPrintable(name));
    return file.readAll();
}

// The fixture up to where marker begins: a mail cut off in transfer.
QByteArray CutBefore(const QString& name, const QByteArray& marker)
{
    const QByteArray bytes = Fixture(name);
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0)
        qFatal("%s does not hold %s", qPrintable(name), marker.constData());
    return bytes.left(at);
}

QByteArray Replaced(const QString& name, const QByteArray& before, const QByteArray& after)
{
    QByteArray bytes = Fixture(name);
    if (!bytes.contains(before))
        qFatal("%s does not hold %s", qPrintable(name), before.constData());
    return bytes.replace(before, after);
}

QByteArray WithCrLf(QByteArray bytes)
{
    return bytes.replace("\r\n", "\n").replace("\n", "\r\n");
}

// What an IMAP server gives for BODY.PEEK[HEADER]: the header lines and the blank line.
QByteArray HeaderPart(const QByteArray& mail)
{
    for (const QByteArray& end : {QByteArray("\r\n\r\n"), QByteArray("\n\n")}) {
        if (const qsizetype at = mail.indexOf(end); at >= 0)
            return mail.left(at + end.size());
    }
    return mail;
}

QByteArray Noise(qsizetype size)
{
    QRandomGenerator random(25);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// An out-of-office note of a server that wraps it as a delivery report with "failed":
// what the headers say of it holds for the whole mail.
QByteArray OutOfOfficeWithReport()
{
    return "From: Petra Sommer <petra.sommer@example.com>\r\nTo: versand@example.org\r\n"
           "Subject: Abwesenheitsnotiz: Newsletter\r\nAuto-Submitted: auto-replied\r\n"
           "In-Reply-To: <0b1c-2d.q5d41402abc4b@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nIch bin bis Montag nicht im Haus.\r\n"
           "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
           "Final-Recipient: rfc822; petra.sommer@example.com\r\nAction: failed\r\nStatus: 5.2.2\r\n"
           "--b--\r\n";
}

const QStringList kFixtures = {"postfix-dsn.eml",
                               "exim-bounce.eml",
                               "m365-undeliverable.eml",
                               "gmail-bounce.eml",
                               "plain-german-bounce.eml",
                               "delayed-dsn.eml",
                               "out-of-office.eml",
                               "outlook-auto-reply.eml",
                               "abmelden-reply.eml",
                               "abmelden-stranger.eml",
                               "abmelden-by-mail-program.eml",
                               "foreign-bounce.eml",
                               "base64-reply.eml",
                               "rfc2047-subject.eml",
                               "own-newsletter.eml",
                               "ordinary-reply.eml"};

} // namespace

Q_DECLARE_METATYPE(MailKind)

class TestMailReader : public QObject
{
    Q_OBJECT
private slots:
    void readsMail_data();
    void readsMail();
    void subjectsAreDecoded_data();
    void subjectsAreDecoded();
    void headersChooseWhatToFetch_data();
    void headersChooseWhatToFetch();
    void headersNeverPassOverWhatCounts();
    void hugeMailIsReadWithinItsBound();
    void marksAndTheServersVerdict_data();
    void marksAndTheServersVerdict();
    void wordsThatAsk_data();
    void wordsThatAsk();
};

void TestMailReader::readsMail_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<MailKind>("kind");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("listTag");
    QTest::addColumn<QString>("from");
    const auto hard = MailKind::HardBounce;
    const auto soft = MailKind::SoftBounce;
    const auto unsubscribe = MailKind::Unsubscribe;
    const auto autoReply = MailKind::AutoReply;
    const auto other = MailKind::Other;
    const QByteArray none;
    const QString postfix = QStringLiteral("MAILER-DAEMON@mail.example.org");
    // clang-format off
    QTest::newRow("Postfix DSN: Original-Recipient in its spelling, tag of the returned message") << Fixture("postfix-dsn.eml") << hard << QStringList{"Niemand@Example.NET"} << "5.1.1" << kTag << postfix;
    QTest::newRow("Exim plain bounce: X-Failed-Recipients, tag in the copy of the message") << Fixture("exim-bounce.eml") << hard << QStringList{"kein.postfach@example.com"} << "5.1.1" << kTag << "Mailer-Daemon@mx1.example.org";
    QTest::newRow("Microsoft 365 \"Unzustellbar:\" report, returned headers only") << Fixture("m365-undeliverable.eml") << hard << QStringList{"Max.Muster@contoso.com"} << "5.1.10" << kTag << "MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@contoso.onmicrosoft.com";
    QTest::newRow("Gmail DSN, base64 and quoted-printable text") << Fixture("gmail-bounce.eml") << hard << QStringList{"lisa.gone@gmail.com"} << "5.1.1" << kTag << "mailer-daemon@googlemail.com";
    QTest::newRow("plain German bounce in Latin-1: named address and \"unbekannt\"") << Fixture("plain-german-bounce.eml") << hard << QStringList{"Hans.Gluck@Bücherei.example"} << "" << kTag << "MAILER-DAEMON@mout.provider.de";
    QTest::newRow("delayed DSN: soft, the address kept") << Fixture("delayed-dsn.eml") << soft << QStringList{"spaeter@example.net"} << "4.4.1" << kTag << postfix;
    QTest::newRow("bounce of someone else's mail: no tag") << Fixture("foreign-bounce.eml") << hard << QStringList{"tippfehler@example.net"} << "5.1.1" << none << postfix;
    QTest::newRow("out of office, first line says Abmelden: still an auto-reply") << Fixture("out-of-office.eml") << autoReply << QStringList{} << "" << kTag << "petra.sommer@example.com";
    QTest::newRow("Outlook auto-reply known by its subject") << Fixture("outlook-auto-reply.eml") << autoReply << QStringList{} << "" << none << "j.kraft@example.com";
    QTest::newRow("\"Bitte austragen\" answering a mailing; Reply-To not taken") << Fixture("abmelden-reply.eml") << unsubscribe << QStringList{} << "" << kTag << "Anna.Beispiel@Example.com";
    QTest::newRow("\"Abmelden\" from a stranger: reported, the caller decides") << Fixture("abmelden-stranger.eml") << unsubscribe << QStringList{} << "" << none << "fremder@example.net";
    QTest::newRow("\"Abmelden\" sent by a mail program for its user") << Fixture("abmelden-by-mail-program.eml") << unsubscribe << QStringList{} << "" << none << "bernd.kurz@example.com";
    QTest::newRow("\"Abmelden\" as the first line of a base64 text") << Fixture("base64-reply.eml") << unsubscribe << QStringList{} << "" << none << "joerg@example.com";
    QTest::newRow("\"abbestellen\" in an RFC 2047 subject") << Fixture("rfc2047-subject.eml") << unsubscribe << QStringList{} << "" << none << "karin@example.com";
    QTest::newRow("our own newsletter in the mailbox is no request") << Fixture("own-newsletter.eml") << other << QStringList{} << "" << kTag << "versand@example.org";
    QTest::newRow("a reply that only quotes \"Abmelden\"") << Fixture("ordinary-reply.eml") << other << QStringList{} << "" << kTag << "klaus@example.com";

    QTest::newRow("DSN \"failed\" with a 4.x.x status: for now, not for good") << Replaced("postfix-dsn.eml", "Status: 5.1.1", "Status: 4.2.2") << soft << QStringList{"Niemand@Example.NET"} << "4.2.2" << kTag << postfix;
    QTest::newRow("DSN for an alias: the address sent to and the final one") << Replaced("postfix-dsn.eml", "Final-Recipient: rfc822; Niemand@Example.NET", "Final-Recipient: rfc822; niemand@postfach.example.net") << hard << QStringList{"Niemand@Example.NET", "niemand@postfach.example.net"} << "5.1.1" << kTag << postfix;
    QTest::newRow("out of office carrying a report that says failed: no bounce") << OutOfOfficeWithReport() << autoReply << QStringList{} << "" << kTag << "petra.sommer@example.com";
    QTest::newRow("\"Bitte nicht austragen\" answering a mailing") << Replaced("abmelden-reply.eml", "Bitte austragen, danke.", "Bitte nicht austragen, danke.") << other << QStringList{} << "" << kTag << "Anna.Beispiel@Example.com";

    QTest::newRow("broken: report without a boundary, read as plain text") << Replaced("postfix-dsn.eml", "\tboundary=\"4F1A21C0A3.1773130442/mail.example.org\"", "\tx-boundary=gone") << hard << QStringList{"Niemand@Example.NET"} << "5.1.1" << kTag << postfix;
    QTest::newRow("broken: cut off before the returned message") << CutBefore("postfix-dsn.eml", "--4F1A21C0A3.1773130442/mail.example.org\nContent-Description: Undelivered Message") << hard << QStringList{"Niemand@Example.NET"} << "5.1.1" << none << postfix;
    QTest::newRow("broken: cut off before the report's Status, the text's code taken") << CutBefore("postfix-dsn.eml", "Status: 5.1.1") << hard << QStringList{"Niemand@Example.NET"} << "5.1.1" << none << postfix;
    QTest::newRow("broken: no closing boundary") << CutBefore("gmail-bounce.eml", "--0000000000001a2b3c4d5e6f7a8b--") << hard << QStringList{"lisa.gone@gmail.com"} << "5.1.1" << kTag << "mailer-daemon@googlemail.com";
    QTest::newRow("broken: cut off in the headers") << Fixture("postfix-dsn.eml").left(420) << soft << QStringList{} << "" << none << postfix;
    QTest::newRow("broken: NUL bytes in the text") << Replaced("abmelden-stranger.eml", "Subject: Abmelden", "Subject: Frage").append(QByteArray("Abmelden\0\0 bitte\n\0", 19)) << unsubscribe << QStringList{} << "" << none << "fremder@example.net";
    QTest::newRow("broken: base64 with stray characters") << Replaced("base64-reply.eml", "QWJtZWxk", "QW!!Jt*ZW\x01xk") << unsubscribe << QStringList{} << "" << none << "joerg@example.com";
    QTest::newRow("broken: a charset nobody knows") << Replaced("rfc2047-subject.eml", "charset=ISO-8859-1", "charset=x-unbekannt") << unsubscribe << QStringList{} << "" << none << "karin@example.com";
    QTest::newRow("empty") << QByteArray() << other << QStringList{} << "" << none << "";
    QTest::newRow("noise") << Noise(64 * 1024) << other << QStringList{} << "" << none << "";
    // clang-format on
}

void TestMailReader::readsMail()
{
    QFETCH(QByteArray, mail);
    QFETCH(MailKind, kind);
    QFETCH(QStringList, recipients);
    QFETCH(QString, status);
    QFETCH(QByteArray, listTag);
    QFETCH(QString, from);
    // As the fixture is written, and with the CR LF line ends that IMAP delivers.
    for (const QByteArray& form : {mail, WithCrLf(mail)}) {
        const MailFacts facts = ReadMail(form);
        QCOMPARE(facts.kind, kind);
        QCOMPARE(facts.recipients, recipients);
        QCOMPARE(facts.status, status);
        QCOMPARE(facts.listTag, listTag);
        QCOMPARE(facts.from, from);
        const bool says =
            kind == MailKind::HardBounce || kind == MailKind::SoftBounce || kind == MailKind::Unsubscribe;
        QCOMPARE(!facts.reason.isEmpty(), says);
        QVERIFY2(!facts.reason.contains(u'\n') && facts.reason.size() <= 200, qPrintable(facts.reason));
    }
}

void TestMailReader::subjectsAreDecoded_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("ISO-8859-1 quoted-printable word") << "rfc2047-subject.eml" << "Newsletter abbestellen für Jörg" << "Newsletter abbestellen für Jörg";
    QTest::newRow("UTF-8 word in a reply's subject; the asking line is the reason") << "abmelden-reply.eml" << "AW: Newsletter März 2026" << "Bitte austragen, danke.";
    QTest::newRow("UTF-8 words of a report's subject; the server's words are the reason") << "m365-undeliverable.eml" << "Unzustellbar: Newsletter März 2026" << "550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup";
    QTest::newRow("a plain bounce's reason is its paragraph") << "plain-german-bounce.eml" << "Unzustellbar: Newsletter" << "Grund: Der Empfänger ist unbekannt, das Postfach existiert nicht.";
    // clang-format on
}

void TestMailReader::subjectsAreDecoded()
{
    QFETCH(QString, fixture);
    QFETCH(QString, subject);
    QFETCH(QString, reason);
    const MailFacts facts = ReadMail(Fixture(fixture));
    QCOMPARE(facts.subject, subject);
    QCOMPARE(facts.reason, reason);
    QCOMPARE(ReadHeaders(HeaderPart(Fixture(fixture))).subject, subject);
}

void TestMailReader::headersChooseWhatToFetch_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("fetchWhole");
    QTest::addColumn<bool>("autoReply");
    QTest::addColumn<QByteArray>("listTag");
    const QByteArray none;
    // clang-format off
    QTest::newRow("DSN with Auto-Submitted: a bounce first") << HeaderPart(Fixture("postfix-dsn.eml")) << true << false << none;
    QTest::newRow("Microsoft 365 report: tag from In-Reply-To already") << HeaderPart(Fixture("m365-undeliverable.eml")) << true << false << kTag;
    QTest::newRow("out of office") << HeaderPart(Fixture("out-of-office.eml")) << false << true << kTag;
    QTest::newRow("auto-reply by subject") << HeaderPart(Fixture("outlook-auto-reply.eml")) << false << true << none;
    QTest::newRow("reply to a mailing") << HeaderPart(Fixture("abmelden-reply.eml")) << true << false << kTag;
    QTest::newRow("\"Abmelden\" subject") << HeaderPart(Fixture("abmelden-stranger.eml")) << true << false << none;
    QTest::newRow("\"Re:\" without references: its first line may ask") << HeaderPart(Fixture("base64-reply.eml")) << true << false << none;
    QTest::newRow("our own newsletter") << HeaderPart(Fixture("own-newsletter.eml")) << false << false << none;
    QTest::newRow("an ordinary new mail") << QByteArray("From: a@example.com\r\nTo: versand@example.org\r\nSubject: Vereinsfest\r\n\r\n") << false << false << none;
    QTest::newRow("no subject: its first line may ask") << QByteArray("From: a@example.com\r\nTo: versand@example.org\r\n\r\n") << true << false << none;
    QTest::newRow("null sender without a bounce's name") << QByteArray("Return-Path: <>\r\nFrom: a@example.com\r\nSubject: Info\r\n\r\n") << true << false << none;
    QTest::newRow("headers only, cut off") << QByteArray("From: MAILER-DAEMON@x.example\r\nSubj") << true << false << none;
    QTest::newRow("nothing") << QByteArray() << false << false << none;
    // clang-format on
}

void TestMailReader::headersChooseWhatToFetch()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, fetchWhole);
    QFETCH(bool, autoReply);
    QFETCH(QByteArray, listTag);
    const HeaderVerdict verdict = ReadHeaders(headers);
    QCOMPARE(verdict.fetchWhole, fetchWhole);
    QCOMPARE(verdict.autoReply, autoReply);
    QCOMPARE(verdict.listTag, listTag);
}

// Whatever the whole mail turns out to be, its headers alone must not have passed it
// over, and what they call an auto-reply the whole mail must call one too.
void TestMailReader::headersNeverPassOverWhatCounts()
{
    for (const QString& name : kFixtures) {
        const QByteArray mail = Fixture(name);
        const MailFacts facts = ReadMail(mail);
        const HeaderVerdict verdict = ReadHeaders(HeaderPart(mail));
        if (facts.kind != MailKind::Other && facts.kind != MailKind::AutoReply)
            QVERIFY2(verdict.fetchWhole, qPrintable(name));
        QCOMPARE(verdict.autoReply, facts.kind == MailKind::AutoReply);
        QCOMPARE(verdict.from, facts.from);
    }
}

// A bounce whose returned message has a huge attachment: the report before it counts,
// and the reader stops at its bound instead of reading the rest.
void TestMailReader::hugeMailIsReadWithinItsBound()
{
    QByteArray mail = Fixture("postfix-dsn.eml");
    const QByteArray end = "--=_4d3c2b1a09f8e7d6c5b4a39281706f5e--";
    QByteArray attachment = "--=_4d3c2b1a09f8e7d6c5b4a39281706f5e\nContent-Type: application/pdf\n"
                            "Content-Transfer-Encoding: base64\n\n";
    const QByteArray line = QByteArray(76, 'A') + '\n';
    while (attachment.size() < 3 * kMailReadLimit)
        attachment += line;
    mail.replace(end, attachment + end);
    const MailFacts facts = ReadMail(mail);
    QCOMPARE(facts.kind, MailKind::HardBounce);
    QCOMPARE(facts.recipients, QStringList{"Niemand@Example.NET"});
    QCOMPARE(facts.listTag, kTag);
}

void TestMailReader::marksAndTheServersVerdict_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QList<QByteArray>>("marks"); // "tag.proof", or "tag." without a proof
    QTest::addColumn<QString>("servedBy");
    QTest::addColumn<QString>("dmarc");
    const QByteArray proof = "0123456789abcdef01234567";
    const QByteArray proven = "<0b1c-2d.q5d41402abc4b." + proof + "@example.org>";
    const QByteArray reply = "From: anna@example.org\r\nTo: versand@example.org\r\nSubject: Abmelden\r\n";
    // clang-format off
    QTest::newRow("DSN of a message sent before proofs") << Fixture("postfix-dsn.eml") << QList<QByteArray>{kTag + '.'} << "" << "";
    QTest::newRow("DSN of a message with a proof") << Replaced("postfix-dsn.eml", "<6f1c2a9e-0b7d-4c1e-9a53-2d8f4e7b1c90.q5d41402abc4b@example.org>", proven) << QList<QByteArray>{kTag + '.' + proof} << "" << "";
    QTest::newRow("reply: In-Reply-To and References, each once") << reply + "In-Reply-To: " + proven + "\r\nReferences: <a@b> " + proven + "\r\n\r\nAbmelden\r\n" << QList<QByteArray>{kTag + '.' + proof} << "" << "";
    QTest::newRow("the subject of the link") << QByteArray("From: anna@example.org\r\nSubject: Abmelden q5d41402abc4b." + proof + "\r\n\r\n") << QList<QByteArray>{kTag + '.' + proof} << "" << "";
    QTest::newRow("a bounce's own Message-ID is not the returned one") << Replaced("foreign-bounce.eml", "Message-Id:", "X-Was:").replace("Subject:", "Message-ID: " + proven + "\nSubject:") << QList<QByteArray>{} << "" << "";
    QTest::newRow("topmost Authentication-Results") << "Authentication-Results: MX.Example.org; spf=pass smtp.mailfrom=example.org;\r\n dmarc=fail (p=none) header.from=Example.org\r\nAuthentication-Results: mx.example.org; dmarc=pass header.from=example.org\r\n" + reply + "\r\nAbmelden\r\n" << QList<QByteArray>{} << "mx.example.org" << "fail";
    QTest::newRow("no dmarc in it") << "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=example.org\r\n" + reply + "\r\nAbmelden\r\n" << QList<QByteArray>{} << "mx.example.org" << "";
    // clang-format on
}

// Which of our messages a mail returns or answers, as marks for the caller to prove,
// and what the server that delivered it found of its sender.
void TestMailReader::marksAndTheServersVerdict()
{
    QFETCH(QByteArray, mail);
    QFETCH(QList<QByteArray>, marks);
    QFETCH(QString, servedBy);
    QFETCH(QString, dmarc);
    const MailFacts facts = ReadMail(mail);
    QList<QByteArray> read;
    for (const MailingMark& mark : facts.marks)
        read << mark.tag + '.' + mark.proof;
    QCOMPARE(read, marks);
    QCOMPARE(facts.authentication.servedBy, servedBy);
    QCOMPARE(facts.authentication.dmarc, dmarc);
}

void TestMailReader::wordsThatAsk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("subject"); // judged as a subject, with the newsletter's own below
    QTest::addColumn<bool>("asks");
    // clang-format off
    QTest::newRow("Abmelden") << "Abmelden" << false << true;
    QTest::newRow("Newsletterabmeldung") << "Newsletterabmeldung bitte" << false << true;
    QTest::newRow("bitte NICHT abmelden") << "bitte NICHT abmelden, ich lese ihn gern" << false << false;
    QTest::newRow("nicht mehr, bitte abmelden") << "Ich will das nicht mehr, bitte abmelden" << false << true;
    QTest::newRow("don't unsubscribe me") << "Please don't unsubscribe me" << false << false;
    QTest::newRow("keine Abmeldung") << "Keine Abmeldung, nur eine Frage" << false << false;
    QTest::newRow("a word that only begins so") << "Abmeldefrist" << false << false;
    QTest::newRow("subject: Abmelden") << "Abmelden" << true << true;
    QTest::newRow("subject: our own, a placeholder filled in") << "Mai-Ausgabe: Abmeldung jetzt per Klick für Anna" << true << false;
    QTest::newRow("subject: AW: our own") << "AW: Mai-Ausgabe: Abmeldung jetzt per Klick für Anna" << true << false;
    QTest::newRow("subject: AW: an earlier issue's") << "AW: April-Ausgabe: Abmeldung per Klick" << true << false;
    QTest::newRow("subject: AW: Abmelden") << "AW: Abmelden" << true << true;
    QTest::newRow("subject: Re: Re: bitte abmelden") << "Re: RE: Bitte abmelden" << true << true;
    QTest::newRow("subject: AW: nicht abmelden") << "AW: nicht abmelden" << true << false;
    // clang-format on
}

void TestMailReader::wordsThatAsk()
{
    QFETCH(QString, text);
    QFETCH(bool, subject);
    QFETCH(bool, asks);
    const QString own = QStringLiteral("Mai-Ausgabe: Abmeldung jetzt per Klick für {Vorname}");
    QCOMPARE(subject ? SubjectAsksToUnsubscribe(text, own) : AsksToUnsubscribe(text), asks);
}

QUORVEL_TEST_GUILESS_MAIN(TestMailReader)
#include "test_mailreader.moc"
