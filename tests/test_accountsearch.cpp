// The search for an account from a sender address, through the program's real
// resolver path: in a network namespace of its own, a private dnsmasq answers for the
// test domains (support/dns/zone.conf), and web and SMTP servers listen on the real
// ports of loopback addresses (support/accountnetwork.h).

#include "account/accountsearch.h"
#include "account/accounttexts.h"
#include "accountnetwork.h"
#include "signin/providers.h"
#include "testmain.h"

#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(AccountSource)

class TestAccountSearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void finds_data();
    void finds();
    void fileIsAskedForWithTheAddress();
    void guessLeavesBeforeLogin();
    void neverAsksOverHttp();
    void cancelledSearchSaysNothing();

private:
    std::optional<AccountSearchResult> Search(const QString& address);

    std::optional<AccountTestNetwork> m_network;
    std::optional<AccountSearch::TrustedCaFileOverride> m_trust;
};

void TestAccountSearch::initTestCase()
{
    if (const QString missing = NetworkNamespaceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_network.emplace();
    QVERIFY2(m_network->errorString().isEmpty(), qPrintable(m_network->errorString()));
    m_trust.emplace(m_network->caFile());
}

std::optional<AccountSearchResult> TestAccountSearch::Search(const QString& address)
{
    AccountSearch search;
    std::optional<AccountSearchResult> result;
    connect(&search, &AccountSearch::Finished, this,
            [&result](const AccountSearchResult& found) { result = found; });
    search.Start(address, LoadProviders());
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, AccountTestNetwork::kSearchEndsMs))
        return std::nullopt;
    return result;
}

void TestAccountSearch::finds_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("smtp"); // empty: nothing found
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("imap");
    QTest::addColumn<AccountSource>("source");
    QTest::addColumn<QString>("foreign"); // the host outside the domain and the table
    // The domain answered that it publishes neither SPF nor DMARC.
    QTest::addColumn<bool>("unauthenticated");

    using S = AccountSource;
    // clang-format off
    QTest::newRow("a provider's own domain") << "max@gmx.de" << "mail.gmx.net:587" << "max@gmx.de"
        << "imaps://imap.gmx.net" << S::ProviderTable << "" << false;
    QTest::newRow("configuration file with the local part") << "anna@datei.test" << "smtp.datei.test:587" << "anna"
        << "imaps://postfach.datei.test" << S::ConfigFile << "" << false;
    QTest::newRow("configuration file at the domain's own address") << "bert@wellknown.test"
        << "smtp.wellknown.test:465" << "bert@wellknown.test" << "" << S::ConfigFile << "" << true;
    QTest::newRow("the file offered over http only") << "carl@nurhttp.test" << "" << "" << "" << S::Guess << ""
        << true;
    QTest::newRow("the file's address redirects to http") << "dora@umleitung.test" << "" << "" << "" << S::Guess
        << "" << true;
    QTest::newRow("a file too large to be one") << "emil@gross.test" << "" << "" << "" << S::Guess << "" << true;
    QTest::newRow("SRV records only") << "fritz@srv.test" << "mail.srv.test:465" << "fritz@srv.test"
        << "imaps://mail.srv.test" << S::DnsSrv << "" << true;
    QTest::newRow("MX at Microsoft 365") << "gabi@kunde.test" << "smtp.office365.com:587" << "gabi@kunde.test"
        << "imaps://outlook.office365.com" << S::MxProvider << "" << true;
    QTest::newRow("SRV of the MX host's domain") << "hans@basis.test" << "smtp.anbieter.test:465"
        << "hans@basis.test" << "" << S::DnsSrv << "smtp.anbieter.test" << true;
    QTest::newRow("MX unknown, guessed 587 with STARTTLS") << "ida@raten.test" << "smtp.raten.test:587"
        << "ida@raten.test" << "" << S::Guess << "" << true;
    QTest::newRow("guessed server with another host's certificate") << "jan@falsch.test" << "" << "" << ""
        << S::Guess << "" << true;
    QTest::newRow("SRV naming a server outside the domain") << "karl@fremdhost.test" << "smtp.hoster.test:587"
        << "karl@fremdhost.test" << "" << S::DnsSrv << "smtp.hoster.test" << true;
    QTest::newRow("a DNS server that never answers") << "lena@langsam.test" << "" << "" << "" << S::Guess << ""
        << false;
    QTest::newRow("no address") << "niemand" << "" << "" << "" << S::Guess << "" << false;
    QTest::newRow("an address literal has no servers to find") << "anna@[127.0.0.5]" << "" << "" << "" << S::Guess
        << "" << false;
    QTest::newRow("a domain that is no name") << "anna@raten.test/x" << "" << "" << "" << S::Guess << "" << false;
    // clang-format on
}

