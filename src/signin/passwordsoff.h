#pragma once
// A password login that the provider refused because it takes no passwords there any
// more, told apart from a wrong password: Microsoft 365 with SMTP AUTH switched off
// ("550 5.7.30 Basic authentication is not supported for Client Submission", "535
// 5.7.139 … SmtpClientAuthentication is disabled"), Google without an app password
// ("534-5.7.9 Application-specific password required", and at Google "535-5.7.8
// Username and Password not accepted"), and any server whose EHLO offers logins
// with an access token only. What the user is told names the provider and the way
// on: the sign-in in the browser.

#include "signin/providers.h"
#include "smtp/result.h"

#include <QList>
#include <QString>

#include <optional>

struct PasswordsOff
{
    QString provider{}; // the provider's name as the user knows it
    // German: what the refusal means, and how to go on. Without a row to sign in
    // with, also where the server of the provider is entered.
    QString explanation{};
    // The row a sign-in for the server field uses; none when the field names none
    // of the providers' servers.
    std::optional<Provider> signIn{};
};

// What the refusal of a password login means, when it means that passwords are off;
// nothing for any other result.
std::optional<PasswordsOff> PasswordsOffIn(const SubmissionResult& result, const QString& serverField,
                                           const QList<Provider>& providers);
