#pragma once
// Where the refresh token of a sign-in stays between starts: in the system keychain
// through QtKeychain (the Secret Service on Linux, the Credential Store on Windows),
// under the provider and the mailbox. Where no keychain answers, Quorvel.INI keeps
// it in the protected form of the password, and the window says so once. Quorvel.INI
// also remembers who is signed in, so that the window can show it at start.
//
// The keys of Quorvel.INI come after the eleven of the window, which they leave as
// they are: SMTPOAuthAnbieter, SMTPOAuthKonto, SMTPOAuthToken (only while no keychain
// answers) and SMTPOAuthHinweis (the user has been told of that).
//
// Every operation is asynchronous and answers through its callback, which is called
// only while the store lives. No token is ever logged.

#include "signin/signedinaccount.h"

#include <QObject>
#include <QString>

#include <functional>

struct SaveOutcome
{
    bool inKeychain = false;
    // Only the first time the token goes to Quorvel.INI: the German line that says so.
    QString notice{};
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
    // The refresh token kept for account; empty when there is none.
    void Load(const SignedInAccount& account, std::function<void(const QString& refreshToken)> done);
    // Signing out: the token leaves the keychain and Quorvel.INI, and the account is forgotten.
    void Remove(const SignedInAccount& account, std::function<void()> done);
};
