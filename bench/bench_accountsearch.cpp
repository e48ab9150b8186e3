// The search for the account from the window's sender address, as the user meets it.
// Prints one figure per line. Runs in the tests' network namespace, with their dnsmasq
// and servers (as root):
//   tests/support/in_network_namespace.sh build-test/bench/bench_accountsearch
//
//   time until the fields are filled, per step of the search: the providers' table, the
//   domain's configuration file, SRV records, MX at Microsoft 365, a guessed server
//   time until the search gives up on a DNS server that never answers (target <= 10 s)
//   longest event-loop stall of the window during each search (target < 50 ms)

#include "accountnetwork.h"
#include "app/form1.h"
#include "desktoprecorder.h"
#include "mainwindowparts.h"
#include "scratchuserstore.h"
#include "settings/settingsstore.h"
#include "stallmeter.h"

#include "account/accountsearch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

struct Case
{
    const char* step;
    const char* address;
};

constexpr Case kCases[] = {
    {"providers' table", "max@gmx.de"},   {"configuration file", "anna@datei.test"},
    {"SRV records", "fritz@srv.test"},    {"MX at Microsoft 365", "gabi@kunde.test"},
    {"guessed server", "ida@raten.test"}, {"DNS that never answers", "lena@langsam.test"},
};

void Measure(const Case& searched)
{
    QTemporaryDir dir;
    const SettingsFolderOverride settings(dir.path());
    Form1 form;
    form.Load();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form)) {
        std::printf("%s: the window did not become active\n", searched.step);
        return;
    }
    QLineEdit* sender = NlPropLine(form, NlProp::SenderAddress);
    sender->setFocus(Qt::OtherFocusReason);
    QTest::qWait(50);
    sender->setText(QString::fromLatin1(searched.address));
    const StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    NlPropLine(form, NlProp::Subject)->setFocus(Qt::OtherFocusReason);
    const bool ended = QTest::qWaitFor(
        [&form] { return !StatusText(form).startsWith(QStringLiteral("Server für")); }, 30000);
    std::printf("%-24s %s after %6lld ms, longest stall %5.1f ms: %s\n", searched.step,
                ended ? "ended" : "NOT ENDED", static_cast<long long>(clock.elapsed()), stalls.LongestMs(),
                qPrintable(SrvPropTB(form, SrvProp::Server)->text()));
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Outside the namespace (scripts/bench.sh runs every benchmark) it says why it measured nothing.
    if (const QString missing = NetworkNamespaceMissing(); !missing.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(missing));
        return 0;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-bench-bus");
    DesktopRecorder recorder; // a question is answered "Nein" at once
    const ScratchUserStore store;
    const AccountTestNetwork network;
    if (!network.errorString().isEmpty()) {
        std::printf("%s\n", qPrintable(network.errorString()));
        return 1;
    }
    const AccountSearch::TrustedCaFileOverride trust(network.caFile());
    for (const Case& searched : kCases)
        Measure(searched);
    return 0;
}
