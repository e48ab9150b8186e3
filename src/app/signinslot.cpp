#include "app/signinslot.h"

#include "desktop/platform.h"
#include "mailbox/mailboxserver.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

const QString kSignInCaption = QStringLiteral("Anmelden …");
const QString kCancelCaption = QStringLiteral("Abbrechen");
const QString kAccountLabel = QStringLiteral("Konto: ");
// "%1" why the provider gave no access token.
const QString kMailboxNoToken = QStringLiteral("Postfach nicht geprüft: %1");

} // namespace

SignInSlot::SignInSlot(QLineEdit* password, QLabel* label, std::function<QString()> loginText)
    : QObject(password), m_password(password), m_label(label), m_passwordCaption(label->text()),
      m_loginText(std::move(loginText)), m_account(TokenStore::RememberedAccount())
{
    QWidget* frame = password->parentWidget();
    m_signInButton = new QPushButton(kSignInCaption, frame);
    m_signInButton->setObjectName(QStringLiteral("AnmeldenCmd"));
    m_signInButton->setAutoDefault(false);
    // Its caption needs more room than the password's field: it takes the label's
    // as well, and the label gives way while it shows.
    m_signInButton->setGeometry(QRect(QPoint(label->x(), password->y()), password->geometry().bottomRight()));
    connect(m_signInButton, &QPushButton::clicked, this, &SignInSlot::OnSignInClicked);

    m_accountButton = new QToolButton(frame);
    m_accountButton->setObjectName(QStringLiteral("KontoCmd"));
    m_accountButton->setGeometry(password->geometry());
    m_accountButton->setPopupMode(QToolButton::InstantPopup);
    m_accountButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(m_accountButton);
    menu->setObjectName(QStringLiteral("KontoMenu"));
    QAction* signOut = menu->addAction(QStringLiteral("&Abmelden"));
    signOut->setObjectName(QStringLiteral("AbmeldenAction"));
    connect(signOut, &QAction::triggered, this, &SignInSlot::SignOut);
    QAction* again = menu->addAction(QStringLiteral("&Neu anmelden …"));
    again->setObjectName(QStringLiteral("NeuAnmeldenAction"));
    connect(again, &QAction::triggered, this, &SignInSlot::StartSignIn);
    m_accountButton->setMenu(menu);

    connect(&m_signIn, &SignIn::Finished, this, &SignInSlot::OnFinished);
    Show();
}

void SignInSlot::ServerChanged(const QString& serverField)
{
    m_serverField = serverField;
    m_provider = ProviderForServer(LoadProviders(), serverField);
    Show();
}

SignedInAccount SignInSlot::AccountInForce() const
{
    if (!m_provider || m_account.provider != m_provider->name || m_account.mailbox.isEmpty())
        return {};
    return m_account;
}

QWidget* SignInSlot::Shown() const
{
    if (!m_provider)
        return m_password;
    return AccountInForce().IsEmpty() ? static_cast<QWidget*>(m_signInButton) : m_accountButton;
}

void SignInSlot::Show()
{
    const bool busy = m_signIn.Busy();
    QWidget* shown = Shown();
    for (QWidget* widget : {static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_signInButton),
                            static_cast<QWidget*>(m_accountButton)})
        widget->setVisible(widget == shown);
    m_label->setText(m_provider ? kAccountLabel : m_passwordCaption);
    m_label->setBuddy(shown);
    m_label->setVisible(shown != m_signInButton);
    if (!m_provider)
        return;
    const QString provider = m_provider->name;
    m_signInButton->setText(busy ? kCancelCaption : kSignInCaption);
    m_signInButton->setAccessibleName(busy ? QStringLiteral("Anmeldung bei %1 abbrechen").arg(provider)
                                           : QStringLiteral("Anmelden bei %1").arg(provider));
    m_signInButton->setToolTip(busy ? QStringLiteral("Die Anmeldung im Browser abbrechen")
                                    : QStringLiteral("Im Browser bei \u201E%1\u201C anmelden; statt eines "
                                                     "Passworts schickt Quorvel dann ein Zugangstoken.")
                                          .arg(provider));
    const SignedInAccount account = AccountInForce();
    if (account.IsEmpty())
        return;
    const int room = m_accountButton->width() - m_accountButton->fontMetrics().horizontalAdvance(u'W');
    m_accountButton->setText(
        m_accountButton->fontMetrics().elidedText(account.mailbox, Qt::ElideRight, std::max(room, 0)));
    const QString described = QStringLiteral("Angemeldet bei %1 als %2").arg(provider, account.mailbox);
    m_accountButton->setToolTip(described);
    m_accountButton->setAccessibleName(described);
}

