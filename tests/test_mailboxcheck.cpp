// The check of the sender's mailbox against a private Dovecot: what it takes into the
// files next to the list and what it only counts, what it takes only when a mail
// proves it and what it asks the user first, that it reads each message once, a
// mailbox that starts over, a connection lost in the middle, a 50 MB message, a list
// that a mailing holds, and mailboxes it cannot read. The lists are read back with
// the program's own list reader, the log with Python's csv module.

#include "cutproxy.h"
#include "dovecotserver.h"
#include "lists/listlock.h"
#include "lists/unsubscribe.h"
#include "mailbox/mailboxcheck.h"
#include "mailbox/mailboxlists.h"
#include "recordfiles.h"
#include "returnedmail.h"
#include "smtp/mailingmark.h"
#include "testmain.h"
#include "text/files.h"
#include "text/userstore.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

const QString kListName = QStringLiteral("kunden.txt");
const QString kOwnSubject = QStringLiteral("Mai-Ausgabe: Abmeldung jetzt per Klick");

// The mails of a row, made once the check's store (and with it the secret) is there.
using MailMaker = std::function<QList<QByteArray>(const QByteArray& tag)>;

// A bounce as a stranger writes it: from the mailer daemon, quoting a Message-ID of
// its own making with the list's public tag, and as many failed recipients as it likes.
QByteArray ForgedBounce(const QByteArray& tag, const QStringList& failed)
{
    return "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\nTo: " +
           kReturnedMailSender.toUtf8() +
           "\r\nSubject: Undelivered Mail Returned to Sender\r\nMessage-ID: <1@mx.example.net>\r\n"
           "X-Failed-Recipients: " +
           failed.join(QStringLiteral(", ")).toUtf8() +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n550 5.1.1 User unknown\r\n\r\n"
           "------ This is a copy of the message's headers. ------\r\n\r\nMessage-ID: <x.q" +
           tag + "@example.org>\r\n";
}

// A plain bounce whose X-Failed-Recipients header is failed, returning the message
// that the list's mailing sent to returnedTo.
QByteArray PlainBounce(const QByteArray& tag, const QByteArray& failed, const QString& returnedTo)
{
    return "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\nTo: " +
           kReturnedMailSender.toUtf8() +
           "\r\nSubject: Undelivered Mail Returned to Sender\r\nX-Failed-Recipients: " + failed +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n550 5.1.1 User unknown\r\n\r\n"
           "------ This is a copy of the message's headers. ------\r\n\r\nMessage-ID: " +
           MailingMessageId(kReturnedMailSender, SentMark(tag, returnedTo)) + "\r\n";
}

QByteArray WithAuthenticationResults(const QByteArray& mail, const QByteArray& servedBy)
{
    return "Authentication-Results: " + servedBy +
           "; spf=fail smtp.mailfrom=example.org; dmarc=fail (p=reject) "
           "header.from=example.org\r\n" +
           mail;
}

struct Ran
{
    MailboxCheckReport report;
    bool finished = false;
    QStringList questions; // that the check asked, in order
};

// Every line's key, in order, of a list next to the address file.
QStringList Keys(const QString& path)
{
    QStringList keys;
    const std::optional<QByteArray> bytes = ReadCompleteFile(path);
    if (!bytes)
        return keys;
    const AddressList list = AddressList::FromBytes(*bytes);
    for (qsizetype i = 0; i < list.size(); ++i)
        keys << QString::fromUtf8(list.Key(i));
    return keys;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

qint64 BytesSent(const TestDovecot& dovecot)
{
    static const QRegularExpression out(QStringLiteral(R"(Disconnected: .* out=(\d+))"));
    qint64 total = 0;
    for (auto match = out.globalMatch(dovecot.logText()); match.hasNext();)
        total += match.next().captured(1).toLongLong();
    return total;
}

} // namespace

Q_DECLARE_METATYPE(MailMaker)

class TestMailboxCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void takesWhatCameBackOnce();
    void takesOnlyWhatIsProven_data();
    void takesOnlyWhatIsProven();
    void manyAddressesAsk_data();
    void manyAddressesAsk();
    void mailboxStartsOver();
    void connectionLostMidway_data();
    void connectionLostMidway();
    void hugeMessageByItsHeaders();
    void listHeldByAMailing();
    void listThatCannotBeRead();
    void mailboxNotRead_data();
    void mailboxNotRead();
    void appendedEntry_data();
    void appendedEntry();
    void reportLine_data();
    void reportLine();
    void derivedServer_data();
    void derivedServer();

