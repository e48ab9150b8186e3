// Mailing throughput and window responsiveness. Prints one figure per line.
//
// Loopback, against a local SMTP sink:
//   rate share of the 600/min that "ungebremst" allows (300 addresses, each outcome
//   written to the delivery record and synced to disk; target >= 0.98)
//   process CPU time per message in that run (target <= 1.2 ms)
//   longest event-loop stall during a second such run (target <= 10 ms): the probe,
//   a timer of 1 ms, costs more CPU than the run, so it has a run of its own
//   longest stall while the server delays every reply by 2 s (target <= 50 ms)
//   peak memory growth while a 50 MB attachment goes out
//
// At a provider's distance: through a proxy with 40 ms round trip to a server with
// STARTTLS, AUTH and PIPELINING, at "ungebremst", 50 addresses:
//   rate share of 600/min (target >= 0.9), and the same where the server offers no
//   PIPELINING
//   connections and AUTH exchanges for a list with 30 % refused recipients
//   (target 1 and 1)
//   for comparison, in the same run: Python's smtplib sending the same 50 over one
//   connection through the same proxy
//
//   bench_mailing [loopback|slow|attachment|distance …]   (default: all, in this order)

#include "desktoprecorder.h"
#include "fakerunwindow.h"
#include "latencyproxy.h"
#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/runcontrol.h"
#include "peakmemory.h"
#include "scratchuserstore.h"
#include "smtp/session.h"
#include "smtpserver.h"
#include "stallmeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

namespace {

const QString kLogin = QStringLiteral("versand");
const QString kPassword = QStringLiteral("Geh3im!Wort");
const QString kSender = QStringLiteral("versand@example.org");
constexpr int kFarAddresses = 50;
constexpr int kRoundTripMs = 40;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

MessageInputs Inputs(const QString& server)
{
    MessageInputs in;
    in.account.senderName = QStringLiteral("Jörg Müller");
    in.account.senderAddress = kSender;
    in.subject = QStringLiteral("Neuigkeiten für März");
    in.text = QStringLiteral("Liebe Leserin, lieber Leser,\r\n\r\nhier sind die Neuigkeiten.\r\n");
    in.account.server = server;
    return in;
}

QString WriteAddressList(const QTemporaryDir& dir, const QString& name, const QStringList& addresses)
{
    QFile list(dir.filePath(name));
    list.open(QIODevice::WriteOnly);
    for (const QString& address : addresses)
        list.write((address + QStringLiteral("\r\n")).toUtf8());
    return list.fileName();
}

QStringList Readers(const QString& prefix, int count)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i)
        addresses << QStringLiteral("%1%2@example.org").arg(prefix).arg(i);
    return addresses;
}

struct RunFigures
{
    int delivered = 0;
    double seconds = 0;
    int connections = 0;
    int authExchanges = 0;
    double Share() const { return double(delivered) / (seconds / 60.0) / 600.0; }
};

// One run at "ungebremst" through the proxy, logged in.
RunFigures RunThroughProxy(const TestSmtpServer& server, const LatencyProxy& proxy,
                           const QString& addressFile)
{
    const TestSmtpServer::Events before = server.events();
    const qsizetype deliveredBefore = server.messages().size();
    FakeRunWindow window;
    window.inputs = Inputs(proxy.serverText());
    window.inputs.account.login = kLogin;
    window.inputs.account.password = kPassword;
    window.addressFile = addressFile;
    window.ignoreErrors = true; // as anyone sending to hundreds would
    MailingRun run(window);
    QElapsedTimer clock;
    clock.start();
    run.StartRun(RunMode::RealMailing);
    WaitForRunEnd(run);
    RunFigures figures;
    figures.seconds = double(clock.elapsed()) / 1000.0;
    server.waitForAllClosed();
    const TestSmtpServer::Events after = server.events();
    figures.delivered = int(server.messages().size() - deliveredBefore);
    figures.connections = after.connections - before.connections;
    figures.authExchanges = after.authExchanges - before.authExchanges;
    return figures;
}

