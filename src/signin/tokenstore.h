#pragma once
// Where the refresh token of a sign-in stays between starts: in the system keychain
// through QtKeychain (the Secret Service on Linux, the Credential Store on Windows),
// under the provider and the mailbox. A keychain that refuses (no keychain, a prompt
// cancelled or impossible) or does not answer within a few seconds counts as none:
// Quorvel.INI then keeps the token, in the reversible form the password has there,
// which is no encryption; the file is made readable by its owner only, and the
// window says once per installation what that means (UnencryptedNotice).
// Quorvel.INI also remembers who is signed in, so that the window can show it at start.
//
// The keys of Quorvel.INI come after the eleven of the window, which they leave as
// they are: SMTPOAuthAnbieter, SMTPOAuthKonto, SMTPOAuthToken (only while no keychain
// answers) and SMTPOAuthHinweis (2: the user has been told what that means; the 1
// of earlier versions stood for a line that called it protected, and counts as not
// told).
//
// Every operation is asynchronous and answers through its callback, which is called
// only while the store lives. No token is ever logged.

#include "signin/signedinaccount.h"

#include <QObject>
#include <QString>

#include <functional>

struct SaveOutcome
{
    bool inKeychain = false; // else in Quorvel.INI, unencrypted
};

struct StoredToken
{
    QString refreshToken{}; // empty when none is kept for the account
    // The keychain did not answer in time and Quorvel.INI has no copy: whether a
    // token is kept cannot be told now (a keychain waiting to be unlocked).
    bool unknown = false;
};

class TokenStore : public QObject
{
    Q_OBJECT
public:
    explicit TokenStore(QObject* parent = nullptr);

    // Who signed in last, as Quorvel.INI remembers it; empty when nobody is.
    static SignedInAccount RememberedAccount();

    // Keeps refreshToken for account, which becomes the remembered one.
    void Save(const SignedInAccount& account, const QString& refreshToken,
              std::function<void(const SaveOutcome&)> done);
    // The refresh token kept for account.
    void Load(const SignedInAccount& account, std::function<void(const StoredToken& stored)> done);
    // Signing out: the token leaves the keychain and Quorvel.INI, and the account is forgotten.
    void Remove(const SignedInAccount& account, std::function<void()> done);

    // True once per installation, the first time it is asked after a token went to
    // Quorvel.INI: the window then shows UnencryptedNotice.
    static bool TakeUnencryptedNoticeDue();
    // The box that says what "nicht verschlüsselt gespeichert" means, and where to
    // get a keychain.
    static QString UnencryptedNotice(const QString& provider);
    // How long a keychain has to answer.
    static constexpr int kKeychainTimeoutMs = 5000;
};