private:
    // The list kunden.txt with these entries; the request to check it in dovecot.
    MailboxCheckRequest Request(const TestDovecot& dovecot, const QStringList& entries,
                                const QString& server = QString());
    // answers: to the questions the check asks, in order; any further one gets "Nein".
    Ran Check(const MailboxCheckRequest& request, QList<bool> answers = {});
    QString ListFile() const { return m_dir->filePath(kListName); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserStoreOverride> m_store;
    std::unique_ptr<ServerConnection::TrustedCaFileOverride> m_trust;
};

void TestMailboxCheck::initTestCase()
{
    qRegisterMetaType<MailboxCheckReport>();
}

void TestMailboxCheck::init()
{
    // The seams of the test before go first, so that they give back what they replaced.
    m_trust.reset();
    m_store.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // What the checks remember goes to a scratch file, never the user's store.
    m_store = std::make_unique<UserStoreOverride>(m_dir->filePath(QStringLiteral("store.ini")));
    m_trust = std::make_unique<ServerConnection::TrustedCaFileOverride>(TestDovecot::caFile());
}

MailboxCheckRequest TestMailboxCheck::Request(const TestDovecot& dovecot, const QStringList& entries,
                                              const QString& server)
{
    QFile list(ListFile());
    if (list.open(QIODevice::WriteOnly))
        list.write((entries.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    list.close();
    auto keys = std::make_shared<AddressKeySet>(AddressKeysOf(entries.join(u'\n').toUtf8()));
    return {.server = server.isEmpty() ? dovecot.imapsServerText() : server,
            .login = dovecot.options().user,
            .password = dovecot.options().password,
            .addressFile = ListFile(),
            .listTag = ListTag(ListFile()),
            .listKeys = [keys] { return *keys; }};
}

Ran TestMailboxCheck::Check(const MailboxCheckRequest& request, QList<bool> answers)
{
    MailboxCheck check;
    Ran ran;
    check.SetQuestions([&](const QString& question, std::function<void(bool)> answered) {
        ran.questions << question;
        const bool yes = !answers.isEmpty() && answers.takeFirst();
        QTimer::singleShot(0, [answered = std::move(answered), yes] { answered(yes); });
    });
    QSignalSpy finished(&check, &MailboxCheck::Finished);
    check.Start(request);
    ran.finished = finished.wait(60000);
    if (ran.finished)
        ran.report = finished.takeFirst().at(0).value<MailboxCheckReport>();
    return ran;
}

// One of each: hard bounces of the list's mailing (one naming a list entry in another
// spelling), one of someone else's mail, a delayed one, an out-of-office note, an
// "Abmelden" from the list (in capitals) and from a stranger, and ordinary mail. The
// second check reads nothing old; a third takes exactly what came since.
void TestMailboxCheck::takesWhatCameBackOnce()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request =
        Request(dovecot, {QStringLiteral("anna@example.org"), QStringLiteral("Tot <tot@example.org>"),
                          QStringLiteral("Jörg@Bücher.example"), QStringLiteral("langsam@example.org")});
    const QByteArray tag = request.listTag;
    const QByteArray otherTag = ListTag(m_dir->filePath(QStringLiteral("andere.txt")));
    for (const QByteArray& mail : {PlainMail(1), Dsn(tag, QStringLiteral("tot@example.org")),
                                   Dsn(otherTag, QStringLiteral("fremd@example.org")),
                                   Dsn(tag, QStringLiteral("langsam@example.org"), "delayed", "4.4.1"),
                                   AutoReply(tag), UnsubscribeByLink(QStringLiteral("ANNA@Example.ORG"), tag),
                                   Unsubscribe(QStringLiteral("fremd@example.net")),
                                   Dsn(tag, QStringLiteral("JÖRG@XN--BCHER-KVA.EXAMPLE")), PlainMail(2)})
        QVERIFY(dovecot.addMessage(mail));

    Ran ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.failure, QString());
    QCOMPARE(ran.report.newMessages, 9);
    QCOMPARE(
        ran.report.Line(),
        QStringLiteral("Postfach: 1 Abmeldung und 2 unzustellbare Adressen übernommen, 1 vorübergehender "
                       "Fehler, 1 Abwesenheitsnotiz übergangen. Nicht in der Liste, daher nicht "
                       "übernommen: die Abmeldung von fremd@example.net."));
    QCOMPARE(ran.report.undeliverable,
             (QStringList{QStringLiteral("tot@example.org"), QStringLiteral("jörg@bücher.example")}));
    // One key each, as the list and the record key them.
    const QStringList undeliverable{QStringLiteral("tot@example.org"),
                                    QStringLiteral("jörg@xn--bcher-kva.example")};
    QCOMPARE(Keys(UndeliverableListPath(ListFile())), undeliverable);
    QCOMPARE(Keys(UnsubscribeListPath(ListFile())), QStringList{QStringLiteral("anna@example.org")});
    const PythonRecord log = ReadRecordWithPython(MailboxLogPath(ListFile()));
    QVERIFY(log.read);
    QVERIFY(log.byteOrderMark);
    QVERIFY(log.crLfLines);
    QCOMPARE(log.rows.size(), 4);
    QCOMPARE(log.rows[0], (QStringList{QStringLiteral("Zeit"), QStringLiteral("Adresse"),
                                       QStringLiteral("Eingetragen in"), QStringLiteral("Grund")}));
    QStringList logged;
    for (const QStringList& row : log.rows.mid(1))
        logged << row.value(1) + u'|' + row.value(2) + u'|' + row.value(3).section(u':', 0, 0);
    QCOMPARE(Sorted(logged),
             Sorted({QStringLiteral("tot@example.org|kunden-unzustellbar.txt|Unzustellbar (5.1.1)"),
                     QStringLiteral("jörg@bücher.example|kunden-unzustellbar.txt|Unzustellbar "
                                    "(5.1.1)"),
                     QStringLiteral("anna@example.org|kunden-abmeldungen.txt|Abmeldung per "
                                    "E-Mail")}));
    const std::optional<QByteArray> before = ReadCompleteFile(MailboxLogPath(ListFile()));

    ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.newMessages, 0);
    QCOMPARE(ran.report.Line(), QStringLiteral("Postfach: keine neuen Abmeldungen und keine unzustellbaren "
                                               "Adressen."));
    QCOMPARE(ReadCompleteFile(MailboxLogPath(ListFile())), before);

    QVERIFY(dovecot.addMessage(Dsn(tag, QStringLiteral("langsam@example.org"))));
    QVERIFY(dovecot.addMessage(PlainMail(3)));
    ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.newMessages, 2);
    QCOMPARE(ran.report.undeliverable, QStringList{QStringLiteral("langsam@example.org")});
    QCOMPARE(Keys(UndeliverableListPath(ListFile())),
             undeliverable + QStringList{QStringLiteral("langsam@example.org")});
    QCOMPARE(dovecot.messageCount(), 11);
}