// Python's smtplib over one connection through the proxy; delivered 0 when it failed.
RunFigures SmtplibThroughProxy(const LatencyProxy& proxy, const QString& addressFile)
{
    QProcess python;
    const QString port = proxy.serverText().section(u':', -1);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUORVEL_SOURCE_DIR "/bench/smtplib_one_connection.py"),
                  QStringLiteral("--port"), port, QStringLiteral("--cafile"), TestSmtpServer::caFile(),
                  QStringLiteral("--user"), kLogin, QStringLiteral("--password"), kPassword,
                  QStringLiteral("--sender"), kSender, QStringLiteral("--addresses"), addressFile});
    RunFigures figures;
    if (!python.waitForFinished(180000)) {
        python.kill();
        python.waitForFinished();
    }
    const QString output = QString::fromUtf8(python.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("SENT (\\d+) SECONDS ([0-9.]+)")).match(output);
    if (!match.hasMatch()) {
        std::fprintf(stderr, "smtplib: %s\n", python.readAllStandardError().constData());
        return figures;
    }
    figures.delivered = match.captured(1).toInt();
    figures.seconds = match.captured(2).toDouble();
    return figures;
}

// One run of 300 at "ungebremst" to a list named listName: delivered, minutes, CPU
// seconds, and with probeStalls the longest stall from the start to the end of the run.
struct LoopbackRun
{
    int delivered = 0;
    double minutes = 0;
    double cpuSeconds = 0;
    QString record;
    double longestStallMs = 0;
};

LoopbackRun RunOnLoopback(const QTemporaryDir& dir, const QString& listName, bool probeStalls)
{
    TestSmtpServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return {};
    }
    FakeRunWindow window;
    window.inputs = Inputs(server.serverText());
    window.addressFile = WriteAddressList(dir, listName, Readers(QStringLiteral("leser"), 300));
    MailingRun run(window);
    std::optional<StallMeter> stalls;
    if (probeStalls)
        stalls.emplace();
    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    run.StartRun(RunMode::RealMailing);
    WaitForRunEnd(run);
    return {.delivered = int(server.messages().size()),
            .minutes = double(clock.elapsed()) / 60000.0,
            .cpuSeconds = CpuSeconds() - cpuBefore,
            .record = QFileInfo(FindNewestRecord(window.addressFile)->path).fileName(),
            .longestStallMs = stalls ? stalls->LongestMs() : 0.0};
}

void Loopback(const QTemporaryDir& dir)
{
    const LoopbackRun measured = RunOnLoopback(dir, QStringLiteral("adressen.txt"), false);
    std::printf("messages delivered: %d of 300\n", measured.delivered);
    std::printf("rate share of 600 per minute, delivery record written: %.3f\n",
                double(measured.delivered) / measured.minutes / 600.0);
    std::printf("delivery record: %s\n", qPrintable(measured.record));
    std::printf("CPU time per message: %.2f ms\n",
                measured.cpuSeconds * 1000.0 / std::max(measured.delivered, 1));
    std::fflush(stdout);
    const LoopbackRun probed = RunOnLoopback(dir, QStringLiteral("adressen2.txt"), true);
    std::printf("longest event-loop stall (ungebremst): %.1f ms\n", probed.longestStallMs);
    std::fflush(stdout);
}

void SlowServer()
{
    TestSmtpServer server({.replyDelaySeconds = 2});
    FakeRunWindow window;
    window.inputs = Inputs(server.serverText());
    MailingRun run(window);
    StallMeter stall;
    run.StartRun(RunMode::TestMailing); // the sender's own address, once
    WaitForRunEnd(run);
    std::printf("longest event-loop stall (server replies after 2 s): %.1f ms\n", stall.LongestMs());
    std::fflush(stdout);
}

void LargeAttachment(const QTemporaryDir& dir)
{
    TestSmtpServer server;
    const QString path = dir.filePath(QStringLiteral("groß.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < 50; ++i) {
            for (qsizetype j = 0; j < block.size(); ++j)
                block[j] = char((j * 31 + i) & 0xFF);
            file.write(block);
        }
    }
    const bool reset = ResetPeakMemory();
    const long before = ProcStatusKb("VmRSS");
    MessageInputs in = Inputs(server.serverText());
    in.attachmentPath = path;
    SmtpSession session;
    const MailAttempt attempt = SendAndWait(
        {.message = in, .recipientName = "a@example.org", .recipientAddress = "a@example.org"}, session);
    const long peak = ProcStatusKb("VmHWM");
    std::printf(
        "peak memory growth sending a 50 MB attachment: %.1f MB over %.1f MB resident before (%s%s)\n",
        double(peak - before) / 1024.0, double(before) / 1024.0,
        attempt.result.Accepted() ? "delivered" : "FAILED",
        reset ? "" : "; the peak could not be reset, the figure may be too low");
    std::fflush(stdout);
}

