// The check of the sender's mailbox against a private Dovecot: what it takes into the
// files next to the list and what it only counts, that it reads each message once, a
// mailbox that starts over, a connection lost in the middle, a 50 MB message, a list
// that a mailing holds, and mailboxes it cannot read. The lists are read back with
// the program's own list reader, the log with Python's csv module.

#include "cutproxy.h"
#include "dovecotserver.h"
#include "mailbox/mailboxcheck.h"
#include "mailbox/mailboxlists.h"
#include "mailing/listlock.h"
#include "mailing/unsubscribe.h"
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
#include <QtTest>

#include <algorithm>

namespace {

const QString kListName = QStringLiteral("kunden.txt");

struct Ran
{
    MailboxCheckReport report;
    bool finished = false;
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

class TestMailboxCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void takesWhatCameBackOnce();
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
    Ran Check(const MailboxCheckRequest& request);
    QString ListFile() const { return m_dir->filePath(kListName); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserStoreOverride> m_store;
    std::unique_ptr<ImapSession::TrustedCaFileOverride> m_trust;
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
    m_trust = std::make_unique<ImapSession::TrustedCaFileOverride>(TestDovecot::caFile());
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
            .listKeys = keys};
}

Ran TestMailboxCheck::Check(const MailboxCheckRequest& request)
{
    MailboxCheck check;
    QSignalSpy finished(&check, &MailboxCheck::Finished);
    check.Start(request);
    Ran ran;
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
    for (const QByteArray& mail :
         {PlainMail(1), Dsn(tag, QStringLiteral("tot@example.org")),
          Dsn(otherTag, QStringLiteral("fremd@example.org")),
          Dsn(tag, QStringLiteral("langsam@example.org"), "delayed", "4.4.1"), AutoReply(tag),
          Unsubscribe(QStringLiteral("ANNA@Example.ORG")), Unsubscribe(QStringLiteral("fremd@example.net")),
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

// A new UIDVALIDITY: everything is read again, and nothing is taken twice.
void TestMailboxCheck::mailboxStartsOver()
{
    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    MailboxCheckRequest request =
        Request(dovecot, {QStringLiteral("anna@example.org"), QStringLiteral("tot@example.org")});
    QVERIFY(dovecot.addMessage(Dsn(request.listTag, QStringLiteral("tot@example.org"))));
    QVERIFY(dovecot.addMessage(Unsubscribe(QStringLiteral("anna@example.org"))));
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
    QVERIFY(dovecot.addMessage(Unsubscribe(QStringLiteral("tot@example.org"))));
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
    QVERIFY(dovecot.addMessage(Unsubscribe(QStringLiteral("anna@example.org"))));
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
