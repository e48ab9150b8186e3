// A name lookup that takes its time must not hold up an abort or the end of the
// program. The lookup of one reserved name is slowed down here, inside this test
// program, in place of a slow DNS server: nothing leaves the machine.

#include "mailing/mailcomponent.h"
#include "mailing/sendlog.h"
#include "smtp/session.h"

#include <QElapsedTimer>
#include <QtTest>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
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
        QString log;
        qint64 elapsed = -1;
        SmtpSession session;
        const auto send = [&] {
            QElapsedTimer clock;
            clock.start();
            log = SendOneMail({.message = {.senderAddress = QStringLiteral("a@example.org"),
                                           .server = QString::fromLatin1(kSlowName)},
                               .recipientName = QStringLiteral("b@example.org"),
                               .recipientAddress = QStringLiteral("b@example.org")},
                              session)
                      .log;
            elapsed = clock.elapsed();
        };
        if (programEnds) {
            QTimer::singleShot(0, send);
            QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
            QCOMPARE(QCoreApplication::exec(), 0);
        } else {
            QTimer::singleShot(300, [&session] { session.Abort(); });
            send();
        }
        // The lookup alone would take 30 s.
        QVERIFY2(elapsed >= 0 && elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(DeliveryFailed(log));
        QVERIFY2(CleanSendLog(log).contains(QStringLiteral("Abgebrochen")), qPrintable(log));
    }

private:
    // Long enough that only the abort can end the lookup.
    SmtpSession::TimeoutsOverride m_timeouts{{60000, 60000}};
};

QTEST_MAIN(TestSlowResolver)
#include "test_slowresolver.moc"
