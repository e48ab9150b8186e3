#pragma once
// The per-user store of a test: an INI file in a temporary folder instead of the
// user's own, so that what a session remembers there (which servers spoke TLS)
// stays out of it. Renew gives the next test a store of its own: a test server's
// port may be one that a server of an earlier test had.

#include "text/userstore.h"

#include <QTemporaryDir>

#include <optional>

class ScratchUserStore
{
public:
    ScratchUserStore() { Renew(); }
    void Renew();

private:
    QTemporaryDir m_dir;
    int m_renewed = 0;
    std::optional<UserStoreOverride> m_override;
};