void AtProviderDistance(const QTemporaryDir& dir)
{
    const ServerConnection::TrustedCaFileOverride trust(TestSmtpServer::caFile());
    const QStringList readers = Readers(QStringLiteral("fern"), kFarAddresses);
    const QString addressFile = WriteAddressList(dir, QStringLiteral("fern.txt"), readers);
    // 30 % of the list the server refuses at RCPT TO, spread over it.
    QStringList refused;
    QStringList mixed;
    for (int i = 0; i < kFarAddresses; ++i) {
        const bool dead = i % 10 == 1 || i % 10 == 4 || i % 10 == 7;
        const QString address = QStringLiteral("%1%2@example.org").arg(dead ? "alt" : "neu").arg(i);
        mixed << address;
        if (dead)
            refused << address;
    }
    const QString mixedFile = WriteAddressList(dir, QStringLiteral("gemischt.txt"), mixed);

    for (const bool pipelining : {true, false}) {
        TestSmtpServer server({.security = TestSmtpServer::Security::StartTls,
                               .user = kLogin,
                               .password = kPassword,
                               .rejectRecipients = refused,
                               .pipelining = pipelining});
        LatencyProxy proxy(server.port(), kRoundTripMs);
        if (!server.isRunning() || !proxy.isRunning()) {
            std::fprintf(stderr, "%s%s\n", qPrintable(server.errorString()), qPrintable(proxy.errorString()));
            return;
        }
        const char* offered = pipelining ? "PIPELINING offered" : "no PIPELINING";
        const RunFigures run = RunThroughProxy(server, proxy, addressFile);
        std::printf(
            "%d ms round trip, STARTTLS + AUTH, %s: %d of %d delivered in %.2f s, rate share of 600 per "
            "minute %.3f, connections %d, AUTH exchanges %d\n",
            kRoundTripMs, offered, run.delivered, kFarAddresses, run.seconds, run.Share(), run.connections,
            run.authExchanges);
        std::fflush(stdout);
        if (!pipelining)
            continue;

        const RunFigures withRefused = RunThroughProxy(server, proxy, mixedFile);
        std::printf(
            "%d ms round trip, %s, %lld of %d recipients refused: %d delivered in %.2f s, connections %d, "
            "AUTH exchanges %d\n",
            kRoundTripMs, offered, qint64(refused.size()), kFarAddresses, withRefused.delivered,
            withRefused.seconds, withRefused.connections, withRefused.authExchanges);
        std::fflush(stdout);

        const RunFigures smtplib = SmtplibThroughProxy(proxy, addressFile);
        std::printf(
            "%d ms round trip, Python smtplib over one connection (no pipelining), same %d: %d delivered "
            "in %.2f s, rate share of 600 per minute %.3f\n",
            kRoundTripMs, kFarAddresses, smtplib.delivered, smtplib.seconds,
            smtplib.delivered > 0 ? smtplib.Share() : 0.0);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopRecorder recorder; // no beeps, no boxes waiting for a click
    QTemporaryDir dir;
    const RecordFallbackFolderOverride fallback(dir.filePath(QStringLiteral("Quorvel-Versand")));
    const ScratchUserStore store; // which servers spoke TLS stays out of the user's store

    QStringList sections = app.arguments().mid(1);
    if (sections.isEmpty())
        sections = {QStringLiteral("loopback"), QStringLiteral("slow"), QStringLiteral("attachment"),
                    QStringLiteral("distance")};
    if (sections.contains(QStringLiteral("loopback")))
        Loopback(dir);
    if (sections.contains(QStringLiteral("slow")))
        SlowServer();
    if (sections.contains(QStringLiteral("attachment")))
        LargeAttachment(dir);
    if (sections.contains(QStringLiteral("distance")))
        AtProviderDistance(dir);
    return 0;
}