void TestMailboxCheck::takesOnlyWhatIsProven_data()
{
    QTest::addColumn<MailMaker>("mails");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("undeliverable");
    QTest::addColumn<QStringList>("unsubscribed");
    QTest::addColumn<QStringList>("asked"); // a word each question must hold
    QTest::addColumn<QString>("line");      // a part of the report's line

    const QString anna = QStringLiteral("anna@example.org");
    const QString bernd = QStringLiteral("bernd@example.org");
    QStringList thousands;
    for (int i = 0; i < 20000; ++i)
        thousands << QStringLiteral("leser%1@example.org").arg(i);
    const QList<bool> none;
    const QStringList nobody;

    QTest::newRow("forged bounce: the public tag and 20,000 failed recipients")
        << MailMaker([=](const QByteArray& tag) {
               return QList{ForgedBounce(tag, QStringList{anna, bernd} + thousands)};
           })
        << none << nobody << nobody << nobody
        << QStringLiteral("1 Rückläufer ohne Nachweis des Empfängers nicht übernommen");
    QTest::newRow("bounce of a message to another recipient")
        << MailMaker([=](const QByteArray& tag) { return QList{DsnFor(SentMark(tag, bernd), anna)}; }) << none
        << nobody << nobody << nobody << QStringLiteral("1 Rückläufer ohne Nachweis");
    QTest::newRow("bounce of a message sent before proofs: counted only")
        << MailMaker([=](const QByteArray& tag) { return QList{DsnFor({.tag = tag}, anna)}; }) << none
        << nobody << nobody << nobody << QStringLiteral("1 Rückläufer ohne Nachweis");
    QTest::newRow("bounce naming two: only the one its message proves")
        << MailMaker([=](const QByteArray& tag) {
               return QList{PlainBounce(tag, "anna@example.org, bernd@example.org", anna)};
           })
        << none << QStringList{anna} << nobody << nobody
        << QStringLiteral("1 unzustellbare Adresse übernommen");
    QTest::newRow("bounce of a message to an address in another spelling")
        << MailMaker(
               [=](const QByteArray& tag) { return QList{Dsn(tag, QStringLiteral("ANNA@EXAMPLE.ORG"))}; })
        << none << QStringList{anna} << nobody << nobody
        << QStringLiteral("1 unzustellbare Adresse übernommen");
    QTest::newRow("Abmelden answering our message to its sender") << MailMaker([=](const QByteArray& tag) {
        return QList{ReplyTo(anna, tag, QStringLiteral("AW: ") + kOwnSubject,
                             "Abmelden bitte\r\n\r\n> Liebe Leser\r\n")};
    }) << none << nobody << QStringList{anna} << nobody << QStringLiteral("1 Abmeldung übernommen");
    QTest::newRow("Abmelden answering our message to someone else: asks")
        << MailMaker([=](const QByteArray& tag) {
               return QList{Reply(
                   anna, QStringLiteral("Abmelden"), "Abmelden\r\n",
                   "In-Reply-To: " + MailingMessageId(kReturnedMailSender, SentMark(tag, bernd)) + "\r\n")};
           })
        << QList<bool>{true} << nobody << QStringList{anna}
        << QStringList{QStringLiteral("1 Abmeldung ohne Bezug auf ein Mailing: anna@example.org.")}
        << QStringLiteral("1 Abmeldung übernommen");
    QTest::newRow("Abmelden by the link of our message") << MailMaker([=](const QByteArray& tag) {
        return QList{UnsubscribeByLink(QStringLiteral("Anna@Example.org"), tag)};
    }) << none << nobody << QStringList{anna} << nobody << QStringLiteral("1 Abmeldung übernommen");
    QTest::newRow("Abmelden of two members without reference: asks once, Ja")
        << MailMaker([=](const QByteArray&) {
               return QList{Unsubscribe(anna), Unsubscribe(bernd), Unsubscribe(anna)};
           })
        << QList<bool>{true} << nobody << QStringList{anna, bernd}
        << QStringList{QStringLiteral(
               "2 Abmeldungen ohne Bezug auf ein Mailing: anna@example.org, bernd@example.org.")}
        << QStringLiteral("2 Abmeldungen übernommen");
    QTest::newRow("Abmelden of a member without reference: Nein")
        << MailMaker([=](const QByteArray&) { return QList{Unsubscribe(anna)}; }) << QList<bool>{false}
        << nobody << nobody << QStringList{QStringLiteral("Übernehmen?")}
        << QStringLiteral("Auf Ihren Wunsch nicht übernommen: anna@example.org.");
    QTest::newRow("DMARC fails, says the mailbox's own server: the box says so")
        << MailMaker([=](const QByteArray&) {
               return QList{WithAuthenticationResults(Unsubscribe(anna), "mx.example.org")};
           })
        << QList<bool>{false} << nobody << nobody << QStringList{QStringLiteral("(DMARC) ist fehlgeschlagen")}
        << QString();
    QTest::newRow("DMARC fails, says a header of the sender's making: not named")
        << MailMaker([=](const QByteArray&) {
               return QList{WithAuthenticationResults(Unsubscribe(anna), "mx.faelscher.example")};
           })
        << QList<bool>{false} << nobody << nobody << QStringList{QStringLiteral("ohne Bezug")} << QString();
    QTest::newRow("'bitte NICHT abmelden' under our subject") << MailMaker([=](const QByteArray& tag) {
        return QList{ReplyTo(anna, tag, QStringLiteral("AW: ") + kOwnSubject,
                             "Bitte NICHT abmelden, ich lese ihn gern.\r\n")};
    }) << none << nobody << nobody << nobody << QStringLiteral("keine neuen Abmeldungen");
    QTest::newRow("our subject in a reply asks nothing; its text does")
        << MailMaker([=](const QByteArray& tag) {
               return QList{ReplyTo(anna, tag, QStringLiteral("Re: ") + kOwnSubject, "Bitte abmelden.\r\n")};
           })
        << none << nobody << QStringList{anna} << nobody << QStringLiteral("1 Abmeldung übernommen");
    // GMime decodes an encoded word inside a quoted local part: a line break, a
    // direction override. Even a proof for such an address writes nothing.
    QTest::newRow("an encoded line break in a bounced address: nothing written")
        << MailMaker([=](const QByteArray& tag) {
               return QList{PlainBounce(tag, "\"=?utf-8?q?x=0D=0Ainjected=40evil.example=0D=0A?=\"@x.example",
                                        QStringLiteral("\"x\r\ninjected@evil.example\r\n\"@x.example"))};
           })
        << none << nobody << nobody << nobody << QStringLiteral("1 unbrauchbare Adresse verworfen");
    QTest::newRow("a direction override in a bounced address: nothing written")
        << MailMaker([=](const QByteArray& tag) {
               return QList{PlainBounce(tag, "\"=?utf-8?q?anna=E2=80=AE?=\"@example.org",
                                        QStringLiteral("\"anna\u202E\"@example.org"))};
           })
        << none << nobody << nobody << nobody << QStringLiteral("1 unbrauchbare Adresse verworfen");
    QTest::newRow("a direction override in the sender of an Abmelden: nothing asked or written")
        << MailMaker([=](const QByteArray&) {
               return QList{Unsubscribe(QStringLiteral("anna\u202E@example.org"))};
           })
        << none << nobody << nobody << nobody << QStringLiteral("1 unbrauchbare Adresse verworfen");
}

