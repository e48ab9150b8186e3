#include "mailing/pacing.h"

// What a server allows one connection, apart from what it allows a minute or an hour.

namespace {

// A limit per connection is tried beyond after this many connections kept to it, and
// after each try it held twice as many: a one-off refusal must not cost a login every
// few messages for the rest of the run, nor a real limit a refusal every few connections.
constexpr int kConnectionTryAfter = 10;
constexpr int kConnectionTryBackoff = 2;

} // namespace

int Pacing::MessagesPerConnection() const
{
    switch (m_connection.state) {
    case ConnectionLimit::State::Suspected:
    case ConnectionLimit::State::Believed:
        return m_connection.most;
    case ConnectionLimit::State::None:
    case ConnectionLimit::State::Trying:
        break;
    }
    return 0;
}

int Pacing::ConnectionLimitBelieved() const
{
    const bool believed = m_connection.state == ConnectionLimit::State::Believed ||
                          m_connection.state == ConnectionLimit::State::Trying;
    return believed ? m_connection.most : 0;
}

// A server that ends a connection at MAIL FROM after so many messages, and takes the
// message over a new one, says what it allows a connection. A connection that goes
// beyond the limit without refusal shows that there is none (any more).
void Pacing::ConnectionAccepted(const ConnectionUse& connection)
{
    ConnectionLimit& limit = m_connection;
    if (connection.endedAfter && *connection.endedAfter >= kLeastToLearn) {
        if (limit.state == ConnectionLimit::State::Trying && *connection.endedAfter >= limit.most) {
            limit.state = ConnectionLimit::State::Believed;
            limit.tryAfter *= kConnectionTryBackoff;
            limit.connectionsKept = 0;
        } else if (limit.state != ConnectionLimit::State::Believed || *connection.endedAfter < limit.most) {
            BelieveConnectionLimit(*connection.endedAfter);
        }
        return;
    }
    switch (limit.state) {
    case ConnectionLimit::State::None:
        return;
    case ConnectionLimit::State::Suspected:
        // The connection the probe began carried the limit, and a new one took more.
        if (++limit.takenSinceSuspected > limit.most && connection.servedBefore == 0)
            BelieveConnectionLimit(limit.most);
        return;
    case ConnectionLimit::State::Believed:
        if (connection.servedBefore == 0 && ++limit.connectionsKept >= limit.tryAfter)
            limit.state = ConnectionLimit::State::Trying;
        return;
    case ConnectionLimit::State::Trying:
        if (connection.servedBefore >= limit.most)
            limit = {};
        return;
    }
}

// Refused over a connection that had carried messages: perhaps that many is what the
// server allows a connection.
void Pacing::SuspectConnectionLimit(const ConnectionUse& connection)
{
    if (connection.servedBefore < kLeastToLearn || m_connection.state == ConnectionLimit::State::Believed ||
        m_connection.state == ConnectionLimit::State::Trying)
        return;
    m_connection = {.state = ConnectionLimit::State::Suspected, .most = connection.servedBefore};
}

bool Pacing::RefusedAtConnectionLimit(const ConnectionUse& connection)
{
    ConnectionLimit& limit = m_connection;
    if (limit.state != ConnectionLimit::State::Trying)
        return false;
    limit.state = ConnectionLimit::State::Believed;
    limit.connectionsKept = 0;
    if (connection.servedBefore != limit.most)
        return false; // another limit: found out as any
    limit.tryAfter *= kConnectionTryBackoff;
    return true;
}

void Pacing::BelieveConnectionLimit(int most)
{
    const int tryAfter = m_connection.tryAfter > 0 ? m_connection.tryAfter : kConnectionTryAfter;
    m_connection = {.state = ConnectionLimit::State::Believed, .most = most, .tryAfter = tryAfter};
}