void SignInSlot::OnSignInClicked()
{
    if (m_signIn.Busy()) {
        m_signIn.Cancel();
        return;
    }
    StartSignIn();
}

void SignInSlot::StartSignIn()
{
    // The file of the providers may have been changed since the field was.
    m_provider = ProviderForServer(LoadProviders(), m_serverField);
    if (!m_provider) {
        Show();
        return;
    }
    emit Status(
        QStringLiteral("Anmeldung bei \u201E%1\u201C: Bitte im Browser anmelden …").arg(m_provider->name));
    m_signIn.Start(*m_provider, m_loginText ? m_loginText() : QString());
    Show();
}

void SignInSlot::OnFinished(const SignInResult& result)
{
    Show();
    if (result.status != SignInResult::Status::SignedIn) {
        emit Status(result.message);
        return;
    }
    const SignedInAccount account{.provider = result.provider, .mailbox = result.mailbox};
    // Whoever holds the account's tokens (a run) goes on with the new ones.
    m_tokens = TokenSource::For(account);
    m_tokenAccount = account;
    if (m_tokens)
        m_tokens->SignedIn(result.tokens);
    m_store.Save(account, result.tokens.refreshToken, [this, account](const SaveOutcome& outcome) {
        m_account = account;
        Show();
        emit Status(
            QStringLiteral("Angemeldet bei \u201E%1\u201C als %2.").arg(account.provider, account.mailbox));
        if (!outcome.inKeychain && TokenStore::TakeUnencryptedNoticeDue())
            OpenMsgBox(TokenStore::UnencryptedNotice(account.provider),
                       MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation, kProductName, nullptr);
    });
}

void SignInSlot::SignOut()
{
    const SignedInAccount account = m_account;
    if (account.IsEmpty())
        return;
    if (m_tokens && m_tokenAccount == account)
        m_tokens->SignedOut();
    m_tokens.reset();
    m_store.Remove(account, [this, account] {
        m_account = TokenStore::RememberedAccount();
        Show();
        emit Status(QStringLiteral("Abgemeldet: Die Anmeldung bei \u201E%1\u201C als %2 ist gelöscht.")
                        .arg(account.provider, account.mailbox));
    });
}

void SignInSlot::GetAccessToken(AccessToken::Answer answer)
{
    const SignedInAccount account = AccountInForce();
    if (account.IsEmpty()) {
        answer({.status = AccessTokenAnswer::Status::Revoked,
                .message = QStringLiteral("Quorvel ist bei keinem Anbieter angemeldet.")});
        return;
    }
    if (!m_tokens || m_tokenAccount != account) {
        m_tokens = TokenSource::For(account);
        m_tokenAccount = account;
    }
    if (!m_tokens) {
        answer({.status = AccessTokenAnswer::Status::Revoked,
                .message = kProviderNoLongerSetUp.arg(account.provider)});
        return;
    }
    m_tokens->Get(std::move(answer));
}

void SignInSlot::MailboxAccess(MailboxCheckRequest request, const QString& smtpServerField,
                               std::function<void(const MailboxCheckRequest&)> ready,
                               std::function<void(const QString& line)> notRead)
{
    const SignedInAccount account = AccountInForce();
    if (account.IsEmpty()) {
        ready(request);
        return;
    }
    const MailboxLogin login =
        MailboxLoginFor(*m_provider, request.server, smtpServerField, !request.password.isEmpty());
    if (!login.withToken) {
        if (login.refusal.isEmpty())
            ready(request);
        else
            notRead(kMailboxNoToken.arg(login.refusal));
        return;
    }
    GetAccessToken([account, request = std::move(request), ready = std::move(ready),
                    notRead = std::move(notRead)](const AccessTokenAnswer& answer) mutable {
        if (answer.status != AccessTokenAnswer::Status::Valid) {
            notRead(kMailboxNoToken.arg(answer.message));
            return;
        }
        request.login = account.mailbox;
        request.password.clear();
        request.accessToken = answer.token;
        ready(request);
    });
}
