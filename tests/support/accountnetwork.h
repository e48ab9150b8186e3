#pragma once
// The servers behind the names of dns/zone.conf, for the tests of the account search:
// inside the tests' network namespace (in_network_namespace.sh) each listens on the
// real port of its own loopback address, with a certificate that names its host.
//
//   autoconfig.datei.test, wellknown.test,     https on 127.0.0.2:443, the configuration
//   autoconfig.umleitung.test, …gross.test     files (one redirects to http, one is too large)
//   autoconfig.nurhttp.test                    http only, on 127.0.0.3:80
//   smtp.raten.test                            STARTTLS on 127.0.0.5:587, login required
//   smtp.falsch.test                           STARTTLS on 127.0.0.6:587, a certificate
//                                              for another host

#include "account/accountsearch.h"
#include "netnamespace.h"
#include "smtpserver.h"

#include <QString>

#include <optional>

class AccountTestNetwork
{
public:
    inline static const QString kLogin = QStringLiteral("ida@raten.test");
    inline static const QString kPassword = QStringLiteral("Raten!Passwort");
    // Longer than any search may take; a search that needs it has hung.
    static constexpr int kSearchEndsMs = 20000;
    // Half the search's time limits, for a search that never hears back and is waited out.
    static constexpr AccountSearch::TimeLimits kHalfLimits{
        .domainMs = 1750, .mxBaseMs = 1500, .guessMs = 1500, .senderCheckMs = 1250, .totalMs = 5000};

    AccountTestNetwork();

    // Why a server is not up; empty when all are.
    QString errorString() const { return m_error; }
    // The one CA file that trusts every server's certificate.
    QString caFile() const { return m_caFile; }
    const TestSmtpServer& guessedServer() const { return *m_guessed; }
    const TestWebServer& web() const { return *m_web; }
    const TestWebServer& plainWeb() const { return *m_plainWeb; }

private:
    void PutFiles();

    QString m_error;
    QString m_caFile;
    std::optional<TestWebServer> m_web;
    std::optional<TestWebServer> m_plainWeb;
    std::optional<TestSmtpServer> m_guessed;
    std::optional<TestSmtpServer> m_wrongName;
};

// A configuration file (config-v1.1.xml) naming one SMTP server and, where imapHost is
// given, an IMAP server with TLS on 993.
QByteArray ConfigFile(const QString& smtpHost, int port, const QString& socketType, const QString& username,
                      const QString& imapHost = QString());
