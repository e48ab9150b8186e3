#pragma once
// Work that would hold up the window (reading a long list, a sync to disk) runs on
// a thread of its own, and its result comes back to the window's thread through a
// callback. Nothing waits for it: the window goes on with its events meanwhile.
//
//   SerialWorker worker;                       // owned by the object that asks
//   worker.Run(this, [] { return ReadIt(); },  // off the window's thread, in order
//              [this](Result r) { … });        // on this object's thread, later
//
// A SerialWorker runs its work one piece after the other, in the order it was
// given, so that rows written through it reach the disk in that order. Its
// destructor waits for what is still queued: a write that was started is finished,
// also when the program is ending. The object that owns it is the context of its
// callbacks and declares it as its last member, so that the work, and whatever of
// the owner it touches, is over before the owner goes; a callback still on its way
// then is dropped with the owner.
//
// Work and callbacks are copied (Qt 6.4's thread pool takes a std::function): what
// they capture must be copyable, a shared_ptr rather than a unique_ptr.

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class SerialWorker
{
public:
    SerialWorker() { m_pool.setMaxThreadCount(1); }
    ~SerialWorker() { m_pool.waitForDone(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Runs work off the calling thread after everything given before it, then calls
    // done with its result on context's thread. Work that throws gives a
    // default-constructed result (out of memory and the like: as if there were nothing).
    template <typename Work, typename Done> void Run(QObject* context, Work work, Done done)
    {
        using Result = std::invoke_result_t<Work&>;
        m_pool.start([context, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>();
            try {
                *result = work();
            } catch (...) {
                *result = Result{};
            }
            QMetaObject::invokeMethod(
                context, [done = std::move(done), result]() mutable { done(std::move(*result)); },
                Qt::QueuedConnection);
        });
    }

private:
    QThreadPool m_pool;
};
