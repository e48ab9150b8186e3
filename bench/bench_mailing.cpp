// Mailing throughput and window responsiveness against a local SMTP sink.
// Prints one figure per line:
//   rate share of the 600/min that "ungebremst" allows (300 addresses, each outcome
//   written to the delivery record and synced to disk; target >= 0.98)
//   longest event-loop stall during that run (target <= 50 ms)
//   longest stall while the server delays every reply by 2 s (target <= 50 ms)
//   process CPU time per message
//   peak memory growth while a 50 MB attachment goes out
//   through a proxy with 40 ms round trip to a STARTTLS + AUTH server, at "ungebremst":
//   rate share of 600/min with one session per run (target >= 0.45), connections
//   opened and AUTH exchanges, and the same with session reuse switched off

#include "desktoprecorder.h"
#include "fakerunwindow.h"
#include "latencyproxy.h"
#include "mailing/deliveryrecord.h"
#include "mailing/mailcomponent.h"
#include "mailing/runcontrol.h"
#include "smtp/session.h"
#include "smtpserver.h"
#include "stallmeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// The window as a run sees it, at "ungebremst", with no box waiting for a click.
class BenchWindow : public FakeRunWindow
{
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void WaitForRunEnd(MailingRun& run)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!run.IsRunning())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

MessageInputs Inputs(const TestSmtpServer& server)
{
    MessageInputs in;
    in.senderName = QStringLiteral("Jörg Müller");
    in.senderAddress = QStringLiteral("versand@example.org");
    in.subject = QStringLiteral("Neuigkeiten für März");
    in.text = QStringLiteral("Liebe Leserin, lieber Leser,\r\n\r\nhier sind die Neuigkeiten.\r\n");
    in.server = server.serverText();
    return in;
}

QString WriteAddressList(const QTemporaryDir& dir, const QString& name, int count)
{
    QFile list(dir.filePath(name));
    list.open(QIODevice::WriteOnly);
    for (int i = 0; i < count; ++i)
        list.write(QStringLiteral("leser%1@example.org\r\n").arg(i).toUtf8());
    return list.fileName();
}

// One run at "ungebremst" through the proxy; prints its figures.
void RunAcrossInternet(const TestSmtpServer& server, const LatencyProxy& proxy, const QString& addressFile,
                       int count, const char* label)
{
    const TestSmtpServer::Events before = server.events();
    const int deliveredBefore = int(server.messages().size());
    BenchWindow window;
    window.inputs = Inputs(server);
    window.inputs.server = proxy.serverText();
    window.inputs.login = QStringLiteral("versand");
    window.inputs.password = QStringLiteral("Geh3im!Wort");
    window.addressFile = addressFile;
    MailingRun run(window);
    QElapsedTimer clock;
    clock.start();
    run.StartRun(RunMode::RealMailing);
    WaitForRunEnd(run);
    const double minutes = double(clock.elapsed()) / 60000.0;
    const TestSmtpServer::Events after = server.events();
    const int delivered = int(server.messages().size()) - deliveredBefore;
    std::printf("40 ms round trip, %s: %d of %d delivered, rate share of 600 per minute %.3f, "
                "connections opened %d, AUTH exchanges %d\n",
                label, delivered, count, double(delivered) / minutes / 600.0,
                after.connections - before.connections, after.authExchanges - before.authExchanges);
    std::fflush(stdout);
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

    {
        TestSmtpServer server;
        if (!server.isRunning()) {
            std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
            return 1;
        }
        const int count = 300;
        QFile list(dir.filePath(QStringLiteral("adressen.txt")));
        list.open(QIODevice::WriteOnly);
        for (int i = 0; i < count; ++i)
            list.write(QStringLiteral("leser%1@example.org\r\n").arg(i).toUtf8());
        list.close();

        BenchWindow window;
        window.inputs = Inputs(server);
        window.addressFile = list.fileName();
        MailingRun run(window);

        StallMeter stall;
        const double cpuBefore = CpuSeconds();
        QElapsedTimer clock;
        clock.start();
        run.StartRun(RunMode::RealMailing);
        WaitForRunEnd(run);
        const double minutes = double(clock.elapsed()) / 60000.0;
        const double cpu = CpuSeconds() - cpuBefore;
        const int delivered = int(server.messages().size());
        std::printf("messages delivered: %d of %d\n", delivered, count);
        std::printf("rate share of 600 per minute, delivery record written: %.3f\n",
                    double(delivered) / minutes / 600.0);
        std::printf("delivery record: %s\n",
                    qPrintable(QFileInfo(FindNewestRecord(window.addressFile)->path).fileName()));
        std::printf("longest event-loop stall (ungebremst): %.1f ms\n", stall.LongestMs());
        std::printf("CPU time per message: %.2f ms\n", cpu * 1000.0 / std::max(delivered, 1));
        std::fflush(stdout);
    }

    {
        TestSmtpServer::Options options;
        options.replyDelaySeconds = 2;
        TestSmtpServer server(options);
        BenchWindow window;
        window.inputs = Inputs(server);
        MailingRun run(window);
        StallMeter stall;
        run.StartRun(RunMode::TestMailing); // the sender's own address, once
        WaitForRunEnd(run);
        std::printf("longest event-loop stall (server replies after 2 s): %.1f ms\n", stall.LongestMs());
        std::fflush(stdout);
    }

    {
        TestSmtpServer server;
        const QString path = dir.filePath(QStringLiteral("groß.bin"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < 50; ++i) {
            for (qsizetype j = 0; j < block.size(); ++j)
                block[j] = char((j * 31 + i) & 0xFF);
            file.write(block);
        }
        file.close();
        block = QByteArray();
        const long before = PeakRssKb();
        MessageInputs in = Inputs(server);
        in.attachmentPath = path;
        SmtpSession session;
        const QString log =
            SendOneMail(
                {.message = in, .recipientName = "a@example.org", .recipientAddress = "a@example.org"},
                session)
                .log;
        const bool ok = log.contains(QStringLiteral("0 of 1 servers failed"));
        std::printf("peak memory growth sending a 50 MB attachment: %.1f MB (%s)\n",
                    double(PeakRssKb() - before) / 1024.0, ok ? "delivered" : "FAILED");
    }

    {
        TestSmtpServer::Options options;
        options.security = TestSmtpServer::Security::StartTls;
        options.user = QStringLiteral("versand");
        options.password = QStringLiteral("Geh3im!Wort");
        TestSmtpServer server(options);
        LatencyProxy proxy(server.port(), 40);
        if (!server.isRunning() || !proxy.isRunning()) {
            std::fprintf(stderr, "%s%s\n", qPrintable(server.errorString()), qPrintable(proxy.errorString()));
            return 1;
        }
        const SmtpSession::TrustedCaFileOverride trust(TestSmtpServer::caFile());
        const int count = 50;
        const QString addressFile = WriteAddressList(dir, QStringLiteral("fern.txt"), count);
        RunAcrossInternet(server, proxy, addressFile, count, "one session per run");
    }
    return 0;
}
