#include "mailing/smtpsession.h"

namespace {

// The server's answer to QUIT only confirms it: the program never waits long for it,
// not even at the end of a run, and "&Ende" still ends the program within a second.
constexpr int kQuitWaitMs = 500;

struct Store
{
    // libcurl (and the TLS library behind it) must be set up before this object, so
    // that it is taken down after it.
    Store() { EnsureCurlReady(); }
    ~Store()
    {
        if (kept)
            kept->Connection().Drop();
    }

    std::unique_ptr<SmtpSession> kept;
    bool keep = false;
    quint64 epoch = 0;
};

Store& TheStore()
{
    static Store store;
    return store;
}

void Close(std::unique_ptr<SmtpSession> session)
{
    if (session)
        session->Connection().Quit(kQuitWaitMs);
}

} // namespace

std::unique_ptr<SmtpSession> TakeSession(const SessionSettings& settings, quint64* epoch)
{
    Store& store = TheStore();
    std::unique_ptr<SmtpSession> session = std::move(store.kept);
    if (session && !(session->Settings() == settings)) {
        Close(std::move(session));
        ++store.epoch;
    }
    *epoch = store.epoch;
    return session ? std::move(session) : std::make_unique<SmtpSession>(settings);
}

void ReturnSession(std::unique_ptr<SmtpSession> session, quint64 epoch, bool keep)
{
    Store& store = TheStore();
    if (!session)
        return;
    if (keep && store.keep && epoch == store.epoch && !store.kept && session->Connection().IsOpen()) {
        store.kept = std::move(session);
        return;
    }
    Close(std::move(session));
}

void SetKeepSessions(bool keep)
{
    Store& store = TheStore();
    store.keep = keep;
    if (!keep)
        CloseKeptSession();
}

bool KeepSessions()
{
    return TheStore().keep;
}

void CloseKeptSession()
{
    Store& store = TheStore();
    ++store.epoch;
    Close(std::move(store.kept));
}

void DropKeptSession()
{
    Store& store = TheStore();
    ++store.epoch;
    store.kept.reset();
}