// What a mail may take: a proof of its recipient, or the user's word; a stranger's
// mail takes nothing, a member's "Abmelden" without proof at most asks.
void TestMailboxCheck::takesOnlyWhatIsProven()
{
    QFETCH(MailMaker, mails);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, undeliverable);
    QFETCH(QStringList, unsubscribed);
    QFETCH(QStringList, asked);
    QFETCH(QString, line);
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request =
        Request(dovecot, {QStringLiteral("anna@example.org"), QStringLiteral("Bernd <bernd@example.org>"),
                          QStringLiteral("carla@example.org")});
    request.ownSubject = kOwnSubject;
    for (const QByteArray& mail : mails(request.listTag))
        QVERIFY(dovecot.addMessage(mail));
    const Ran ran = Check(request, answers);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.failure, QString());
    QCOMPARE(ran.questions.size(), asked.size());
    for (qsizetype i = 0; i < asked.size(); ++i)
        QVERIFY2(ran.questions[i].contains(asked[i]), qPrintable(ran.questions[i]));
    QVERIFY2(ran.report.Line().contains(line), qPrintable(ran.report.Line()));
    QCOMPARE(Keys(UndeliverableListPath(ListFile())), undeliverable);
    QCOMPARE(Keys(UnsubscribeListPath(ListFile())), unsubscribed);
    // Every line of a list is an address of the list, and the log explains each.
    const PythonRecord log = ReadRecordWithPython(MailboxLogPath(ListFile()));
    QCOMPARE(log.rows.size(), undeliverable.isEmpty() && unsubscribed.isEmpty()
                                  ? 0
                                  : 1 + undeliverable.size() + unsubscribed.size());
}

