#pragma once
// A blocking call (a name lookup, a DNS query) on a thread of its own that nobody
// waits for: a name server that never answers must hold up neither the window, nor
// "&Ende", nor the end of the program, which a call through Qt's own pool of threads
// would (it is waited for when the program ends). Its result comes back to the
// receiver's thread, once, unless the call was forgotten meanwhile (Cancel, a new
// Start, or the end of the DetachedCall); the thread then ends on its own.
//
//   DetachedCall<QList<QHostAddress>> lookup;                   // a member of receiver
//   lookup.Start(receiver, [name] { return Resolve(name); },
//                [this](QList<QHostAddress> found) { … });      // on receiver's thread

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

template <typename Result> class DetachedCall
{
public:
    DetachedCall() = default;
    ~DetachedCall() { Cancel(); }
    DetachedCall(const DetachedCall&) = delete;
    DetachedCall& operator=(const DetachedCall&) = delete;

    // Forgets a call under way and starts work; done follows on receiver's thread.
    void Start(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done)
    {
        Cancel();
        auto pending = std::make_shared<Pending>();
        pending->receiver = receiver;
        m_pending = pending;
        std::thread([pending, work = std::move(work), done = std::move(done)]() mutable {
            Result result = work();
            const std::lock_guard lock(pending->mutex);
            if (QObject* target = pending->receiver) {
                QMetaObject::invokeMethod(
                    target,
                    [pending, done = std::move(done), result = std::move(result)]() mutable {
                        // Forgotten after the result was posted, it is dropped here.
                        if (!pending->Take())
                            return;
                        done(std::move(result));
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    }

    // Forgets the call under way, if any.
    void Cancel()
    {
        if (!m_pending)
            return;
        const std::lock_guard lock(m_pending->mutex);
        m_pending->receiver = nullptr;
        m_pending.reset();
    }

    bool Running() const
    {
        if (!m_pending)
            return false;
        const std::lock_guard lock(m_pending->mutex);
        return !m_pending->receiver.isNull();
    }

private:
    // What the call's thread and its owner share; the thread holds it as long as it runs.
    struct Pending
    {
        std::mutex mutex;
        QPointer<QObject> receiver; // cleared when the call is forgotten or its result taken

        // True once, for a result that still has its receiver; the call is over then.
        bool Take()
        {
            const std::lock_guard lock(mutex);
            if (!receiver)
                return false;
            receiver = nullptr;
            return true;
        }
    };

    std::shared_ptr<Pending> m_pending;
};
