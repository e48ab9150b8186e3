#include "signin/providers.h"

#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "smtp/serveraddress.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kProvidersFileName = QStringLiteral("Quorvel-Anbieter.ini");

// The keys of a section, one per field of a row.
const QString kServerKey = QStringLiteral("Server");
const QString kAuthorizationKey = QStringLiteral("Autorisierung");
const QString kTokenKey = QStringLiteral("Token");
const QString kScopeKey = QStringLiteral("Bereich");
const QString kClientIdKey = QStringLiteral("ClientId");
const QString kClientSecretKey = QStringLiteral("ClientSecret");
const QString kImapServerKey = QStringLiteral("IMAPServer");
const QString kDomainsKey = QStringLiteral("Domains");
const QString kMxKey = QStringLiteral("MX");
const QString kSmtpServerKey = QStringLiteral("SMTPServer");
const QString kLoginKey = QStringLiteral("Login");
const QString kSignInKey = QStringLiteral("Anmeldung");
const QString kSwitchOnKey = QStringLiteral("Einschalten");

// The table built into the program, filled in by CMake with the build's application ids.
const QString kBuiltInFile = QStringLiteral(":/anbieter/Quorvel-Anbieter.ini");

// The values of the key Anmeldung.
const std::pair<QLatin1StringView, SignInKind> kSignInKinds[] = {
    {QLatin1StringView("OAuth"), SignInKind::OAuth},
    {QLatin1StringView("Passwort"), SignInKind::Password},
    {QLatin1StringView("App-Passwort"), SignInKind::AppPassword},
    {QLatin1StringView("E-Mail-Passwort"), SignInKind::MailPassword},
};

// Stands in for a key the section leaves out; no value read from the file has it.
const QString kAbsent = QStringLiteral("\n");

QStringList SplitList(const QString& text, const QRegularExpression& separators)
{
    QStringList items = text.split(separators, Qt::SkipEmptyParts);
    for (QString& item : items)
        item = item.trimmed();
    items.removeAll(QString());
    return items;
}

const QRegularExpression& Commas()
{
    static const QRegularExpression commas(QStringLiteral(","));
    return commas;
}

// An unknown value leaves the kind as it was.
void ReadSignInKind(const QString& value, SignInKind& kind)
{
    for (const auto& [name, meaning] : kSignInKinds) {
        if (value.compare(name, Qt::CaseInsensitive) == 0)
            kind = meaning;
    }
}

// Lays the keys that the section names over row.
void ReadSection(const QString& file, const QString& section, Provider& row)
{
    const auto read = [&](const QString& key, const auto& apply) {
        const QString value = ReadIniValue(section, key, kAbsent, file);
        if (value != kAbsent)
            apply(value.trimmed());
    };
    read(kServerKey, [&](const QString& v) { row.servers = SplitList(v, Commas()); });
    read(kAuthorizationKey, [&](const QString& v) { row.authorizationUrl = QUrl(v, QUrl::StrictMode); });
    read(kTokenKey, [&](const QString& v) { row.tokenUrl = QUrl(v, QUrl::StrictMode); });
    read(kScopeKey,
         [&](const QString& v) { row.scopes = SplitList(v, QRegularExpression(QStringLiteral("[,\\s]+"))); });
    read(kClientIdKey, [&](const QString& v) { row.clientId = v; });
    read(kClientSecretKey, [&](const QString& v) { row.clientSecret = v; });
    read(kImapServerKey, [&](const QString& v) { row.imapServer = v; });
    read(kSignInKey, [&](const QString& v) { ReadSignInKind(v, row.signIn); });
    ProviderAccount& account = row.account;
    read(kDomainsKey, [&](const QString& v) { account.domains = SplitList(v, Commas()); });
    read(kMxKey, [&](const QString& v) { account.mxHosts = SplitList(v, Commas()); });
    read(kSmtpServerKey, [&](const QString& v) { account.smtpServer = v; });
    read(kLoginKey, [&](const QString& v) { account.login = v; });
    read(kSwitchOnKey, [&](const QString& v) { account.switchOn = v; });
}

