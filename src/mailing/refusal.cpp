#include "mailing/refusal.h"

#include <QLatin1StringView>

#include <algorithm>

namespace {

// The stages a row applies to.
enum StageSet : unsigned {
    kConnect = 1u << int(SmtpStage::Connect),
    kGreeting = 1u << int(SmtpStage::Greeting),
    kTls = 1u << int(SmtpStage::Tls),
    kLogin = 1u << int(SmtpStage::Login),
    kMail = 1u << int(SmtpStage::Mail),
    kRcpt = 1u << int(SmtpStage::Rcpt),
    kData = 1u << int(SmtpStage::Data),
    kEndOfData = 1u << int(SmtpStage::EndOfData),
    kBeforeMessage = kConnect | kGreeting | kTls | kLogin | kMail,
    kAfterData = kData | kEndOfData,
    kAnyStage = ~0u,
};

struct Row
{
    unsigned stages;
    int lowestCode;
    int highestCode;
    QLatin1StringView enhancedPrefix; // empty: any
    QLatin1StringView text;           // a text the reply holds, letter case aside; empty: any
    RefusalClass meaning;
};

using namespace Qt::StringLiterals;

// The first row that matches decides. The basic code always counts: an enhanced
// code that contradicts it ("550 4.7.1") matches no row of the other class.
constexpr Row kRows[] = {
    // Gmail, "421 4.7.0 Try again later"; any server that closes the connection.
    {kAnyStage, 421, 421, ""_L1, ""_L1, RefusalClass::SenderForNow},
    // Gmail, "454 4.7.0 Too many login attempts"; "432 4.7.12 A password transition is needed".
    {kAnyStage, 432, 432, ""_L1, ""_L1, RefusalClass::SenderForNow},
    {kAnyStage, 454, 454, ""_L1, ""_L1, RefusalClass::SenderForNow},
    // Postfix, "450 4.7.1 Error: too much mail from …"; IONOS, "450 … Mail send limit
    // exceeded": a refusal before the message is one of the sender.
    {kBeforeMessage, 400, 499, ""_L1, ""_L1, RefusalClass::SenderForNow},
    // Gmail, "550 5.4.5 Daily user sending quota exceeded." at MAIL FROM; any server
    // that refuses the sender for good will not take the rest today either.
    {kMail, 500, 599, ""_L1, ""_L1, RefusalClass::NotToday},
    // Strato, "450 4.7.0 Transmit rate limit exceeded, try again later" at RCPT TO.
    {kRcpt | kAfterData, 400, 499, "4.7."_L1, ""_L1, RefusalClass::SenderForNow},
    // Microsoft 365, "4.4.2 … message submission rate"; "452 4.4.5 Too many messages
    // in this session".
    {kRcpt | kAfterData, 400, 499, "4.4."_L1, ""_L1, RefusalClass::SenderForNow},
    // IONOS and others without an enhanced code: "450 Mail send limit exceeded".
    {kRcpt | kAfterData, 400, 499, ""_L1, "limit exceeded"_L1, RefusalClass::SenderForNow},
    {kRcpt | kAfterData, 400, 499, ""_L1, "rate limit"_L1, RefusalClass::SenderForNow},
    // A full mailbox, "452 4.2.2 Mailbox full"; greylisting without a code of its
    // own, "450 Greylisted, try again".
    {kRcpt | kAfterData, 400, 499, ""_L1, ""_L1, RefusalClass::RecipientForNow},
    // Gmail, "550 5.4.5 Daily user sending quota exceeded." after the message.
    {kAfterData, 500, 599, "5.4.5"_L1, ""_L1, RefusalClass::NotToday},
    // Microsoft 365, "554 5.2.0 … SubmissionQuotaExceeded".
    {kAfterData, 500, 599, "5.2.0"_L1, ""_L1, RefusalClass::NotToday},
    // A recipient's full mailbox speaks of a quota too, "552 5.2.2 Quota exceeded":
    // that is the recipient's, not the sender's.
    {kAfterData, 500, 599, "5.2.2"_L1, ""_L1, RefusalClass::RecipientForGood},
    // Microsoft 365 without its code, "… SubmissionQuotaExceeded"; other providers'
    // "sending quota exceeded".
    {kAfterData, 500, 599, ""_L1, "quota"_L1, RefusalClass::NotToday},
    // Everyone: "550 5.1.1 User unknown" at RCPT TO; a content filter, "554 5.7.1
    // Message rejected", after the message.
    {kRcpt | kAfterData, 500, 599, ""_L1, ""_L1, RefusalClass::RecipientForGood},
};

bool Matches(const Row& row, const SubmissionResult& result)
{
    return (row.stages & (1u << int(result.stage))) && result.replyCode >= row.lowestCode &&
           result.replyCode <= row.highestCode &&
           (row.enhancedPrefix.isEmpty() || result.enhancedCode.startsWith(row.enhancedPrefix)) &&
           (row.text.isEmpty() || result.replyText.contains(row.text, Qt::CaseInsensitive));
}

// The refusals of a sender's domain that is not authenticated, after the sender was
// taken (a "5.7.9" at the login is Gmail asking for an app password).
constexpr Row kUnauthenticatedDomain[] = {
    // Gmail: "550-5.7.26 Unauthenticated email from example.org is not accepted due to
    // domain's DMARC policy", "550-5.7.26 This mail has been blocked because the sender
    // is unauthenticated. Gmail requires all senders to authenticate with either SPF or DKIM."
    {kRcpt | kAfterData, 500, 599, "5.7.26"_L1, ""_L1, RefusalClass::RecipientForGood},
    // Gmail, "550-5.7.27 … does not pass SPF"
    {kRcpt | kAfterData, 500, 599, "5.7.27"_L1, ""_L1, RefusalClass::RecipientForGood},
    // Microsoft: "550 5.7.515 Access denied, sending domain example.org doesn't meet the
    // required authentication level."
    {kRcpt | kAfterData, 500, 599, "5.7.515"_L1, ""_L1, RefusalClass::RecipientForGood},
    // Yahoo: "554 5.7.9 Message not accepted for policy reasons."
    {kRcpt | kAfterData, 554, 554, "5.7.9"_L1, ""_L1, RefusalClass::RecipientForGood},
    // The same texts from a server that gives no enhanced code.
    {kRcpt | kAfterData, 500, 599, ""_L1, "DMARC policy"_L1, RefusalClass::RecipientForGood},
    {kRcpt | kAfterData, 500, 599, ""_L1, "sender is unauthenticated"_L1, RefusalClass::RecipientForGood},
    {kRcpt | kAfterData, 500, 599, ""_L1, "required authentication level"_L1, RefusalClass::RecipientForGood},
};

} // namespace

RefusalClass ClassifyRefusal(const SubmissionResult& result)
{
    if (result.outcome != SubmissionOutcome::Refused)
        return RefusalClass::None;
    for (const Row& row : kRows) {
        if (Matches(row, result))
            return row.meaning;
    }
    return RefusalClass::None;
}

bool RefusesUnauthenticatedDomain(const SubmissionResult& result)
{
    return result.outcome == SubmissionOutcome::Refused &&
           std::any_of(std::begin(kUnauthenticatedDomain), std::end(kUnauthenticatedDomain),
                       [&result](const Row& row) { return Matches(row, result); });
}
