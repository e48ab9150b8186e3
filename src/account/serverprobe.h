#pragma once
// A guessed server tried as the session would talk to it, short of the login: the
// connection (TLS from the first byte, or STARTTLS), the greeting, EHLO, the
// certificate checked against the host's name; then QUIT. No login and no password
// go out. The wire and the TLS checks are the SMTP engine's own (smtp/channel.h,
// smtp/connection.h, smtp/capabilities.h).

#include "smtp/capabilities.h"
#include "smtp/channel.h"
#include "smtp/serveraddress.h"

#include <QObject>
#include <QString>

struct ProbeResult
{
    SmtpServerAddress server{};
    bool usable = false; // it greeted, spoke TLS with a certificate of its name, and answered EHLO
    Capabilities offered{};
    QString fault{}; // why not, for the log of the search
};

class ServerProbe : public QObject
{
    Q_OBJECT
public:
    explicit ServerProbe(QObject* parent = nullptr);

    // Tries server within timeMs; Done follows once, never from inside Start.
    // trustedCaFile, when set, holds the certificates trusted instead of the system's.
    void Start(const SmtpServerAddress& server, int timeMs, const QString& trustedCaFile);
    void Cancel();

signals:
    void Done(const ProbeResult& result);

private:
    void OnReply(SmtpCommand command, const SmtpReply& reply);
    void OnHello(const SmtpReply& reply);
    void OnEncrypted();
    void Finish(bool usable, const QString& fault);

    SmtpChannel m_channel;
    SmtpServerAddress m_server;
    Capabilities m_offered;
    bool m_running = false;
};