void TestAccountSearch::finds()
{
    QFETCH(QString, address);
    QFETCH(QString, smtp);
    QFETCH(QString, login);
    QFETCH(QString, imap);
    QFETCH(AccountSource, source);
    QFETCH(QString, foreign);
    QFETCH(bool, unauthenticated);

    const std::optional<AccountSearchResult> result = Search(address);
    QVERIFY2(result, "the search did not end");
    QCOMPARE(result->address, address);
    const SenderDomainCheck& domain = result->domain;
    QCOMPARE(domain.looked && !domain.spf && !domain.dmarc, unauthenticated);
    if (smtp.isEmpty()) {
        QVERIFY2(!result->account, qPrintable(result->account ? result->account->smtpServer : QString()));
        return;
    }
    QVERIFY(result->account);
    const FoundAccount& account = *result->account;
    QCOMPARE(account.smtpServer, smtp);
    QCOMPARE(account.login, login);
    QCOMPARE(account.imapServer, imap);
    QCOMPARE(account.source, source);
    QCOMPARE(account.foreignHost, foreign);
}

// The configuration file is asked for with the sender's address, as mail clients ask.
void TestAccountSearch::fileIsAskedForWithTheAddress()
{
    QVERIFY(Search(QStringLiteral("sepp+verein@datei.test")));
    QVERIFY2(m_network->web().requests().contains(QStringLiteral(
                 "autoconfig.datei.test /mail/config-v1.1.xml?emailaddress=sepp%2Bverein%40datei.test")),
             qPrintable(m_network->web().requests().join(u'\n')));
}

// A guessed server is greeted and asked what it offers, never logged in to.
void TestAccountSearch::guessLeavesBeforeLogin()
{
    const TestSmtpServer& server = m_network->guessedServer();
    const TestSmtpServer::Events before = server.events();
    QVERIFY(Search(QStringLiteral("otto@raten.test")));
    QVERIFY(server.waitForAllClosed());
    const TestSmtpServer::Events after = server.events();
    QCOMPARE(after.connections - before.connections, 1);
    QCOMPARE(after.ehlos - before.ehlos, 2); // before and after STARTTLS
    QCOMPARE(after.authExchanges, before.authExchanges);
    QCOMPARE(after.mails, before.mails);
    QCOMPARE(after.quits - before.quits, 1);
}

// The file that only plain http offers is never asked for, not even to be refused.
void TestAccountSearch::neverAsksOverHttp()
{
    QVERIFY(Search(QStringLiteral("paul@nurhttp.test")));
    QVERIFY(Search(QStringLiteral("rita@umleitung.test")));
    QCOMPARE(m_network->plainWeb().requests(), QStringList());
}

void TestAccountSearch::cancelledSearchSaysNothing()
{
    AccountSearch search;
    QList<AccountSearchResult> results;
    connect(&search, &AccountSearch::Finished, this,
            [&results](const AccountSearchResult& result) { results << result; });
    {
        const AccountSearch::TimeLimitsOverride quicker(AccountTestNetwork::kHalfLimits);
        search.Start(QStringLiteral("lena@langsam.test"), LoadProviders());
    }
    QTest::qWait(200);
    search.Cancel();
    QVERIFY(!search.Running());
    // The next one answers, and only it.
    search.Start(QStringLiteral("ida@raten.test"), LoadProviders());
    QVERIFY(QTest::qWaitFor([&results] { return !results.isEmpty(); }, AccountTestNetwork::kSearchEndsMs));
    QTest::qWait(AccountTestNetwork::kHalfLimits.totalMs);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().address, QStringLiteral("ida@raten.test"));
}

QUORVEL_TEST_MAIN(TestAccountSearch)
#include "test_accountsearch.moc"
