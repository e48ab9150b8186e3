// A provider's limit against a run at "ungebremst": how much of the allowance the run
// uses once it has found the limit by itself, what that costs in refusals, and
// whether a wait costs a new login. Each shape runs against aiosmtpd with a login
// (AUTH over loopback), with the real waits:
//   token bucket: 5 at once, then 120 a minute; 100 addresses. Ideal: the first 5 at
//     once, then one every half second, the 100th after 95 / 2 = 47.5 s.
//   fixed minute window: 20 a minute, the window beginning with the first message after
//     the last one ended (as Postfix's anvil counts); 100 addresses. Ideal: 20 at once,
//     20 more after each minute, one every 0.1 s: 4 min 1.9 s.
//   fixed hour window, shortened: 100 per 30 s stands in for 100 an hour, the pace's
//     windows shortened to match (12 s for the minute, 30 s for the hour); 150
//     addresses. Ideal: 100 at once, 50 more after 30 s: 34.9 s.
//   a pause: 10 taken, then every MAIL FROM refused for 20 s, once, then everything
//     ("451 4.7.1 Sending rate limit exceeded, try again later"); 40 addresses. Ideal:
//     10 at once, the pause, 30 at once: 0.9 + 20 + 2.9 = 23.8 s (target <= 35 s, <= 2
//     refusals).
//   a limit per connection: 10 messages a connection, the next MAIL FROM on it refused,
//     a new connection welcome at once; 100 addresses. Ideal: one every 0.1 s, 9.9 s
//     (target >= 0.9 of it, 10 connections, <= 1 refusal). Once with "421" (the server
//     ends the connection), once with "451" (it keeps it).
// Prints for each shape:
//   share of the allowance used: the ideal time divided by the time taken (target >= 0.9)
//   refusals per 100 messages (target <= 3)
//   waits (under a minute / longer), logins, connections, logins per wait beyond those a
//   run needs anyway (a connection serves 100 messages at most) (target 0 for waits
//   under 60 s, the probe's new connection aside)
//   addresses reached (target all) and any reached twice
//   when each wait began and how long it was, and what the run believed of the server
// and, from the pace's own arithmetic, the pace against a server that refuses every
// other message (each goes through at its second try).
//
//   bench_providerlimits [runs] [bucket|minute|hour|pause|connection|connection451 ...]
//   (default 1 run of each; 0 runs: only the arithmetic)

#include "desktoprecorder.h"
#include "fakerunwindow.h"
#include "mailing/deliveryrecord.h"
#include "mailing/pacing.h"
#include "mailing/runcontrol.h"
#include "scratchuserstore.h"
#include "smtpserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("versand");
const QString kPassword = QStringLiteral("Geh3im!Wort");

struct Shape
{
    const char* name;
    const char* title;
    TestSmtpServer::Options server;
    int addresses;
    double idealSeconds;
    std::optional<Pacing::Limits> limits;
};

// The window, noting when each wait begins and ends, and what the run says it believes.
class TimedWindow : public FakeRunWindow
{
public:
    QElapsedTimer clock;
    QList<std::pair<double, double>> waits; // began, lasted (seconds)
    QString learned;

    void SetStatusText(const QString& text) override
    {
        const double now = double(clock.elapsed()) / 1000.0;
        const bool waiting = text.startsWith(QStringLiteral("Warten auf den Server"));
        if (waiting && !m_waitBegan)
            m_waitBegan = now;
        if (!waiting && m_waitBegan) {
            waits << std::pair{*m_waitBegan, now - *m_waitBegan};
            m_waitBegan.reset();
        }
        if (text.startsWith(QStringLiteral("Der Server ")))
            learned = text;
        FakeRunWindow::SetStatusText(text);
    }

private:
    std::optional<double> m_waitBegan;
};

