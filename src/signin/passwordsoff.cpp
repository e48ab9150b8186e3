#include "signin/passwordsoff.h"

#include "smtp/serveraddress.h"

#include <QDir>

namespace {

const QString kMicrosoft = QStringLiteral("Microsoft 365");
const QString kGoogle = QStringLiteral("Google");

struct CodeRow
{
    QLatin1StringView enhancedCode;
    const QString& provider;
    bool beforeMessage;  // also at MAIL FROM, where some of these come
    bool onlyAtProvider; // the code says so only from the provider's own servers
    const char* meaning; // German, %1 the provider
};

using namespace Qt::StringLiterals;

const CodeRow kCodes[] = {
    {"5.7.30"_L1, kMicrosoft, true, false,
     "\u201E%1\u201C nimmt für den Versand keine Anmeldung mit Passwort mehr an."},
    {"5.7.139"_L1, kMicrosoft, true, false,
     "\u201E%1\u201C hat die Anmeldung mit Passwort für den Versand abgeschaltet."},
    {"5.7.9"_L1, kGoogle, false, false,
     "\u201E%1\u201C nimmt hier kein gewöhnliches Passwort an, nur ein App-Passwort oder die Anmeldung "
     "im Browser."},
    // Elsewhere 5.7.8 is just a wrong password.
    {"5.7.8"_L1, kGoogle, false, true,
     "\u201E%1\u201C hat Anmeldename und Passwort nicht angenommen: Von Programmen wie diesem nimmt "
     "\u201E%1\u201C nur ein App-Passwort oder die Anmeldung im Browser an."},
};

bool IsRow(const std::optional<Provider>& row, const QString& name)
{
    return row && row->name.compare(name, Qt::CaseInsensitive) == 0;
}

// Whether the server is one of the named provider's: by the row of the server field,
// or by the built-in row's server names, or by the reply naming the provider's site.
bool AtProvider(const QString& provider, const std::optional<Provider>& row, const QString& serverField,
                const SubmissionResult& result)
{
    if (IsRow(row, provider) || IsRow(ProviderForServer(BuiltInProviders(), serverField), provider))
        return true;
    return provider == kGoogle && result.replyText.contains("google.com"_L1, Qt::CaseInsensitive);
}

QString HowToGoOn(const QString& provider, const std::optional<Provider>& row, const QString& serverField)
{
    if (row)
        return QStringLiteral(
                   "Statt mit dem Passwort meldet sich Quorvel dann im Browser bei \u201E%1\u201C an: mit "
                   "\u201EAnmelden …\u201C im Feld des Passworts.")
            .arg(row->name);
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverField);
    const QString host = server ? server->host : serverField.trimmed();
    QString known;
    for (const Provider& builtIn : BuiltInProviders()) {
        if (builtIn.name == provider && !builtIn.servers.isEmpty())
            known = builtIn.servers.first();
    }
    const QString file = QDir::toNativeSeparators(ProvidersFilePath());
    if (known.isEmpty())
        // A provider of its own needs its whole row: addresses, scopes, client id.
        return QStringLiteral("Für die Anmeldung im Browser muss der Anbieter des Servers \u201E%1\u201C mit "
                              "seinen Adressen und der Anwendungs-ID in der Datei \u201E%2\u201C eingetragen "
                              "sein (siehe Hilfe).")
            .arg(host, file);
    return QStringLiteral("Für die Anmeldung im Browser bitte als Server \u201E%1\u201C eintragen (oder "
                          "\u201E%2\u201C in der Datei \u201E%3\u201C im Abschnitt [%4] beim Schlüssel "
                          "Server).")
        .arg(known, host, file, provider);
}

} // namespace

std::optional<PasswordsOff> PasswordsOffIn(const SubmissionResult& result, const QString& serverField,
                                           const QList<Provider>& providers)
{
    const std::optional<Provider> row = ProviderForServer(providers, serverField);
    if (result.tokenLoginsOnly) {
        const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverField);
        const QString provider = row ? row->name : server ? server->host : serverField.trimmed();
        const QString meaning =
            row ? QStringLiteral("\u201E%1\u201C nimmt für den Versand keine Anmeldung mit Passwort an, nur "
                                 "die Anmeldung im Browser.")
                      .arg(provider)
                : QStringLiteral("Der Server \u201E%1\u201C nimmt keine Anmeldung mit Passwort an, nur die "
                                 "Anmeldung beim Anbieter im Browser (OAuth).")
                      .arg(provider);
        return PasswordsOff{.provider = provider,
                            .explanation =
                                meaning + u' ' + HowToGoOn(row ? row->name : QString(), row, serverField),
                            .signIn = row};
    }
    if (result.outcome != SubmissionOutcome::Refused || result.tokenRefused)
        return std::nullopt;
    for (const CodeRow& code : kCodes) {
        const bool stageFits =
            result.stage == SmtpStage::Login || (code.beforeMessage && result.stage == SmtpStage::Mail);
        if (!stageFits || result.enhancedCode != code.enhancedCode)
            continue;
        if (code.onlyAtProvider && !AtProvider(code.provider, row, serverField, result))
            continue;
        // The row of the server field names the provider as the user set it up.
        const QString provider = IsRow(row, code.provider) || !row ? code.provider : row->name;
        return PasswordsOff{.provider = provider,
                            .explanation = QString::fromUtf8(code.meaning).arg(provider) + u' ' +
                                           HowToGoOn(code.provider, row, serverField),
                            .signIn = row};
    }
    return std::nullopt;
}
