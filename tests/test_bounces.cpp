// Bounces end to end: a real mailing through a private Postfix that takes its logins
// from a private Dovecot, accepts every recipient and then fails to deliver some;
// Postfix writes its own DSNs and delivers them over LMTP into the sender's Dovecot
// mailbox, a check of that mailbox finds exactly those addresses, and the next
// mailing skips them. Postfix runs
// only as root; elsewhere the test skips.

#include "dovecotserver.h"
#include "fakerunwindow.h"
#include "lists/unsubscribe.h"
#include "mailbox/mailboxcheck.h"
#include "mailing/deliveryrecord.h"
#include "mailing/runcontrol.h"
#include "postfixserver.h"
#include "smtp/mailingmark.h"
#include "smtp/session.h"
#include "testmain.h"
#include "text/files.h"
#include "text/userstore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestBounces : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failedRecipientsComeBackAsBounces();
};

void TestBounces::initTestCase()
{
    qRegisterMetaType<MailboxCheckReport>();
    for (const QString& why : {TestPostfix::unavailableReason(), TestDovecot::unavailableReason()}) {
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }
}

void TestBounces::failedRecipientsComeBackAsBounces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RecordFallbackFolderOverride fallback(dir.filePath(QStringLiteral("Versand")));
    const UserStoreOverride store(dir.filePath(QStringLiteral("store.ini")));
    // Postfix and Dovecot present the one test certificate, trusted by both sessions.
    const ServerConnection::TrustedCaFileOverride trust(TestPostfix::caFile());
    QStringList addresses;
    for (int i = 1; i <= 8; ++i)
        addresses << QStringLiteral("leser%1@example.org").arg(i);
    const QStringList failing{addresses[1], addresses[4], addresses[6]};

    TestDovecot dovecot;
    QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
    TestPostfix postfix({.failingRecipients = failing, .senderMailbox = &dovecot});
    QVERIFY2(postfix.isRunning(), qPrintable(postfix.errorString()));

    FakeRunWindow window;
    window.inputs.account.senderName = QStringLiteral("Jörg Müller");
    window.inputs.account.senderAddress = dovecot.options().user;
    window.inputs.subject = QStringLiteral("Neuigkeiten für März");
    window.inputs.text = QStringLiteral("Liebe Leserin, lieber Leser,\r\nhier sind die Neuigkeiten.\r\n");
    window.inputs.account.server = postfix.serverText();
    window.inputs.account.login = postfix.options().user;
    window.inputs.account.password = postfix.options().password;
    window.addressFile = dir.filePath(QStringLiteral("kunden.txt"));
    QFile list(window.addressFile);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write((addresses.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    list.close();
    MailingRun run(window);
    run.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(run, 30000));
    // Postfix took every recipient: the failures come later, by mail.
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 8 gesendet.")),
             qPrintable(window.statuses.last()));
    QVERIFY(postfix.events().saslMethods.contains(QStringLiteral("PLAIN")));
    QVERIFY2(dovecot.waitForMessages(int(failing.size()), 30000), qPrintable(postfix.logText()));

    MailboxCheck check;
    QSignalSpy finished(&check, &MailboxCheck::Finished);
    check.Start({.server = dovecot.imapsServerText(),
                 .login = dovecot.options().user,
                 .password = dovecot.options().password,
                 .addressFile = window.addressFile,
                 .listTag = ListTag(window.addressFile),
                 .listKeys = [file = window.addressFile] { return AddressKeysOf(ReadWholeFile(file)); }});
    QVERIFY(finished.wait(30000));
    const MailboxCheckReport report = finished.takeFirst().at(0).value<MailboxCheckReport>();
    QCOMPARE(report.Line(), QStringLiteral("Postfach: 3 unzustellbare Adressen übernommen."));
    QCOMPARE(report.newMessages, 3);
    QStringList taken = report.undeliverable;
    taken.sort();
    QCOMPARE(taken, failing);
    const AddressKeySet listed = AddressKeysOf(ReadWholeFile(UndeliverableListPath(window.addressFile)));
    QCOMPARE(listed.size(), failing.size());
    for (const QString& address : failing)
        QVERIFY2(listed.Contains(address.toUtf8()), qPrintable(address));

    // The next mailing leaves them out.
    MailingRun next(window);
    next.StartRun(RunMode::RealMailing);
    QVERIFY(WaitForRunEnd(next, 30000));
    QVERIFY2(window.statuses.last().startsWith(QStringLiteral("Fertig: 5 gesendet, 3 unzustellbar.")),
             qPrintable(window.statuses.last()));
}

QUORVEL_TEST_MAIN(TestBounces)
#include "test_bounces.moc"
