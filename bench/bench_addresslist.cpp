// How long a list of one million addresses takes to cut apart and to step through,
// and whether each step stays as cheap at the end of the list as at its start.
// No SMTP and no pacing: a recording component stands in for the mail component,
// and the steps are called directly, one after the other.

#include "desktoprecorder.h"
#include "mailing/runcontrol.h"
#include "recordingmail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kAddresses = 1'000'000;
constexpr int kBlock = 100'000;

class QuietWindow : public RunWindow
{
public:
    QString addressFile;
    MessageInputs ReadMessageInputs() const override
    {
        MessageInputs inputs;
        inputs.senderName = QStringLiteral("Absender");
        inputs.senderAddress = QStringLiteral("absender@example.org");
        inputs.subject = QStringLiteral("Betreff");
        inputs.text = QStringLiteral("Text");
        inputs.server = QStringLiteral("127.0.0.1");
        return inputs;
    }
    QString AddressFilePath() const override { return addressFile; }
    QString SelectedThroughputText() const override { return QStringLiteral("1 Emails/min"); }
    bool IgnoreErrors() const override { return true; }
    void SetInputsEnabled(bool) override {}
    void SetStatusText(const QString&) override {}
    void DrawProgress(float) override {}
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("adressen.txt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray bytes;
        bytes.reserve(kAddresses * 28);
        for (int i = 0; i < kAddresses; ++i) {
            // Every tenth address repeats an earlier one in other letters.
            if (i % 10 == 9)
                bytes += "Empfaenger" + QByteArray::number(i - 5) + "@Example.ORG\r\n";
            else
                bytes += "empfaenger" + QByteArray::number(i) + "@example.org\r\n";
        }
        file.write(bytes);
    }

    QString source;
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        source = QString::fromLatin1(file.readAll());
    }
    QElapsedTimer timer;
    timer.start();
    const QStringList entries = SplitAddressList(source);
    std::printf("split %d entries: %lld ms\n", int(entries.size()), timer.elapsed());

    RecordingMail mail;
    mail.recordCalls = false;
    DesktopRecorder desktop;
    QuietWindow window;
    window.addressFile = path;
    MailingRun run(window);
    run.Mode = RunMode::RealMailing;

    timer.restart();
    run.StartRun(); // reads, splits, and serves the first entry
    std::printf("start (read, split, first step): %lld ms\n", timer.elapsed());

    QElapsedTimer block;
    block.start();
    qint64 total = 0;
    int steps = 1;
    while (run.IsRunning()) {
        run.SendStep();
        if (++steps % kBlock == 0) {
            const qint64 ns = block.nsecsElapsed();
            total += ns;
            std::printf("steps %7d-%7d: %6.2f us per step\n", steps - kBlock + 1, steps,
                        double(ns) / kBlock / 1000.0);
            block.restart();
        }
    }
    total += block.nsecsElapsed();
    std::printf("all %d steps: %lld ms, %d messages, %d skipped as repeats\n", steps, total / 1'000'000,
                mail.instances, steps - mail.instances);
    return 0;
}
