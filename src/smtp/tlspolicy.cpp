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

bool g_clearLoginOnLoopback = true;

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

bool ClearLoginAllowed(const QHostAddress& peer)
{
    return g_clearLoginOnLoopback && IsLoopbackAddress(peer);
}

ClearLoginOnLoopbackOverride::ClearLoginOnLoopbackOverride(bool allowed)
    : ScopedOverride(g_clearLoginOnLoopback, allowed)
{
}

QString CertificateFault(const SmtpServerAddress& server, const QSslCertificate& certificate)
{
    const QHostAddress literal(server.host);
    if (literal.isNull() || NamesAddress(certificate, literal))
        return {};
    return kUntrustedCertificate.arg(server.HostPort(), kAddressNotNamed.arg(server.host));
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
