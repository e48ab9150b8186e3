#pragma once
// Who is signed in with a provider instead of logging in with a password.

#include <QString>

struct SignedInAccount
{
    QString provider{}; // Provider::name
    QString mailbox{};

    bool IsEmpty() const { return provider.isEmpty() && mailbox.isEmpty(); }
    bool operator==(const SignedInAccount&) const = default;
};
