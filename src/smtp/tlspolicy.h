#pragma once
// What the session asks of a connection's encryption, each check with the German
// reason why the connection must not go on (empty when it may): a server given by
// its address has a certificate that names that address, a login never goes out in
// clear, and a server once seen with TLS (smtp/tlsmemory.h) is not used in clear.
// The rule for a login in clear holds for the IMAP session as well.

#include "smtp/serveraddress.h"
#include "text/scopedoverride.h"

#include <QString>

class QHostAddress;
class QSslCertificate;
class QSslSocket;

// Whether a login may go unencrypted to the server connected at peer: only to this
// machine itself, told by the address connected to and not by the name, which
// anyone's name server may give any address.
bool ClearLoginAllowed(const QHostAddress& peer);
// Whether ClearLoginAllowed lets a loopback address pass (by default it does), while
// it lives: the sessions' test seam for a refusal that only a server elsewhere meets.
class ClearLoginOnLoopbackOverride : public ScopedOverride<bool>
{
public:
    explicit ClearLoginOnLoopbackOverride(bool allowed);
};

// Qt takes a certificate whose name merely reads as the address (its common name,
// or a DNS entry); a server given by its address must be named by it as an address.
QString CertificateFault(const SmtpServerAddress& server, const QSslCertificate& certificate);

// Why the session must not go on in clear with the server; loginNeedsTls when a
// login would go out.
QString ClearRefusal(const SmtpServerAddress& server, bool loginNeedsTls);

// The log's line for an encrypted connection: "(Verschlüsselt: TLS 1.3, …)".
QString EncryptionNote(const QSslSocket& socket);
