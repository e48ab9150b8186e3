#include "smtp/tlspolicy.h"

#include "smtp/sessiontexts.h"
#include "smtp/tlsmemory.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslSocket>

#include <algorithm>

namespace {

using namespace SessionText;

bool NamesAddress(const QSslCertificate& certificate, const QHostAddress& address)
{
    const QStringList named =
        certificate.subjectAlternativeNames().values(QSsl::AlternativeNameEntryType::IpAddressEntry);
    return std::any_of(named.begin(), named.end(), [&address](const QString& entry) {
        return QHostAddress(entry).isEqual(address, QHostAddress::StrictConversion);
    });
}

QString ProtocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

} // namespace

QString AddressNotNamed(const QString& host, const QSslCertificate& certificate)
{
    const QHostAddress literal(host);
    if (literal.isNull() || NamesAddress(certificate, literal))
        return {};
    return kAddressNotNamed.arg(host);
}

QString CertificateFault(const SmtpServerAddress& server, const QSslCertificate& certificate)
{
    const QString fault = AddressNotNamed(server.host, certificate);
    return fault.isEmpty() ? fault : kUntrustedCertificate.arg(server.HostPort(), fault);
}

QString ClearRefusal(const SmtpServerAddress& server, bool loginNeedsTls)
{
    if (loginNeedsTls)
        return kNoStartTls;
    if (SpokeTlsBefore(server))
        return kTlsStripped.arg(server.HostPort());
    return {};
}

QString EncryptionNote(const QSslSocket& socket)
{
    return kEncrypted.arg(ProtocolName(socket.sessionProtocol()), socket.sessionCipher().name());
}