// More than 50 addresses from one check are written once the user agrees; without
// that, nothing is, and the next check does not ask again.
void TestMailboxCheck::manyAddressesAsk_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Ja") << true;
    QTest::newRow("Nein") << false;
}

void TestMailboxCheck::manyAddressesAsk()
{
    QFETCH(bool, yes);
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    QStringList entries;
    for (int i = 0; i < 51; ++i)
        entries << QStringLiteral("leser%1@example.org").arg(i);
    const MailboxCheckRequest request = Request(dovecot, entries);
    for (const QString& entry : entries)
        QVERIFY(dovecot.addMessage(Dsn(request.listTag, entry)));
    Ran ran = Check(request, {yes});
    QVERIFY(ran.finished);
    QCOMPARE(ran.questions,
             QStringList{QStringLiteral(
                 "Die Prüfung des Postfachs würde 51 Adressen aus 51 E-Mails übernehmen (51 "
                 "unzustellbar, 0 Abmeldungen). Sie bekämen keine Mailings mehr.\r\rÜbernehmen?")});
    QCOMPARE(Keys(UndeliverableListPath(ListFile())).size(), yes ? 51 : 0);
    ran = Check(request, {true});
    QCOMPARE(ran.questions, QStringList());
    QCOMPARE(ran.report.newMessages, 0);
}

// A new UIDVALIDITY: everything is read again, and nothing is taken twice.
void TestMailboxCheck::mailboxStartsOver()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request =
        Request(dovecot, {QStringLiteral("anna@example.org"), QStringLiteral("tot@example.org")});
    QVERIFY(dovecot.addMessage(Dsn(request.listTag, QStringLiteral("tot@example.org"))));
    QVERIFY(dovecot.addMessage(UnsubscribeByLink(QStringLiteral("anna@example.org"), request.listTag)));
    QVERIFY(dovecot.addMessage(PlainMail(1)));
    Ran ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.undeliverable.size() + ran.report.unsubscribed.size(), 2);
    const auto files = [&] {
        return QList<std::optional<QByteArray>>{ReadCompleteFile(UndeliverableListPath(ListFile())),
                                                ReadCompleteFile(UnsubscribeListPath(ListFile())),
                                                ReadCompleteFile(MailboxLogPath(ListFile()))};
    };
    const auto before = files();

    QVERIFY(dovecot.renewUidValidity());
    ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.failure, QString());
    QCOMPARE(ran.report.newMessages, 3);
    QCOMPARE(ran.report.Line(), QStringLiteral("Postfach: keine neuen Abmeldungen und keine unzustellbaren "
                                               "Adressen."));
    QCOMPARE(files(), before);
    ran = Check(request);
    QCOMPARE(ran.report.newMessages, 0);
}

void TestMailboxCheck::connectionLostMidway_data()
{
    QTest::addColumn<qint64>("cutAfter");
    QTest::addColumn<bool>("allHeaders"); // the cut comes after the header fields of all
    // The TLS handshake and the login take some 4 KB; the header fields of all
    // messages some 30 KB; the bounces, whole, some 2 MB.
    QTest::newRow("while the header fields come") << qint64(12 * 1024) << false;
    QTest::newRow("while the bounces come") << qint64(600 * 1024) << true;
}

