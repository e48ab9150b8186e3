#include "fakerunwindow.h"

#include "app/runboxes.h"
#include "desktop/platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

FakeRunWindow::FakeRunWindow()
{
    inputs.account.senderName = QStringLiteral("Absender Name");
    inputs.account.senderAddress = QStringLiteral("absender@example.org");
    inputs.subject = QStringLiteral("Betreff %1");
    inputs.text = QStringLiteral("Zeile 1\r\nZeile 2\\n");
    inputs.account.server = QStringLiteral("127.0.0.1:2525");
    inputs.account.login = QStringLiteral("user");
    inputs.account.password = QStringLiteral("geheim");
}

void FakeRunWindow::Show(const RecordedBox& box, std::function<void()> closed)
{
    boxes.append(box);
    QTimer::singleShot(0, &m_boxes, [this, box, closed = std::move(closed)] {
        if (whileOpen)
            whileOpen(box);
        if (closed)
            closed();
    });
}

void FakeRunWindow::Ask(const QString& question, std::function<void(Answer)> answered)
{
    const Answer answer = answers.isEmpty() ? Answer::Cancel : answers.takeFirst();
    Show({question, QuestionStyle(), kProductName},
         [answered = std::move(answered), answer] { answered(answer); });
}

void FakeRunWindow::Tell(const QString& text, Notice kind, std::function<void()> closed)
{
    Show({text, NoticeStyle(kind), kProductName}, std::move(closed));
}

void FakeRunWindow::ReportDelivery(const MailAttempt& attempt, const QString& address,
                                   std::function<void()> closed)
{
    const DeliveryReportBox box = DeliveryReportFor(attempt, address);
    Show({box.text, box.style, box.title, box.details}, std::move(closed));
}

void FakeRunWindow::OfferSignIn(const QString& text, std::function<void()> closed)
{
    ++signInOffers;
    Show({text, SignInOfferStyle(), kProductName}, [this, closed = std::move(closed)] {
        if (signInOnOffer)
            signInOnOffer();
        if (closed)
            closed();
    });
}

bool WaitForRunEnd(const MailingRun& run, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(&run, &MailingRun::Ended, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (run.IsRunning()) {
        if (timeoutMs >= 0)
            limit.start(timeoutMs);
        loop.exec();
    }
    return !run.IsRunning();
}

bool DriveToEnd(MailingRun& run, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (run.IsRunning() && clock.elapsed() < timeoutMs) {
        run.SendStep(); // dropped while a step is in progress, as a tick would be
        if (run.IsRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return !run.IsRunning();
}
