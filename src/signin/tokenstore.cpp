#include "signin/tokenstore.h"

#include "settings/passwordprotect.h"
#include "settings/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

const QString kKeychainService = QStringLiteral("Quorvel");

const QString kProviderKey = QStringLiteral("SMTPOAuthAnbieter");
const QString kMailboxKey = QStringLiteral("SMTPOAuthKonto");
const QString kRefreshTokenKey = QStringLiteral("SMTPOAuthToken");
const QString kNoticeKey = QStringLiteral("SMTPOAuthHinweis");
const QString kNoticeGiven = QStringLiteral("2");

QString KeychainKey(const SignedInAccount& account)
{
    return account.provider + u'/' + account.mailbox;
}

// What became of a keychain job: its error, or that the keychain did not answer in time.
struct JobEnd
{
    QKeychain::Error error = QKeychain::NoError;
    bool timedOut = false;
};

// Starts job and calls done once with how it ended; a late answer is dropped. A
// keychain that waits for a prompt nobody can answer (no login keyring, no
// display) may never answer at all. The job belongs to nobody and ends itself once
// the keychain has answered: deleted before that, the keychain's late answer
// would reach a job that is gone.
void RunJob(QKeychain::Job* job, const QString& key, QObject* context,
            std::function<void(QKeychain::Job&, const JobEnd&)> done)
{
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done](QKeychain::Job& finished, const JobEnd& end) {
        if (std::exchange(*answered, true))
            return;
        done(finished, end);
    };
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [finish](QKeychain::Job* finished) { finish(*finished, {.error = finished->error()}); });
    QTimer::singleShot(TokenStore::kKeychainTimeoutMs, context,
                       [finish, job = QPointer<QKeychain::Job>(job)] {
                           if (job)
                               finish(*job, {.error = QKeychain::OtherError, .timedOut = true});
                       });
    job->start();
}

// The settings file holds a token that anyone who can read it can use: whatever
// mode the file had, only its owner may read it now.
void KeepToOwner()
{
    QFile::setPermissions(SettingsFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void RememberAccount(const SignedInAccount& account)
{
    WriteSetting(kProviderKey, account.provider);
    WriteSetting(kMailboxKey, account.mailbox);
}

// Only writes what changes, so that a Quorvel.INI without the keys stays without them.
void StoreFallbackToken(const QString& refreshToken)
{
    if (refreshToken.isEmpty() && ReadSetting(kRefreshTokenKey, QString()).isEmpty())
        return;
    WriteSetting(kRefreshTokenKey, refreshToken.isEmpty() ? QString() : ProtectPassword(refreshToken));
    if (!refreshToken.isEmpty())
        KeepToOwner();
}

QString FallbackToken()
{
    const QString stored = ReadSetting(kRefreshTokenKey, QString());
    if (stored.isEmpty())
        return QString();
    // A file written by an earlier version may still be readable by others.
    KeepToOwner();
    return RestorePassword(stored);
}

} // namespace

TokenStore::TokenStore(QObject* parent) : QObject(parent) {}

SignedInAccount TokenStore::RememberedAccount()
{
    return {.provider = ReadSetting(kProviderKey, QString()), .mailbox = ReadSetting(kMailboxKey, QString())};
}

void TokenStore::Save(const SignedInAccount& account, const QString& refreshToken,
                      std::function<void(const SaveOutcome&)> done)
{
    auto* job = new QKeychain::WritePasswordJob(kKeychainService);
    job->setTextData(refreshToken);
    RunJob(job, KeychainKey(account), this,
           [account, refreshToken, done](QKeychain::Job&, const JobEnd& end) {
               RememberAccount(account);
               const bool inKeychain = end.error == QKeychain::NoError;
               StoreFallbackToken(inKeychain ? QString() : refreshToken);
               done(SaveOutcome{.inKeychain = inKeychain});
           });
}

void TokenStore::Load(const SignedInAccount& account, std::function<void(const StoredToken&)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(kKeychainService);
    RunJob(job, KeychainKey(account), this, [account, done](QKeychain::Job& finished, const JobEnd& end) {
        if (end.error == QKeychain::NoError) {
            done({.refreshToken = static_cast<QKeychain::ReadPasswordJob&>(finished).textData()});
            return;
        }
        // Kept while no keychain answered, and only for the account remembered with it.
        const QString fallback = account == RememberedAccount() ? FallbackToken() : QString();
        done({.refreshToken = fallback, .unknown = fallback.isEmpty() && end.timedOut});
    });
}

void TokenStore::Remove(const SignedInAccount& account, std::function<void()> done)
{
    auto* job = new QKeychain::DeletePasswordJob(kKeychainService);
    RunJob(job, KeychainKey(account), this, [account, done](QKeychain::Job&, const JobEnd&) {
        if (account == RememberedAccount()) {
            StoreFallbackToken(QString());
            RememberAccount(SignedInAccount{});
        }
        done();
    });
}

bool TokenStore::TakeUnencryptedNoticeDue()
{
    if (ReadSetting(kNoticeKey, QString()) == kNoticeGiven)
        return false;
    WriteSetting(kNoticeKey, kNoticeGiven);
    return true;
}

QString TokenStore::UnencryptedNotice(const QString& provider)
{
    return QStringLiteral(
               "Die Anmeldung bei \u201E%1\u201C ist nicht verschlüsselt gespeichert.\r\r"
               "Auf diesem Rechner hat kein Schlüsselbund geantwortet (unter Linux der Secret Service, etwa "
               "der GNOME-Schlüsselbund oder KWallet; unter Windows die Anmeldeinformationsverwaltung). "
               "Quorvel bewahrt das Erneuerungstoken der Anmeldung deshalb in der Einstellungsdatei %2 auf, "
               "in derselben umkehrbaren Form wie das Passwort: Sie ist keine Verschlüsselung. Wer die Datei "
               "lesen kann, etwa ein anderes Programm unter Ihrem Benutzerkonto oder über eine "
               "Sicherungskopie, kann damit E-Mails über Ihr Postfach senden und es lesen, bis Sie sich "
               "abmelden oder der Anbieter die Anmeldung widerruft. Quorvel lässt die Datei deshalb nur "
               "von Ihrem Benutzerkonto lesen.\r\r"
               "Abhilfe: einen Schlüsselbund einrichten (unter Linux z. B. das Paket gnome-keyring, mit "
               "einem Schlüsselbund \u201EAnmeldung\u201C, der beim Anmelden am Rechner entsperrt wird) "
               "und sich danach in Quorvel neu anmelden. Das Token kommt dann in den Schlüsselbund und "
               "wird aus der Einstellungsdatei entfernt.")
        .arg(provider, QDir::toNativeSeparators(SettingsFilePath()));
}
