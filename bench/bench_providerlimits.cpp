// A provider that allows 120 messages a minute, against a run at "ungebremst": how
// much of the allowance the run uses once it has found the pace by itself. The
// server is a token bucket (5 at once, then 2 a second; a MAIL FROM beyond it gets
// "451 4.7.1 …"), the list has 100 addresses, and the waits are the real ones.
// Prints:
//   share of the allowance used: the ideal time divided by the time taken (target
//   >= 0.8). The ideal time is that of a client that knows the bucket: the first 5
//   at once, then one every half second, so the 100th goes out after 95 / 2 = 47.5 s.
//   refusals per 100 messages (target <= 20)
//   addresses reached (target 100 of 100), and any reached twice
//   when each wait began and what it waited for, to see the run find its pace
//   the pace against a server that refuses every other message (each goes through
//   at its second try), from the pace's own arithmetic
//
//   bench_providerlimits [runs]   (default 1; 0 prints only the arithmetic)

#include "desktoprecorder.h"
#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/pacing.h"
#include "mailing/runcontrol.h"
#include "smtpserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kAddresses = 100;
constexpr double kPerMinute = 120;
constexpr int kBurst = 5;
constexpr double kIdealSeconds = (kAddresses - kBurst) * 60.0 / kPerMinute;

// The window, noting when the run begins to wait.
class TimedWindow : public FakeRunWindow
{
public:
    QElapsedTimer clock;
    QStringList waits;
    bool waiting = false;

    void SetStatusText(const QString& text) override
    {
        const bool nowWaiting = text.startsWith(QStringLiteral("Der Server nimmt vorerst"));
        if (nowWaiting && !waiting) {
            const QString left = text.section(QStringLiteral(", in "), -1).trimmed();
            waits << QStringLiteral("%1 s (%2)").arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1).arg(left);
        }
        waiting = nowWaiting;
    }
};

void OneRun(const QString& addressFile)
{
    TestSmtpServer server({.pipelining = true, .bucketPerMinute = kPerMinute, .bucketBurst = kBurst});
    if (!server.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return;
    }
    TimedWindow window;
    window.inputs.account.server = server.serverText();
    window.inputs.account.login.clear();
    window.inputs.account.password.clear();
    window.addressFile = addressFile;
    window.ignoreErrors = true;
    MailingRun run(window);
    window.clock.start();
    run.StartRun(RunMode::RealMailing);
    WaitForRunEnd(run);
    const double seconds = double(window.clock.elapsed()) / 1000.0;

    const TestSmtpServer::Events events = server.events();
    QMap<QString, int> received;
    for (const TestSmtpServer::Message& message : server.messages()) {
        for (const QString& recipient : message.recipients)
            ++received[recipient.toLower()];
    }
    int twice = 0;
    for (int count : received)
        twice += count > 1 ? 1 : 0;
    const int accepted = int(server.messages().size());
    std::printf(
        "120 per minute, burst 5, ungebremst: %.1f s taken, ideal %.1f s, share of the allowance used "
        "%.3f\n",
        seconds, kIdealSeconds, kIdealSeconds / seconds);
    std::printf("refusals: %d for %d messages accepted, %.1f per 100 messages; connections %d\n",
                events.refusedMails, accepted, 100.0 * events.refusedMails / std::max(accepted, 1),
                events.connections);
    std::printf("addresses reached: %lld of %d, reached more than once: %d\n", qint64(received.size()),
                kAddresses, twice);
    std::printf("waits began at: %s\n", qPrintable(window.waits.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

// Refused once, then accepted, message after message, from "ungebremst".
void AlternatingServer()
{
    Pacing pacing(100);
    QStringList figures;
    for (int message = 1; message <= 15; ++message) {
        pacing.Refused();
        pacing.Accepted();
        if (message % 5 == 0)
            figures
                << QStringLiteral("after %1: %2 s").arg(message).arg(pacing.IntervalMs() / 1000.0, 0, 'f', 1);
    }
    std::printf("a server that refuses every other message, time between two messages %s\n",
                qPrintable(figures.join(QStringLiteral(", "))));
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
    const int runs = argc > 1 ? std::max(0, QString::fromLocal8Bit(argv[1]).toInt()) : 1;

    for (int i = 0; i < runs; ++i) {
        // Each run its own list, so that none is offered as the rest of another.
        QFile list(dir.filePath(QStringLiteral("kunden%1.txt").arg(i)));
        list.open(QIODevice::WriteOnly);
        for (int j = 0; j < kAddresses; ++j)
            list.write(QStringLiteral("kunde%1@example.org\r\n").arg(j).toUtf8());
        list.close();
        OneRun(list.fileName());
    }
    AlternatingServer();
    return 0;
}
