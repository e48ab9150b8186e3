#pragma once
// What a run learned of a server's allowance, kept per server in the user's
// configuration (the per-user store of text/userstore.h, whose override keeps a test
// away from the user's own), so that the next run to that server starts at the
// learned pace instead of running into the limit again. It is forgotten a week after
// it was learned.

#include "mailing/pacing.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct RememberedPace
{
    Allowance allowance{};
    QDateTime learned{};     // when a refusal last confirmed it
    QDateTime windowBegan{}; // the last window it was used in (for a steady refill: the last message)
    int usedInWindow = 0;
};

// The server field's text names the server; nothing for a text that names none, and
// for a pace that is more than a week old (which is removed then).
std::optional<RememberedPace> RememberedPaceFor(const QString& server);
void RememberPace(const QString& server, const RememberedPace& pace);
void ForgetPace(const QString& server);