// Lays the file's sections over rows: a section named like a row (in any case)
// changes the keys it names, any other adds a row.
void LayOver(const QString& file, QList<Provider>& rows)
{
    for (const QString& section : ReadIniSectionNames(file)) {
        if (section.trimmed().isEmpty())
            continue;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const Provider& p) {
            return p.name.compare(section.trimmed(), Qt::CaseInsensitive) == 0;
        });
        if (row == rows.end()) {
            rows.append(Provider{.name = section.trimmed()});
            row = rows.end() - 1;
        }
        ReadSection(file, section, *row);
    }
}

std::optional<Provider> LastMatching(const QList<Provider>& providers, const QString& serverField,
                                     bool signInOnly)
{
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverField);
    if (!server)
        return std::nullopt;
    QString host = server->host;
    // A fully qualified name may end in the root's dot.
    if (host.endsWith(u'.'))
        host.chop(1);
    for (auto row = providers.crbegin(); row != providers.crend(); ++row) {
        if (signInOnly && row->signIn != SignInKind::OAuth)
            continue;
        for (const QString& pattern : row->servers) {
            if (HostMatches(pattern, host))
                return *row;
        }
    }
    return std::nullopt;
}

bool IsLoopbackHost(const QString& host)
{
    return SmtpServerAddress{.host = host}.IsLoopback();
}

QString UrlProblem(const Provider& provider, const QUrl& url, const QString& key)
{
    const QString where =
        QStringLiteral("Die Adresse \u201E%1\u201C des Anbieters \u201E%2\u201C").arg(key, provider.name);
    if (url.isEmpty())
        return QStringLiteral(
                   "Für den Anbieter \u201E%1\u201C fehlt die Adresse \u201E%2\u201C; sie gehört in "
                   "die Datei %3, Abschnitt [%1].")
            .arg(provider.name, key, kProvidersFileName);
    if (!url.isValid() || url.host().isEmpty())
        return where + QStringLiteral(" ist ungültig.");
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return QString();
    if (scheme == u"http" && IsLoopbackHost(url.host()))
        return QString();
    return where + QStringLiteral(" ist nicht verschlüsselt (kein https); über sie wird nicht angemeldet.");
}

} // namespace

QList<Provider> BuiltInProviders()
{
    static const QList<Provider> rows = [] {
        QList<Provider> read;
        LayOver(kBuiltInFile, read);
        return read;
    }();
    return rows;
}

bool HostMatches(const QString& pattern, const QString& host)
{
    QStringList parts = pattern.split(u'*');
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression expression(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*"))),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(host).hasMatch();
}

QString ProvidersFilePath()
{
    return QFileInfo(SettingsFilePath()).dir().filePath(kProvidersFileName);
}

QList<Provider> LoadProviders()
{
    QList<Provider> providers = BuiltInProviders();
    LayOver(ProvidersFilePath(), providers);
    return providers;
}

std::optional<Provider> ProviderForServer(const QList<Provider>& providers, const QString& serverField)
{
    return LastMatching(providers, serverField, true);
}

std::optional<Provider> AnyProviderForServer(const QList<Provider>& providers, const QString& serverField)
{
    return LastMatching(providers, serverField, false);
}

QString ProviderProblem(const Provider& provider)
{
    for (const QString& problem : {UrlProblem(provider, provider.authorizationUrl, kAuthorizationKey),
                                   UrlProblem(provider, provider.tokenUrl, kTokenKey)}) {
        if (!problem.isEmpty())
            return problem;
    }
    if (provider.clientId.isEmpty())
        return QStringLiteral("Für die Anmeldung bei \u201E%1\u201C fehlt die Anwendungs-ID. Bitte sie in "
                              "der Datei \u201E%2\u201C im Abschnitt [%1] beim Schlüssel ClientId eintragen.")
            .arg(provider.name, QDir::toNativeSeparators(ProvidersFilePath()));
    return QString();
}