void OneRun(const Shape& shape, const QString& addressFile)
{
    std::optional<Pacing::LimitsOverride> limits;
    if (shape.limits)
        limits.emplace(*shape.limits);
    TestSmtpServer::Options options = shape.server;
    options.user = kUser;
    options.password = kPassword;
    options.pipelining = true;
    TestSmtpServer server(options);
    if (!server.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return;
    }
    TimedWindow window;
    window.inputs.account.server = server.serverText();
    window.inputs.account.login = kUser;
    window.inputs.account.password = kPassword;
    window.addressFile = addressFile;
    window.ignoreErrors = true;
    MailingRun run(window);
    window.clock.start();
    run.StartRun(RunMode::RealMailing);
    WaitForRunEnd(run);
    const double seconds = double(window.clock.elapsed()) / 1000.0;
    server.waitForAllClosed();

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
    int shortWaits = 0;
    QStringList waits;
    for (const auto& [began, lasted] : window.waits) {
        shortWaits += lasted < 60 ? 1 : 0;
        waits << QStringLiteral("%1 s (%2 s)").arg(began, 0, 'f', 1).arg(lasted, 0, 'f', 1);
    }
    const int logins = events.authExchanges;
    // A connection serves so many messages at most: the logins for them (refused ones count) are what a run
    // needs without any wait.
    const int needed = (accepted + events.refusedMails + SmtpSession::kMaxMessagesPerConnection - 1) /
                       SmtpSession::kMaxMessagesPerConnection;
    std::printf("%s:\n", shape.title);
    std::printf("  %.1f s taken, ideal %.1f s, share of the allowance used %.3f\n", seconds,
                shape.idealSeconds, shape.idealSeconds / seconds);
    std::printf("  refusals: %d for %d messages accepted, %.1f per 100 messages\n", events.refusedMails,
                accepted, 100.0 * events.refusedMails / std::max(accepted, 1));
    std::printf("  waits: %lld (%d under a minute); logins %d (%d without waits), connections %d, NOOPs %d; "
                "logins per wait %.2f\n",
                qint64(window.waits.size()), shortWaits, logins, needed, events.connections, events.noops,
                window.waits.isEmpty() ? 0.0
                                       : double(std::max(logins - needed, 0)) / double(window.waits.size()));
    std::printf("  addresses reached: %lld of %d, reached more than once: %d\n", qint64(received.size()),
                shape.addresses, twice);
    std::printf("  waits began at: %s\n", qPrintable(waits.join(QStringLiteral(", "))));
    std::printf("  believed: %s\n",
                qPrintable(window.learned.isEmpty() ? QStringLiteral("-") : window.learned));
    std::fflush(stdout);
}

// Refused once, then accepted, message after message, from "ungebremst".
void AlternatingServer()
{
    Pacing pacing(100);
    Pacing::Time now{0};
    QStringList figures;
    for (int message = 1; message <= 15; ++message) {
        now += pacing.Refused(now).wait;
        pacing.Accepted(now);
        const int interval = pacing.IntervalMs(100, now);
        now += Pacing::Time(interval);
        if (message % 5 == 0)
            figures << QStringLiteral("after %1: %2 s").arg(message).arg(interval / 1000.0, 0, 'f', 1);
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
    QStringList chosen;
    for (int i = 2; i < argc; ++i)
        chosen << QString::fromLocal8Bit(argv[i]);

    const Shape shapes[] = {
        {"bucket",
         "token bucket, 120 a minute, 5 at once, 100 addresses",
         {.bucketPerMinute = 120, .bucketBurst = 5},
         100,
         95 / 2.0,
         std::nullopt},
        {"minute",
         "fixed minute window, 20 a minute, 100 addresses",
         {.windowCount = 20, .windowSeconds = 60},
         100,
         4 * 60 + 19 * 0.1,
         std::nullopt},
        {"hour",
         "fixed hour window shortened: 100 per 30 s, the pace's windows 12 s and 30 s, 150 addresses",
         {.windowCount = 100, .windowSeconds = 30},
         150,
         30 + 49 * 0.1,
         Pacing::Limits{.windows = {12s, 30s}}},
        {"pause",
         "a pause of 20 s after 10, once, 40 addresses",
         {.pauseAfter = 10, .pauseSeconds = 20},
         40,
         0.9 + 20 + 2.9,
         std::nullopt},
        {"connection",
         "10 messages a connection, then 421, 100 addresses",
         {.connectionLimit = 10,
          .connectionLimitReply = QStringLiteral("421 4.7.0 Too many messages on this connection, closing")},
         100,
         9.9,
         std::nullopt},
        {"connection451",
         "10 messages a connection, then 451, 100 addresses",
         {.connectionLimit = 10},
         100,
         9.9,
         std::nullopt},
    };
    int list = 0;
    for (int i = 0; i < runs; ++i) {
        for (const Shape& shape : shapes) {
            if (!chosen.isEmpty() && !chosen.contains(QString::fromLatin1(shape.name)))
                continue;
            // Each run its own list and its own memory of the server, so that none is
            // offered as the rest of another and none starts at a pace learned before.
            const ScratchUserStore store;
            QFile addresses(dir.filePath(QStringLiteral("kunden%1.txt").arg(list++)));
            addresses.open(QIODevice::WriteOnly);
            for (int j = 0; j < shape.addresses; ++j)
                addresses.write(QStringLiteral("kunde%1@example.org\r\n").arg(j).toUtf8());
            addresses.close();
            OneRun(shape, addresses.fileName());
        }
    }
    AlternatingServer();
    return 0;
}