// The connection ends in the middle: the lists hold whole lines of what was taken,
// the check says it did not get to the end, and the next one takes up the rest.
void TestMailboxCheck::connectionLostMidway()
{
    QFETCH(qint64, cutAfter);
    QFETCH(bool, allHeaders);
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    CutProxy proxy(dovecot.imapsPort(), cutAfter, 1);
    QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));
    QStringList entries;
    QStringList dead;
    for (int i = 0; i < 60; ++i) {
        entries << QStringLiteral("leser%1@example.org").arg(i);
        if (i % 2 == 0)
            dead << entries.last();
    }
    MailboxCheckRequest request =
        Request(dovecot, entries, QStringLiteral("imaps://127.0.0.1:%1").arg(proxy.port()));
    const QByteArray text =
        QByteArray("Liebe Leserinnen und Leser, hier sind die Neuigkeiten.\r\n").repeated(1000);
    for (int i = 0; i < 60; ++i) {
        QVERIFY(dovecot.addMessage(PlainMail(i)));
        if (i % 2 == 0)
            QVERIFY(dovecot.addMessage(Dsn(request.listTag, entries[i], "failed", "5.1.1", text)));
    }

    Ran ran = Check(request);
    QVERIFY(ran.finished);
    QVERIFY(ran.report.read);
    QVERIFY2(!ran.report.failure.isEmpty(), qPrintable(ran.report.Line()));
    QVERIFY2(ran.report.Line().contains(QStringLiteral("Der Rest folgt bei der nächsten Prüfung.")),
             qPrintable(ran.report.Line()));
    QCOMPARE(ran.report.newMessages == 90, allHeaders);
    const QStringList first = Keys(UndeliverableListPath(ListFile()));
    qInfo("%d header fields and %d bounces read before the cut", ran.report.newMessages, int(first.size()));
    QVERIFY2(first.size() < dead.size(), qPrintable(first.join(u' ')));
    for (const QString& key : first)
        QVERIFY2(dead.contains(key), qPrintable(key));
    QCOMPARE(first, ran.report.undeliverable);

    ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.failure, QString());
    QVERIFY2(ran.report.newMessages < 90, qPrintable(QString::number(ran.report.newMessages)));
    const QStringList all = Keys(UndeliverableListPath(ListFile()));
    QCOMPARE(Sorted(all), Sorted(dead));
    const PythonRecord log = ReadRecordWithPython(MailboxLogPath(ListFile()));
    QCOMPARE(log.rows.size(), 1 + dead.size());
}

// A 50 MB message among the mail: read by its header fields only.
void TestMailboxCheck::hugeMessageByItsHeaders()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request = Request(dovecot, {QStringLiteral("tot@example.org")});
    QByteArray line(76, 'A');
    line += "\r\n";
    QVERIFY(dovecot.addMessage(Reply(QStringLiteral("kollege@example.com"), QStringLiteral("Die Fotos"),
                                     line.repeated(50 * 1024 * 1024 / line.size()))));
    QVERIFY(dovecot.addMessage(Dsn(request.listTag, QStringLiteral("tot@example.org"))));
    const Ran ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.failure, QString());
    QCOMPARE(ran.report.undeliverable, QStringList{QStringLiteral("tot@example.org")});
    QVERIFY(QTest::qWaitFor([&] { return dovecot.logText().contains(QLatin1String("Logged out")); }, 5000));
    QVERIFY2(BytesSent(dovecot) < 1024 * 1024, qPrintable(dovecot.logText()));
}

// A mailing holds the list: nothing is written and nothing counts as read; once it is
// over, the next check takes it all.
void TestMailboxCheck::listHeldByAMailing()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request = Request(dovecot, {QStringLiteral("tot@example.org")});
    QVERIFY(dovecot.addMessage(Dsn(request.listTag, QStringLiteral("tot@example.org"))));
    ListLock mailing;
    QCOMPARE(mailing.Take(ListFile()), ListLock::Result::Taken);
    Ran ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.Line(),
             QStringLiteral("Postfach gelesen, aber nichts übernommen: Die Adressliste wird gerade von einem "
                            "Versand benutzt; was das Postfach meldet, wird beim nächsten Mal übernommen."));
    QVERIFY(!QFileInfo::exists(UndeliverableListPath(ListFile())));
    mailing.Release();

    request.listLockHeld = false;
    ran = Check(request);
    QCOMPARE(ran.report.failure, QString());
    QCOMPARE(ran.report.undeliverable, QStringList{QStringLiteral("tot@example.org")});
    // A mailing that holds the lock itself says so.
    QVERIFY(dovecot.addMessage(UnsubscribeByLink(QStringLiteral("tot@example.org"), request.listTag)));
    QCOMPARE(mailing.Take(ListFile()), ListLock::Result::Taken);
    request.listLockHeld = true;
    ran = Check(request);
    QCOMPARE(ran.report.failure, QString());
    QCOMPARE(ran.report.unsubscribed, QStringList{QStringLiteral("tot@example.org")});
}

