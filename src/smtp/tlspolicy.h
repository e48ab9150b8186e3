#pragma once
// What the session asks of a connection's encryption, each check with the German
// reason why the connection must not go on (empty when it may): a server given by
// its address has a certificate that names that address, a login never goes out in
// clear, and a server once seen with TLS (smtp/tlsmemory.h) is not used in clear.
// Whether a login may go in clear at all the connection tells (smtp/connection.h).

#include "smtp/serveraddress.h"

#include <QString>

class QSslCertificate;
class QSslSocket;

// Qt takes a certificate whose name merely reads as the address (its common name,
// or a DNS entry); a server given by its address must be named by it as an address.
// What is wrong with the certificate where it is not, else nothing.
QString AddressNotNamed(const QString& host, const QSslCertificate& certificate);
// The same as the reason why the connection must not go on.
QString CertificateFault(const SmtpServerAddress& server, const QSslCertificate& certificate);

// Why the session must not go on in clear with the server; loginNeedsTls when a
// login would go out.
QString ClearRefusal(const SmtpServerAddress& server, bool loginNeedsTls);

// The log's line for an encrypted connection: "(Verschlüsselt: TLS 1.3, …)".
QString EncryptionNote(const QSslSocket& socket);
