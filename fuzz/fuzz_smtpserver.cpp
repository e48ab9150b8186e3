// The server field: any text is harmless; a text that names a server gives a host
// and port that go into a URL as they are, and that URL, read as server text again,
// names the same server.

#include "fuzzsupport.h"
#include "smtp/serveraddress.h"

namespace {

QString Described(const SmtpServerAddress& address)
{
    return Shown(address.host) + u':' + QString::number(address.port) +
           (address.implicitTls ? QStringLiteral(" TLS") : QString());
}

// The URL stands in a line of the log and is read back by the same parser: a
// control character or a blank in it would change what it names.
bool FitsUrl(const QString& url)
{
    for (const QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c.isSpace())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FuzzText(FuzzBytes(data, size));
    QString error;
    const std::optional<SmtpServerAddress> address = ParseSmtpServer(text, &error);
    if (!address) {
        FUZZ_CHECK(!error.isEmpty(), Shown(text));
        return 0;
    }
    FUZZ_CHECK(!address->host.isEmpty() && address->port >= 1 && address->port <= 65535,
               Shown(text) + QStringLiteral(" -> ") + Described(*address));
    address->IsLoopback();

    const QString url = address->Url();
    FUZZ_CHECK(FitsUrl(url), Shown(text) + QStringLiteral(" -> ") + Shown(url));
    const std::optional<SmtpServerAddress> again = ParseSmtpServer(url);
    FUZZ_CHECK(again && again->host == address->host && again->port == address->port &&
                   again->implicitTls == address->implicitTls,
               Shown(text) + QStringLiteral(" -> ") + Shown(url) + QStringLiteral(" -> ") +
                   (again ? Described(*again) : QStringLiteral("nichts")));
    return 0;
}