// A list that is no file (a folder in its place): nothing is taken and nothing counts
// as read, until it can be written again.
void TestMailboxCheck::listThatCannotBeRead()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request =
        Request(dovecot, {QStringLiteral("anna@example.org"), QStringLiteral("tot@example.org")});
    QVERIFY(dovecot.addMessage(Dsn(request.listTag, QStringLiteral("tot@example.org"))));
    QVERIFY(dovecot.addMessage(ReplyTo(QStringLiteral("anna@example.org"), request.listTag,
                                       QStringLiteral("AW: Neuigkeiten"), "Bitte abmelden.\r\n")));
    QVERIFY(QDir().mkpath(UndeliverableListPath(ListFile())));
    Ran ran = Check(request);
    QVERIFY(ran.finished);
    QCOMPARE(ran.report.Line(),
             QStringLiteral("Postfach gelesen, aber nichts übernommen: Die Datei \u201E%1\u201C konnte nicht "
                            "gelesen werden. Was das Postfach meldet, wird beim nächsten Mal übernommen.")
                 .arg(UndeliverableListPath(ListFile())));
    QVERIFY(!QFileInfo::exists(UnsubscribeListPath(ListFile())));
    QVERIFY(!QFileInfo::exists(MailboxLogPath(ListFile())));

    QVERIFY(QDir().rmdir(UndeliverableListPath(ListFile())));
    ran = Check(request);
    QCOMPARE(ran.report.Line(),
             QStringLiteral("Postfach: 1 Abmeldung und 1 unzustellbare Adresse übernommen."));
}

void TestMailboxCheck::mailboxNotRead_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");

    QTest::newRow("no password") << QString() << QStringLiteral("absender@example.org") << QString()
                                 << QStringLiteral(
                                        "Postfach nicht gelesen: Für das Postfach fehlt die Anmeldung: Es "
                                        "sind kein Anmeldename und kein Kennwort (oder "
                                        "Zugangsschlüssel) angegeben.");
    QTest::newRow("wrong password") << QString() << QStringLiteral("absender@example.org")
                                    << QStringLiteral("falsch")
                                    << QStringLiteral(
                                           "Postfach nicht gelesen: Der IMAP-Server hat die Anmeldung "
                                           "abgelehnt. (NO [AUTHENTICATIONFAILED] Authentication "
                                           "failed.)");
    QTest::newRow("nobody there") << QStringLiteral("127.0.0.1:%1") << QStringLiteral("absender@example.org")
                                  << QStringLiteral("geheim")
                                  << QStringLiteral(
                                         "Postfach nicht gelesen: Keine Verbindung zum IMAP-Server "
                                         "\u201E127.0.0.1:%1\u201C möglich (abgelehnt oder nicht "
                                         "erreichbar). (Connection refused)");
    QTest::newRow("no server") << QStringLiteral(" ") << QStringLiteral("absender@example.org")
                               << QStringLiteral("geheim")
                               << QStringLiteral(
                                      "Postfach nicht gelesen: Es ist kein IMAP-Server angegeben.");
}

void TestMailboxCheck::mailboxNotRead()
{
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, line);
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    QTcpServer nobody;
    QVERIFY(nobody.listen(QHostAddress::LocalHost));
    const quint16 deadPort = nobody.serverPort();
    nobody.close();
    MailboxCheckRequest request = Request(dovecot, {QStringLiteral("tot@example.org")});
    QVERIFY(dovecot.addMessage(Dsn(request.listTag, QStringLiteral("tot@example.org"))));
    if (server.contains(QLatin1String("%1")))
        server = server.arg(deadPort);
    if (!server.isNull())
        request.server = server;
    request.login = login;
    request.password = password;
    const Ran ran = Check(request);
    QVERIFY(ran.finished);
    QVERIFY(!ran.report.read);
    QCOMPARE(ran.report.Line(), line.contains(QLatin1String("%1")) ? line.arg(deadPort) : line);
    QVERIFY(!QFileInfo::exists(UndeliverableListPath(ListFile())));
    QVERIFY(!QFileInfo::exists(MailboxLogPath(ListFile())));
}

