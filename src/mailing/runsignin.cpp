// How a run sends for an account signed in with a provider: each message gets an
// access token with time left, a token the server refused is renewed once and the
// message goes again, a sign-in the provider no longer takes pauses the run with the
// record left to go on with, and a provider that cannot be reached is waited for.
// A password login that the provider refuses because it takes no passwords stops
// the run the same way and offers the sign-in.

#include "mailing/deliveryrecord.h"
#include "mailing/runcontrol.h"
#include "mailing/runtexts.h"
#include "mailing/sendlog.h"
#include "signin/accesstoken.h"
#include "signin/passwordsoff.h"
#include "signin/providers.h"
#include "signin/tokensource.h"
#include "text/clock.h"

using namespace std::chrono_literals;

namespace {

// How long a run waits for a provider whose sign-in service gave no token.
std::chrono::milliseconds g_tokenRetry = 1min;

} // namespace

MailingRun::TokenRetryOverride::TokenRetryOverride(std::chrono::milliseconds wait)
    : ScopedOverride(g_tokenRetry, wait)
{
}

void MailingRun::WithAccessToken(const ListEntry& entry, MessageInputs message,
                                 std::function<void(MessageInputs)> then)
{
    const SignedInAccount account = message.account.signedIn;
    if (account.IsEmpty()) {
        then(std::move(message));
        return;
    }
    if (!m_tokens || m_tokenAccount != account) {
        // The account's one source, which the window shares: a renewal of either is
        // the other's too.
        m_tokens = TokenSource::For(account);
        m_tokenAccount = account;
    }
    if (!m_tokens) {
        PauseForSignIn(kProviderNoLongerSetUp.arg(account.provider));
        return;
    }
    OnAccessToken(entry, std::move(message), std::move(then));
}

void MailingRun::OnAccessToken(const ListEntry& entry, MessageInputs message,
                               std::function<void(MessageInputs)> then)
{
    m_tokens->Get(
        m_guard.Wrap([this, entry, message, then = std::move(then)](const AccessTokenAnswer& answer) mutable {
            switch (answer.status) {
            case AccessTokenAnswer::Status::Valid:
                message.account.accessToken = answer.token;
                then(std::move(message));
                return;
            case AccessTokenAnswer::Status::Revoked:
                PauseForSignIn(answer.message);
                return;
            case AccessTokenAnswer::Status::Failed:
                RetryForToken(answer.message);
                return;
            }
        }));
}

void MailingRun::RenewAfterRefusal(const ListEntry& entry, MessageInputs message, const MailAttempt& attempt)
{
    // The row is begun and nothing is with the server: an end now records it as not sent.
    m_phase = StepPhase::Beginning;
    const QString refused = message.account.accessToken;
    m_tokens->Refused(refused,
                      m_guard.Wrap([this, entry, message, attempt](const AccessTokenAnswer& answer) mutable {
                          m_phase = StepPhase::Submitting;
                          switch (answer.status) {
                          case AccessTokenAnswer::Status::Valid:
                              message.account.accessToken = answer.token;
                              Submit(entry, message, true);
                              return;
                          case AccessTokenAnswer::Status::Revoked:
                              OnSubmitted(entry.address, attempt, answer.message);
                              return;
                          case AccessTokenAnswer::Status::Failed:
                              // A fresh token refused as well: the server's refusal stands.
                              OnSubmitted(entry.address, attempt);
                              return;
                          }
                      }));
}

void MailingRun::PauseForSignIn(const QString& reason)
{
    QString notice = reason;
    if (m_mode == RunMode::RealMailing)
        notice += QStringLiteral("\r\r") + RunText::kSignInLostRest;
    notice += QStringLiteral("\r\r") + RunText::kSignInQuestion;
    EndRun(true,
           RunText::kSignInLost.arg(m_mode == RunMode::RealMailing ? RecordName() : QString()).trimmed());
    m_window.OfferSignIn(notice, [] {});
}

void MailingRun::RetryForToken(const QString& reason)
{
    const QString at = CurrentDateTime().addMSecs(g_tokenRetry.count()).toString(QStringLiteral("HH:mm:ss"));
    m_window.SetStatusText(RunText::kWaitingForToken.arg(reason, at));
    // The step stays busy meanwhile: ticks are dropped, and the same entry comes again.
    QTimer::singleShot(g_tokenRetry, this, m_guard.Wrap([this] { ServeEntry(m_addressIndex); }));
}

std::optional<PasswordsOff> MailingRun::PasswordsOffFor(const MailAttempt& attempt) const
{
    if (!attempt.result.tokenLoginsOnly && attempt.result.stage != SmtpStage::Login &&
        attempt.result.stage != SmtpStage::Mail)
        return std::nullopt;
    MessageInputs inputs;
    try {
        inputs = m_window.ReadMessageInputs();
    } catch (...) {
        return std::nullopt;
    }
    if (!inputs.account.signedIn.IsEmpty())
        return std::nullopt;
    return ::PasswordsOffIn(attempt.result, inputs.account.server, LoadProviders());
}

void MailingRun::StopForPasswordsOff(const PasswordsOff& off, const MailAttempt& attempt,
                                     const QString& entry)
{
    // The reply's first line: a verbose refusal of many lines would push the box's
    // question and buttons off the screen.
    const QString answer =
        attempt.result.replyText.isEmpty() ? attempt.result.reason : ReportedReply(attempt.result);
    QString notice = RunText::kPasswordsOffNotice.arg(entry, off.explanation, answer);
    if (m_mode == RunMode::RealMailing)
        notice += QStringLiteral("\r\r") + RunText::kSignInLostRest;
    const QString status = RunText::kPasswordsOff.arg(off.provider, RecordName()).trimmed();
    EndRun(true, m_mode == RunMode::RealMailing ? status : RunText::kFinished);
    if (!off.signIn) {
        m_window.Tell(notice, RunWindow::Notice::Warning, [] {});
        return;
    }
    m_window.OfferSignIn(notice + QStringLiteral("\r\r") + RunText::kSignInQuestion, [] {});
}
