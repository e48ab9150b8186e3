#include "fakerunwindow.h"

#include "app/runboxes.h"
#include "desktop/platform.h"

#include <QEventLoop>
#include <QTimer>

FakeRunWindow::FakeRunWindow()
{
    inputs.senderName = QStringLiteral("Absender Name");
    inputs.senderAddress = QStringLiteral("absender@example.org");
    inputs.subject = QStringLiteral("Betreff %1");
    inputs.text = QStringLiteral("Zeile 1\r\nZeile 2\\n");
    inputs.server = QStringLiteral("127.0.0.1:2525");
    inputs.login = QStringLiteral("user");
    inputs.password = QStringLiteral("geheim");
}

void FakeRunWindow::Show(const RecordedBox& box)
{
    boxes.append(box);
    if (whileOpen)
        whileOpen(box);
}

RunWindow::Answer FakeRunWindow::Ask(const QString& question)
{
    Show({question, QuestionStyle(), kProductName});
    return answers.isEmpty() ? Answer::Cancel : answers.takeFirst();
}

void FakeRunWindow::Tell(const QString& text, Notice kind)
{
    Show({text, NoticeStyle(kind), kProductName});
}

void FakeRunWindow::ReportDelivery(const QString& log, const QString& address)
{
    const DeliveryReportBox box = DeliveryReportFor(log, address);
    Show({box.text, box.style, box.title});
}

bool WaitForRunEnd(const MailingRun& run, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!run.IsRunning())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (run.IsRunning()) {
        poll.start(5);
        if (timeoutMs >= 0)
            limit.start(timeoutMs);
        loop.exec();
    }
    return !run.IsRunning();
}