void TestMailboxCheck::appendedEntry_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("appended");

    QTest::newRow("new file") << QByteArray() << QByteArray("jörg@bücher.example\r\n");
    QTest::newRow("lines, CR LF") << QByteArray("a@example.org\r\n") << QByteArray("jörg@bücher.example\r\n");
    QTest::newRow("lines, LF") << QByteArray("a@example.org\nb@example.org\n")
                               << QByteArray("jörg@bücher.example\n");
    QTest::newRow("last line without break")
        << QByteArray("a@example.org\r\nb@example.org") << QByteArray("\r\njörg@bücher.example\r\n");
    QTest::newRow("byte-order mark only")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("jörg@bücher.example\r\n");
    QTest::newRow("CSV, address in the second column")
        << QByteArray("Name;E-Mail;Seit\r\nAnna;a@example.org;2020\r\n")
        << QByteArray(";jörg@bücher.example;\r\n");
    QTest::newRow("CSV with commas") << QByteArray("email,name\nb@example.org,Bert\n")
                                     << QByteArray("jörg@bücher.example,\n");
}

// What a check adds to a list that a person keeps: in the list's own form, and read
// back as the entry it is meant to be.
void TestMailboxCheck::appendedEntry()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, appended);
    const QString address = QStringLiteral("jörg@bücher.example");
    QCOMPARE(AddressList::AppendedEntry(file, address), appended);
    const AddressKeySet before = AddressKeysOf(file);
    const AddressKeySet after = AddressKeysOf(file + appended);
    QCOMPARE(after.size(), before.size() + 1);
    QVERIFY(after.Contains(AddressKey(address).toUtf8()));
}

void TestMailboxCheck::reportLine_data()
{
    QTest::addColumn<int>("unsubscribed");
    QTest::addColumn<int>("undeliverable");
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("autoReplies");
    QTest::addColumn<QString>("line");

    QTest::newRow("all, plural") << 3 << 5 << 2 << 2
                                 << QStringLiteral(
                                        "Postfach: 3 Abmeldungen und 5 unzustellbare Adressen übernommen, "
                                        "2 vorübergehende Fehler, 2 Abwesenheitsnotizen übergangen.");
    QTest::newRow("all, singular") << 1 << 1 << 1 << 1
                                   << QStringLiteral(
                                          "Postfach: 1 Abmeldung und 1 unzustellbare Adresse übernommen, "
                                          "1 vorübergehender Fehler, 1 Abwesenheitsnotiz übergangen.");
    QTest::newRow("unsubscribes only")
        << 2 << 0 << 0 << 0 << QStringLiteral("Postfach: 2 Abmeldungen übernommen.");
    QTest::newRow("undeliverable and notes")
        << 0 << 4 << 0 << 3
        << QStringLiteral("Postfach: 4 unzustellbare Adressen übernommen, 3 Abwesenheitsnotizen übergangen.");
    QTest::newRow("soft bounce only")
        << 0 << 0 << 1 << 0 << QStringLiteral("Postfach: 1 vorübergehender Fehler.");
    QTest::newRow("nothing") << 0 << 0 << 0 << 0
                             << QStringLiteral(
                                    "Postfach: keine neuen Abmeldungen und keine unzustellbaren Adressen.");
}

void TestMailboxCheck::reportLine()
{
    QFETCH(int, unsubscribed);
    QFETCH(int, undeliverable);
    QFETCH(int, soft);
    QFETCH(int, autoReplies);
    QFETCH(QString, line);
    MailboxCheckReport report{.read = true, .softBounces = soft, .autoReplies = autoReplies};
    for (int i = 0; i < unsubscribed; ++i)
        report.unsubscribed << QStringLiteral("a%1@example.org").arg(i);
    for (int i = 0; i < undeliverable; ++i)
        report.undeliverable << QStringLiteral("u%1@example.org").arg(i);
    QCOMPARE(report.Line(), line);
}

void TestMailboxCheck::derivedServer_data()
{
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<QString>("imap");

    QTest::newRow("smtp.") << QStringLiteral("smtp.example.org:587")
                           << QStringLiteral("imap.example.org:993");
    QTest::newRow("SMTP., smtps") << QStringLiteral("smtps://SMTP.Example.org")
                                  << QStringLiteral("imap.Example.org:993");
    QTest::newRow("other name") << QStringLiteral("mail.example.org")
                                << QStringLiteral("mail.example.org:993");
    QTest::newRow("smtp in the middle")
        << QStringLiteral("mx.smtp.example.org") << QStringLiteral("mx.smtp.example.org:993");
    QTest::newRow("IPv6") << QStringLiteral("[::1]:25") << QStringLiteral("[::1]:993");
    QTest::newRow("nothing") << QStringLiteral("") << QString();
}

void TestMailboxCheck::derivedServer()
{
    QFETCH(QString, smtp);
    QFETCH(QString, imap);
    QCOMPARE(DeriveImapServer(smtp), imap);
    if (!imap.isEmpty())
        QCOMPARE(ParseImapServer(imap)->implicitTls, true);
}

QUORVEL_TEST_MAIN(TestMailboxCheck)
#include "test_mailboxcheck.moc"
