#include "accountnetwork.h"

namespace {

const QString kConfigPath = QStringLiteral("/mail/config-v1.1.xml");

} // namespace

QByteArray ConfigFile(const QString& smtpHost, int port, const QString& socketType, const QString& username,
                      const QString& imapHost)
{
    QString imap;
    if (!imapHost.isEmpty())
        imap = QStringLiteral("<incomingServer type=\"imap\"><hostname>%1</hostname><port>993</port>"
                              "<socketType>SSL</socketType><username>%2</username>"
                              "<authentication>password-cleartext</authentication></incomingServer>\n")
                   .arg(imapHost, username);
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<clientConfig version=\"1.1\">\n"
               "<emailProvider id=\"test\">\n%1<outgoingServer type=\"smtp\"><hostname>%2</hostname>"
               "<port>%3</port><socketType>%4</socketType><username>%5</username>"
               "<authentication>password-cleartext</authentication></outgoingServer>\n"
               "</emailProvider>\n</clientConfig>\n")
        .arg(imap, smtpHost, QString::number(port), socketType, username)
        .toUtf8();
}

AccountTestNetwork::AccountTestNetwork()
{
    const TestCertificate& web = TestCertificateNaming(
        QStringLiteral("autoconfig.datei.test"),
        QStringLiteral("DNS:autoconfig.datei.test,DNS:wellknown.test,DNS:autoconfig.umleitung.test,"
                       "DNS:autoconfig.gross.test"));
    const TestCertificate& guessed =
        TestCertificateNaming(QStringLiteral("smtp.raten.test"), QStringLiteral("DNS:smtp.raten.test"));
    const TestCertificate& other = OtherHostTestCertificate();
    m_caFile = CertificateBundle({&web, &guessed, &other});
    m_web.emplace(TestWebServer::Options{
        .listenAddress = QStringLiteral("127.0.0.2"), .port = 443, .certificate = &web});
    m_plainWeb.emplace(TestWebServer::Options{.listenAddress = QStringLiteral("127.0.0.3"), .port = 80});
    m_guessed.emplace(TestSmtpServer::Options{.security = TestSmtpServer::Security::StartTls,
                                              .user = kLogin,
                                              .password = kPassword,
                                              .listenAddress = QStringLiteral("127.0.0.5"),
                                              .port = 587,
                                              .certFile = guessed.certFile,
                                              .keyFile = guessed.keyFile});
    m_wrongName.emplace(TestSmtpServer::Options{.security = TestSmtpServer::Security::StartTls,
                                                .listenAddress = QStringLiteral("127.0.0.6"),
                                                .port = 587,
                                                .certFile = other.certFile,
                                                .keyFile = other.keyFile});
    for (const QString& error : {m_web->errorString(), m_plainWeb->errorString(), m_guessed->errorString(),
                                 m_wrongName->errorString()}) {
        if (m_error.isEmpty())
            m_error = error;
    }
    if (m_caFile.isEmpty())
        m_error = QStringLiteral("no CA file");
    PutFiles();
}

void AccountTestNetwork::PutFiles()
{
    const QByteArray datei =
        ConfigFile(QStringLiteral("smtp.datei.test"), 587, QStringLiteral("STARTTLS"),
                   QStringLiteral("%EMAILLOCALPART%"), QStringLiteral("postfach.datei.test"));
    const QByteArray wellKnown = ConfigFile(QStringLiteral("smtp.wellknown.test"), 465, QStringLiteral("SSL"),
                                            QStringLiteral("%EMAILADDRESS%"));
    QByteArray large = datei;
    large.insert(large.indexOf("<emailProvider"), "<!--" + QByteArray(70 * 1024, 'x') + "-->");
    const QByteArray trap = ConfigFile(QStringLiteral("smtp.falle.test"), 587, QStringLiteral("STARTTLS"),
                                       QStringLiteral("%EMAILADDRESS%"));
    const bool written = m_web->put(QStringLiteral("autoconfig.datei.test"), kConfigPath, datei) &&
                         m_web->put(QStringLiteral("wellknown.test"),
                                    QStringLiteral("/.well-known/autoconfig") + kConfigPath, wellKnown) &&
                         m_web->redirect(QStringLiteral("autoconfig.umleitung.test"), kConfigPath,
                                         QStringLiteral("http://autoconfig.nurhttp.test") + kConfigPath) &&
                         m_web->put(QStringLiteral("autoconfig.gross.test"), kConfigPath, large) &&
                         m_plainWeb->put(QStringLiteral("autoconfig.nurhttp.test"), kConfigPath, trap);
    if (!written && m_error.isEmpty())
        m_error = QStringLiteral("the configuration files could not be written");
}
