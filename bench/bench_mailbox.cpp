// The check of the sender's mailbox over loopback IMAP, against a private Dovecot
// (IMAPS): an inbox of 20,000 messages, 200 of them bounces and replies that concern
// the list (hard and delayed DSNs, "Abmelden" replies, out-of-office notes), the
// rest ordinary mail with the headers a provider's mail has. Prints:
//   first check: seconds (target <= 15) and the process's peak memory during it
//   (target <= 150 MB), with what it took and counted and how much Dovecot sent
//   second check with nothing new: seconds (target <= 1)
// and then, for what a stranger may send:
//   a forged bounce that names 20,000 addresses of the list: the check's seconds, the
//   longest stall of the event loop (target < 50 ms), the peak memory, and that it
//   takes nothing;
//   20,000 addresses that a check may take (once the user agreed), written into lists
//   of 20,000 lines: seconds (target < 1) and the longest stall (target < 50 ms).
//
//   bench_mailbox [messages]   (default 20000)

#include "dovecotserver.h"
#include "mailbox/mailboxcheck.h"
#include "mailbox/mailboxtaking.h"
#include "peakmemory.h"
#include "returnedmail.h"
#include "smtp/mailingmark.h"
#include "stallmeter.h"
#include "text/asynctask.h"
#include "text/userstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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
    // Whatever it asks, the answer is yes: the bench measures what taking costs.
    check.SetQuestions([](const QString&, std::function<void(bool)> answered) {
        QTimer::singleShot(0, [answered = std::move(answered)] { answered(true); });
    });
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

QByteArray ListOf(const QString& path, int entries)
{
    QByteArray bytes;
    for (int i = 0; i < entries; ++i)
        bytes += Reader(i).toUtf8() + "\r\n";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return bytes;
}

// A stranger's bounce that names every address of a list of 20,000, and quotes the
// list's public tag.
int ForgedBounceOf20000(const QTemporaryDir& dir)
{
    TestDovecot dovecot;
    if (!dovecot.isRunning())
        return 1;
    const QString listFile = dir.filePath(QStringLiteral("gross.txt"));
    ListOf(listFile, 20000);
    const QByteArray tag = ListTag(listFile);
    QStringList failed;
    for (int i = 0; i < 20000; ++i)
        failed << Reader(i);
    dovecot.addMessage(
        "From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\nTo: " + kReturnedMailSender.toUtf8() +
        "\r\nSubject: Undelivered Mail Returned to Sender\r\nX-Failed-Recipients: " +
        failed.join(QStringLiteral(", ")).toUtf8() +
        "\r\n\r\n550 5.1.1 User unknown\r\n\r\nMessage-ID: <x.q" + tag + "@example.org>\r\n");
    const MailboxCheckRequest request{.server = dovecot.imapsServerText(),
                                      .login = dovecot.options().user,
                                      .password = dovecot.options().password,
                                      .addressFile = listFile,
                                      .listTag = tag};
    ResetPeakMemory();
    const long before = ProcStatusKb("VmRSS");
    StallMeter stalls;
    const Checked checked = RunCheck(request);
    std::printf(
        "forged bounce naming 20,000 addresses: %.2f s, longest stall %.1f ms (target < 50), peak %.1f "
        "MB (%.1f over before)\n  %s\n",
        checked.seconds, stalls.LongestMs(), double(ProcStatusKb("VmHWM")) / 1024.0,
        double(ProcStatusKb("VmHWM") - before) / 1024.0, qPrintable(checked.report.Line()));
    return 0;
}

// 20,000 addresses that a check may take, written into lists of 20,000 lines on the
// worker, as a check does once the user has agreed.
void Write20000(const QTemporaryDir& dir)
{
    const QString listFile = dir.filePath(QStringLiteral("schreiben.txt"));
    ListOf(listFile, 20000);
    QFile undeliverable(dir.filePath(QStringLiteral("schreiben-unzustellbar.txt")));
    undeliverable.open(QIODevice::WriteOnly);
    for (int i = 20000; i < 40000; ++i)
        undeliverable.write(Reader(i).toUtf8() + "\r\n");
    undeliverable.close();
    MailboxFindings findings;
    for (int i = 0; i < 20000; ++i)
        findings.proven << TakenAddress{.address = Reader(i),
                                        .reason = QStringLiteral("Unzustellbar (5.1.1)")};
    findings.provenMails = 20000;
    SerialWorker worker;
    QObject context;
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    MailboxCheckReport report;
    bool done = false;
    worker.Run(
        &context, [&] { return WriteTaken({.addressFile = listFile}, findings, {}); },
        [&](MailboxCheckReport written) {
            report = std::move(written);
            done = true;
        });
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        std::printf("the write did not end within a minute\n");
    std::printf("20,000 addresses written into a list of 20,000: %.3f s (target < 1), longest stall %.1f ms "
                "(target < 50), %lld taken\n",
                double(clock.nsecsElapsed()) / 1e9, stalls.LongestMs(),
                qlonglong(report.undeliverable.size()));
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
    const ServerConnection::TrustedCaFileOverride trust(TestDovecot::caFile());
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
                mail = UnsubscribeByLink(Reader(k), tag);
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
                                      .listKeys = [listBytes] { return AddressKeysOf(listBytes); }};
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
    if (ForgedBounceOf20000(dir) != 0)
        return 1;
    Write20000(dir);
    return 0;
}
