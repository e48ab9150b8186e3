#include "signin/tokenstore.h"

#include "settings/passwordprotect.h"
#include "settings/settingsstore.h"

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

// A keychain that asks for its password may wait for the user a while; one that has
// not answered after this counts as not answering.
constexpr int kKeychainTimeoutMs = 60 * 1000;

QString KeychainKey(const SignedInAccount& account)
{
    return account.provider + u'/' + account.mailbox;
}

// Starts job and calls done once with its error, or with OtherError when the
// keychain does not answer in time; a late answer is dropped.
void RunJob(QKeychain::Job* job, const QString& key, QObject* context,
            std::function<void(QKeychain::Job&, QKeychain::Error)> done)
{
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done](QKeychain::Job& finished, QKeychain::Error error) {
        if (std::exchange(*answered, true))
            return;
        done(finished, error);
    };
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [finish](QKeychain::Job* finished) { finish(*finished, finished->error()); });
    QTimer::singleShot(kKeychainTimeoutMs, context, [finish, job = QPointer<QKeychain::Job>(job)] {
        if (job)
            finish(*job, QKeychain::OtherError);
    });
    job->start();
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
}

QString FallbackToken()
{
    const QString stored = ReadSetting(kRefreshTokenKey, QString());
    return stored.isEmpty() ? QString() : RestorePassword(stored);
}

// True only the first time: the flag stays in Quorvel.INI.
bool TakeNoticeDue()
{
    if (ReadSetting(kNoticeKey, QString()) == u"1")
        return false;
    WriteSetting(kNoticeKey, QStringLiteral("1"));
    return true;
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
    auto* job = new QKeychain::WritePasswordJob(kKeychainService, this);
    job->setTextData(refreshToken);
    RunJob(job, KeychainKey(account), this,
           [account, refreshToken, done](QKeychain::Job&, QKeychain::Error error) {
               RememberAccount(account);
               if (error == QKeychain::NoError) {
                   StoreFallbackToken(QString());
                   done(SaveOutcome{.inKeychain = true});
                   return;
               }
               StoreFallbackToken(refreshToken);
               const QString notice =
                   TakeNoticeDue()
                       ? QStringLiteral(
                             "Es ist kein Schlüsselbund des Systems erreichbar: Die Anmeldung bei "
                             "\u201E%1\u201C wird deshalb in Quorvel.INI aufbewahrt, geschützt wie "
                             "das Passwort.")
                             .arg(account.provider)
                       : QString();
               done(SaveOutcome{.inKeychain = false, .notice = notice});
           });
}

void TokenStore::Load(const SignedInAccount& account, std::function<void(const QString&)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(kKeychainService, this);
    RunJob(job, KeychainKey(account), this,
           [account, done](QKeychain::Job& finished, QKeychain::Error error) {
               if (error == QKeychain::NoError) {
                   done(static_cast<QKeychain::ReadPasswordJob&>(finished).textData());
                   return;
               }
               // Kept while no keychain answered, and only for the account remembered with it.
               done(account == RememberedAccount() ? FallbackToken() : QString());
           });
}

void TokenStore::Remove(const SignedInAccount& account, std::function<void()> done)
{
    auto* job = new QKeychain::DeletePasswordJob(kKeychainService, this);
    RunJob(job, KeychainKey(account), this, [account, done](QKeychain::Job&, QKeychain::Error) {
        if (account == RememberedAccount()) {
            StoreFallbackToken(QString());
            RememberAccount(SignedInAccount{});
        }
        done();
    });
}
