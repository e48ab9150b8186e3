#pragma once
// The place of the password field in the window when the server field names a
// provider's server (signin/providers.h): there the field gives way to "Anmelden …",
// which signs in in the browser, and after the sign-in to the mailbox signed in,
// whose menu signs out. Everything stays in the field's own place: the window keeps
// its size. The window stays usable while the user signs in; how an attempt ended
// goes to the status bar, and once per installation a box says what it means that
// no keychain answered.

#include "mailbox/mailboxcheck.h"
#include "signin/accesstoken.h"
#include "signin/providers.h"
#include "signin/signedinaccount.h"
#include "signin/signin.h"
#include "signin/tokensource.h"
#include "signin/tokenstore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class SignInSlot : public QObject
{
    Q_OBJECT
public:
    // password and its label are the window's; loginText gives what the login field
    // holds, sent along as a hint to the provider.
    SignInSlot(QLineEdit* password, QLabel* label, std::function<QString()> loginText);

    // The server field changed: whether the password field or the sign-in shows.
    void ServerChanged(const QString& serverField);
    // The account a message logs in with: signed in with the server field's provider,
    // or empty for a password login.
    SignedInAccount AccountInForce() const;
    // The provider the server field names, if any.
    const std::optional<Provider>& CurrentProvider() const { return m_provider; }
    // Starts a sign-in with the server field's provider (nothing without one).
    void StartSignIn();
    void SignOut();
    // The widget that stands in the password's place now.
    QWidget* Shown() const;
    // An access token of the account in force (Revoked without one), for a login
    // outside a run: the mailbox's. It comes from the account's one token source,
    // which a run shares.
    void GetAccessToken(AccessToken::Answer answer);
    // The mailbox's login for a check: signed in with a provider, the mailbox signed in
    // with an access token instead of the password, where the IMAP server is the
    // provider's own (mailbox/mailboxserver.h). Without a token notRead gets the line
    // that says why the check does not start.
    void MailboxAccess(MailboxCheckRequest request, const QString& smtpServerField,
                       std::function<void(const MailboxCheckRequest&)> ready,
                       std::function<void(const QString& line)> notRead);

signals:
    // A line for the status bar.
    void Status(const QString& text);

private:
    void Show();
    void OnFinished(const SignInResult& result);
    void OnSignInClicked();

    QLineEdit* m_password;
    QLabel* m_label;
    QString m_passwordCaption;
    std::function<QString()> m_loginText;
    QPushButton* m_signInButton;
    QToolButton* m_accountButton;
    QString m_serverField;
    std::optional<Provider> m_provider;
    SignedInAccount m_account; // as Quorvel.INI remembers it
    SignIn m_signIn;
    TokenStore m_store;
    std::shared_ptr<TokenSource> m_tokens; // of m_tokenAccount, while it is the one in force
    SignedInAccount m_tokenAccount;
};
