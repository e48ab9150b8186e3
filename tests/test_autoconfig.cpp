// The reader of a domain's configuration file (config-v1.1.xml): which server it takes,
// with the address filled in, and what it refuses to take.

#include "account/autoconfig.h"
#include "testmain.h"

#include <QTest>

#include <optional>

namespace {

const QString kAddress = QStringLiteral("anna.muster@verein.example");

QByteArray Server(const char* kind, const char* type, const QByteArray& host, const QByteArray& port,
                  const QByteArray& socket, const QByteArray& username = "%EMAILADDRESS%",
                  const QByteArray& authentication = "password-cleartext")
{
    return QByteArray("<") + kind + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port +
           "</port><socketType>" + socket + "</socketType><username>" + username +
           "</username><authentication>" + authentication + "</authentication></" + kind + ">";
}

QByteArray Smtp(const QByteArray& host, const QByteArray& port, const QByteArray& socket,
                const QByteArray& username = "%EMAILADDRESS%",
                const QByteArray& authentication = "password-cleartext")
{
    return Server("outgoingServer", "smtp", host, port, socket, username, authentication);
}

QByteArray File(const QByteArray& servers)
{
    return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"verein.example\">"
           "<domain>verein.example</domain><displayName>Verein</displayName>" +
           servers + "</emailProvider></clientConfig>";
}

} // namespace

class TestAutoconfig : public QObject
{
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
};

void TestAutoconfig::reads_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("smtp"); // "host:port TLS|STARTTLS login"; empty: nothing taken
    QTest::addColumn<QString>("imap"); // the same for IMAP; empty: none

    const QByteArray imap =
        Server("incomingServer", "imap", "imap.verein.example", "993", "SSL", "%EMAILLOCALPART%");
    const QByteArray pop = Server("incomingServer", "pop3", "pop.verein.example", "995", "SSL");
    // clang-format off
    QTest::newRow("STARTTLS with the whole address") << File(Smtp("smtp.verein.example", "587", "STARTTLS")) << "smtp.verein.example:587 STARTTLS anna.muster@verein.example" << "";
    QTest::newRow("SSL, the IMAP server with the local part") << File(imap + Smtp("smtp.verein.example", "465", "SSL")) << "smtp.verein.example:465 TLS anna.muster@verein.example" << "imap.verein.example:993 TLS anna.muster";
    QTest::newRow("a POP3 server is no mailbox to read") << File(pop + Smtp("smtp.verein.example", "587", "STARTTLS")) << "smtp.verein.example:587 STARTTLS anna.muster@verein.example" << "";
    QTest::newRow("the domain and fixed text in the username") << File(Smtp("smtp.verein.example", "587", "STARTTLS", "%EMAILDOMAIN%\\%EMAILLOCALPART%")) << "smtp.verein.example:587 STARTTLS verein.example\\anna.muster" << "";
    QTest::newRow("no username: the address") << File(Smtp("smtp.verein.example", "587", "STARTTLS", "")) << "smtp.verein.example:587 STARTTLS " << "";
    QTest::newRow("only plain: nothing a password may go to") << File(Smtp("smtp.verein.example", "25", "plain")) << "" << "";
    QTest::newRow("the first usable one of several") << File(Smtp("smtp.verein.example", "25", "plain") + Smtp("smtp2.verein.example", "587", "STARTTLS") + Smtp("smtp3.verein.example", "465", "SSL")) << "smtp2.verein.example:587 STARTTLS anna.muster@verein.example" << "";
    QTest::newRow("OAuth2 only") << File(Smtp("smtp.verein.example", "587", "STARTTLS", "%EMAILADDRESS%", "OAuth2")) << "smtp.verein.example:587 STARTTLS anna.muster@verein.example OAuth2" << "";
    QTest::newRow("no login Quorvel can send") << File(Smtp("smtp.verein.example", "587", "STARTTLS", "%EMAILADDRESS%", "GSSAPI")) << "" << "";
    QTest::newRow("STARTTLS on 465, which the field takes as TLS") << File(Smtp("smtp.verein.example", "465", "STARTTLS")) << "" << "";
    QTest::newRow("a port out of range") << File(Smtp("smtp.verein.example", "70000", "SSL")) << "" << "";
    QTest::newRow("a port that is no number") << File(Smtp("smtp.verein.example", "587x", "STARTTLS")) << "" << "";
    QTest::newRow("a host name with a path") << File(Smtp("smtp.verein.example/x", "587", "STARTTLS")) << "" << "";
    QTest::newRow("a host name with a port") << File(Smtp("smtp.verein.example:25", "587", "STARTTLS")) << "" << "";
    QTest::newRow("a line break in the username") << File(Smtp("smtp.verein.example", "587", "STARTTLS", "anna&#10;MAIL FROM:")) << "" << "";
    QTest::newRow("not well-formed") << File(Smtp("smtp.verein.example", "587", "STARTTLS")).replace("</clientConfig>", "</client>") << "" << "";
    QTest::newRow("another document") << QByteArray("<html><body>Nicht gefunden</body></html>") << "" << "";
    QTest::newRow("an empty answer") << QByteArray() << "" << "";
    QTest::newRow("larger than a configuration file") << File("<!--" + QByteArray(kMaxAutoconfigBytes, 'x') + "-->" + Smtp("smtp.verein.example", "587", "STARTTLS")) << "" << "";
    // clang-format on
}

void TestAutoconfig::reads()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, smtp);
    QFETCH(QString, imap);
    const auto shown = [](const AutoconfigServer& server) {
        return QStringLiteral("%1:%2 %3 %4%5")
            .arg(server.host)
            .arg(server.port)
            .arg(server.implicitTls ? QStringLiteral("TLS") : QStringLiteral("STARTTLS"), server.login,
                 server.oauth ? QStringLiteral(" OAuth2") : QString());
    };
    const std::optional<Autoconfig> config = ReadAutoconfig(xml, kAddress);
    QCOMPARE(config ? shown(config->smtp) : QString(), smtp);
    QCOMPARE(config && config->imap ? shown(*config->imap) : QString(), imap);
}

QUORVEL_TEST_GUILESS_MAIN(TestAutoconfig)
#include "test_autoconfig.moc"
