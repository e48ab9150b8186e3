// A name lookup that takes its time must not hold up an abort or the end of the
// program. The lookup of one reserved name is slowed down here, inside this test
// program, in place of a slow DNS server: nothing leaves the machine.

#include "mailing/mailcomponent.h"
#include "mailing/sendlog.h"
#include "smtp/session.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QtTest>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace {

const char kSlowName[] = "langsam.invalid";
constexpr auto kLookupTime = std::chrono::seconds(30);

} // namespace

// Takes the place of the C library's function for the thread that looks the server up.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node && std::strcmp(node, kSlowName) == 0) {
        std::this_thread::sleep_for(kLookupTime);
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}

class TestSlowResolver : public QObject
{
    Q_OBJECT

private slots:
    void endsWhileNameIsLookedUp_data()
    {
        QTest::addColumn<bool>("programEnds"); // else the session is aborted
        // clang-format off
        QTest::newRow("abort") << false;
        QTest::newRow("program ends") << true;
        // clang-format on
    }
    void endsWhileNameIsLookedUp()
    {
        QFETCH(bool, programEnds);
        std::optional<MailAttempt> attempt;
        qint64 elapsed = -1;
        auto session = std::make_unique<SmtpSession>();
        QElapsedTimer clock;
        clock.start();
        SendOneMail({.message = {.account = {.senderAddress = QStringLiteral("a@example.org"),
                                             .server = QString::fromLatin1(kSlowName)}},
                     .recipientName = QStringLiteral("b@example.org"),
                     .recipientAddress = QStringLiteral("b@example.org")},
                    *session, [&](const MailAttempt& done) {
                        attempt = done;
                        elapsed = clock.elapsed();
                    });
        if (programEnds) {
            // As the window's close does: the run aborts its session, the event loop
            // is left, and the session goes with the window.
            QTimer::singleShot(300, [&] {
                session->Abort();
                QCoreApplication::exit(0);
            });
            QCOMPARE(QCoreApplication::exec(), 0);
            session.reset();
            QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        } else {
            QTimer::singleShot(300, [&] { session->Abort(); });
            QTRY_VERIFY_WITH_TIMEOUT(attempt.has_value(), 10000);
        }
        // The lookup alone would take 30 s.
        QVERIFY2(elapsed >= 0 && elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(attempt && !attempt->result.Accepted());
        QVERIFY2(CleanSendLog(attempt->log).contains(QStringLiteral("Abgebrochen")),
                 qPrintable(attempt->log));
    }

private:
    // Long enough that only the abort can end the lookup.
    ServerConnection::TimeoutsOverride m_timeouts{{60000, 60000}};
};

QUORVEL_TEST_MAIN(TestSlowResolver)
#include "test_slowresolver.moc"
