#include "signin/providers.h"

#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "signin/builtinclients.h"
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

// Lays the keys that the section names over row.
void ReadSection(const QString& file, const QString& section, Provider& row)
{
    const auto read = [&](const QString& key, const auto& apply) {
        const QString value = ReadIniValue(section, key, kAbsent, file);
        if (value != kAbsent)
            apply(value.trimmed());
    };
    read(kServerKey,
         [&](const QString& v) { row.servers = SplitList(v, QRegularExpression(QStringLiteral(","))); });
    read(kAuthorizationKey, [&](const QString& v) { row.authorizationUrl = QUrl(v, QUrl::StrictMode); });
    read(kTokenKey, [&](const QString& v) { row.tokenUrl = QUrl(v, QUrl::StrictMode); });
    read(kScopeKey,
         [&](const QString& v) { row.scopes = SplitList(v, QRegularExpression(QStringLiteral("[,\\s]+"))); });
    read(kClientIdKey, [&](const QString& v) { row.clientId = v; });
    read(kClientSecretKey, [&](const QString& v) { row.clientSecret = v; });
    read(kImapServerKey, [&](const QString& v) { row.imapServer = v; });
}

// "*" stands for any run of characters, everything else for itself, in any case.
bool HostMatches(const QString& pattern, const QString& host)
{
    QStringList parts = pattern.split(u'*');
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression expression(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*"))),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(host).hasMatch();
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
    return {
        Provider{
            .name = QStringLiteral("Microsoft 365"),
            .servers = {QStringLiteral("smtp.office365.com"), QStringLiteral("outlook.office365.com"),
                        QStringLiteral("smtp-mail.outlook.com")},
            .authorizationUrl =
                QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")),
            .tokenUrl = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")),
            // offline_access brings the refresh token; openid, profile and email the
            // id token that names the mailbox signed in.
            .scopes = {QStringLiteral("https://outlook.office.com/SMTP.Send"),
                       QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All"),
                       QStringLiteral("offline_access"), QStringLiteral("openid"), QStringLiteral("profile"),
                       QStringLiteral("email")},
            .clientId = QString::fromUtf8(kBuiltInMicrosoftClientId),
            .imapServer = QStringLiteral("imaps://outlook.office365.com"),
        },
        Provider{
            .name = QStringLiteral("Google"),
            .servers = {QStringLiteral("smtp.gmail.com"), QStringLiteral("imap.gmail.com"),
                        QStringLiteral("smtp.googlemail.com"), QStringLiteral("imap.googlemail.com")},
            // Google hands out a refresh token only when asked for offline access, and
            // again after the first sign-in only when the user consents anew.
            .authorizationUrl = QUrl(QStringLiteral(
                "https://accounts.google.com/o/oauth2/v2/auth?access_type=offline&prompt=consent")),
            .tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
            .scopes = {QStringLiteral("https://mail.google.com/"), QStringLiteral("openid"),
                       QStringLiteral("email")},
            .clientId = QString::fromUtf8(kBuiltInGoogleClientId),
            .clientSecret = QString::fromUtf8(kBuiltInGoogleClientSecret),
            .imapServer = QStringLiteral("imaps://imap.gmail.com"),
        },
    };
}

QString ProvidersFilePath()
{
    return QFileInfo(SettingsFilePath()).dir().filePath(kProvidersFileName);
}

QList<Provider> LoadProviders()
{
    QList<Provider> providers = BuiltInProviders();
    const QString file = ProvidersFilePath();
    for (const QString& section : ReadIniSectionNames(file)) {
        if (section.trimmed().isEmpty())
            continue;
        auto row = std::find_if(providers.begin(), providers.end(), [&](const Provider& p) {
            return p.name.compare(section.trimmed(), Qt::CaseInsensitive) == 0;
        });
        if (row == providers.end()) {
            providers.append(Provider{.name = section.trimmed()});
            row = providers.end() - 1;
        }
        ReadSection(file, section, *row);
    }
    return providers;
}

std::optional<Provider> ProviderForServer(const QList<Provider>& providers, const QString& serverField)
{
    const std::optional<SmtpServerAddress> server = ParseSmtpServer(serverField);
    if (!server)
        return std::nullopt;
    QString host = server->host;
    // A fully qualified name may end in the root's dot.
    if (host.endsWith(u'.'))
        host.chop(1);
    for (auto row = providers.crbegin(); row != providers.crend(); ++row) {
        for (const QString& pattern : row->servers) {
            if (HostMatches(pattern, host))
                return *row;
        }
    }
    return std::nullopt;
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
