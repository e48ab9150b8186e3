// The check of the sender's mailbox over loopback IMAP, against a private Dovecot
// (IMAPS): an inbox of 20,000 messages, 200 of them bounces and replies that concern
// the list (hard and delayed DSNs, "Abmelden" replies, out-of-office notes), the
// rest ordinary mail with the headers a provider's mail has. Prints:
//   first check: seconds (target <= 15) and the process's peak memory during it
//   (target <= 150 MB), with what it took and counted and how much Dovecot sent
//   second check with nothing new: seconds (target <= 1)
//
//   bench_mailbox [messages]   (default 20000)

#include "dovecotserver.h"
#include "mailbox/mailboxcheck.h"
#include "peakmemory.h"
#include "returnedmail.h"
#include "smtp/mailingmark.h"
#include "text/userstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kHardBounces = 120;
constexpr int kDelayed = 30;
constexpr int kUnsubscribes = 30;
constexpr int kOutOfOffice = 20;
constexpr int kConcerning = kHardBounces + kDelayed + kUnsubscribes + kOutOfOffice;
constexpr int kListSize = 5000;

QString Reader(int n)
{
    return QStringLiteral("kunde%1@example.org").arg(n);
}

// Ordinary mail as it lies in a provider's inbox: trace headers, a signature, a few KB.
QByteArray OrdinaryMail(int n)
{
    const QByteArray number = QByteArray::number(n);
    QByteArray mail = "Return-Path: <kollege" + number +
                      "@example.com>\r\n"
                      "Received: from mx.example.com (mx.example.com [192.0.2.10])\r\n"
                      "\tby mail.example.org (Postfix) with ESMTPS id 4F1A2" +
                      number +
                      "\r\n\tfor <absender@example.org>; Mon, 14 Dec 2026 08:00:00 +0100 (CET)\r\n"
                      "Received: from [10.0.0.5] (unknown [198.51.100.7])\r\n"
                      "\tby mx.example.com (Postfix) with ESMTPSA id 9C3B" +
                      number +
                      "\r\n\tfor <absender@example.org>; Mon, 14 Dec 2026 07:59:58 +0100 (CET)\r\n"
                      "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=mail;\r\n"
                      "\tbh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; h=From:To:Subject:Date;\r\n"
                      "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSwganVzdCBhcyBsb25nIGFzIG9uZQ==\r\n";
    mail += PlainMail(n);
    mail +=
        QByteArray("Viele Grüße\r\n-- \r\nKollege aus dem Nachbarbüro, Telefon 0221 123456\r\n").repeated(20);
    return mail;
}

struct Checked
{
    MailboxCheckReport report;
    double seconds = 0;
    bool finished = false;
};

Checked RunCheck(const MailboxCheckRequest& request)
{
    MailboxCheck check;
    QSignalSpy finished(&check, &MailboxCheck::Finished);
    QElapsedTimer clock;
    clock.start();
    check.Start(request);
    Checked checked;
    checked.finished = finished.wait(600000);
    checked.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (checked.finished)
        checked.report = finished.takeFirst().at(0).value<MailboxCheckReport>();
    return checked;
}

// What Dovecot sent over the first `sessions` IMAP sessions, once it has logged them.
qint64 BytesSent(const TestDovecot& dovecot, int sessions)
{
    static const QRegularExpression out(QStringLiteral(R"(imap\(.*Disconnected: .* out=(\d+))"));
    qint64 total = -1;
    const bool logged = QTest::qWaitFor(
        [&] {
            total = 0;
            int seen = 0;
            for (auto match = out.globalMatch(dovecot.logText()); match.hasNext() && seen < sessions; ++seen)
                total += match.next().captured(1).toLongLong();
            return seen == sessions;
        },
        5000);
    return logged ? total : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<MailboxCheckReport>();
    const int messages = argc > 1 ? std::max(kConcerning, QString::fromLocal8Bit(argv[1]).toInt()) : 20000;
    if (const QString why = TestDovecot::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    const UserStoreOverride store(dir.filePath(QStringLiteral("store.ini")));
    const ImapSession::TrustedCaFileOverride trust(TestDovecot::caFile());
    TestDovecot dovecot;
    if (!dovecot.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(dovecot.errorString()));
        return 1;
    }

    const QString listFile = dir.filePath(QStringLiteral("kunden.txt"));
    QByteArray listBytes;
    for (int i = 0; i < kListSize; ++i)
        listBytes += Reader(i).toUtf8() + "\r\n";
    QFile list(listFile);
    list.open(QIODevice::WriteOnly);
    list.write(listBytes);
    list.close();
    const QByteArray tag = ListTag(listFile);

    // The concerning ones spread evenly through the inbox.
    QElapsedTimer clock;
    clock.start();
    const int every = messages / kConcerning;
    int concerning = 0;
    for (int i = 0; i < messages; ++i) {
        QByteArray mail;
        if (i % every == every - 1 && concerning < kConcerning) {
            const int k = concerning++;
            if (k < kHardBounces)
                mail = Dsn(tag, Reader(k));
            else if (k < kHardBounces + kDelayed)
                mail = Dsn(tag, Reader(k), "delayed", "4.4.1");
            else if (k < kHardBounces + kDelayed + kUnsubscribes)
                mail = Unsubscribe(Reader(k));
            else
                mail = AutoReply(tag);
        } else {
            mail = OrdinaryMail(i);
        }
        if (!dovecot.addMessage(mail)) {
            std::fprintf(stderr, "could not put message %d into the mailbox\n", i);
            return 1;
        }
    }
    std::printf("inbox of %d messages (%d concerning the list) written in %.1f s\n", messages, concerning,
                double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);

    const MailboxCheckRequest request{.server = dovecot.imapsServerText(),
                                      .login = dovecot.options().user,
                                      .password = dovecot.options().password,
                                      .addressFile = listFile,
                                      .listTag = tag,
                                      .listKeys = std::make_shared<AddressKeySet>(AddressKeysOf(listBytes))};
    const bool reset = ResetPeakMemory();
    const long before = ProcStatusKb("VmRSS");
    const Checked first = RunCheck(request);
    const long peak = ProcStatusKb("VmHWM");
    std::printf("first check: %.2f s (target <= 15), peak memory %.1f MB (target <= 150), %.1f MB over the "
                "%.1f MB before%s\n",
                first.seconds, double(peak) / 1024.0, double(peak - before) / 1024.0, double(before) / 1024.0,
                reset ? "" : " (the peak could not be reset: it may be that of an earlier section)");
    std::printf("  %s\n",
                qPrintable(first.finished ? first.report.Line() : QStringLiteral("did not finish")));
    const qint64 sentFirst = BytesSent(dovecot, 1);
    std::printf("  header fields of %d messages read; Dovecot sent %.1f MB\n", first.report.newMessages,
                double(sentFirst) / (1024.0 * 1024.0));
    std::fflush(stdout);

    const Checked second = RunCheck(request);
    std::printf("second check, nothing new: %.3f s (target <= 1); %d messages read, %s\n", second.seconds,
                second.report.newMessages,
                qPrintable(second.finished ? second.report.Line() : QStringLiteral("did not finish")));
    std::printf("  Dovecot sent %.1f KB\n", double(BytesSent(dovecot, 2) - sentFirst) / 1024.0);
    std::fflush(stdout);
    return 0;
}
