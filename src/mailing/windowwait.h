#pragma once
// The one way a step of a run waits without freezing the window: a submission to
// the server, a record written to disk. While it waits the window goes on with its
// events (ticks, clicks, repainting); the wait ends when what it waits for is done,
// or at once when the program is ending (QCoreApplication::exit leaves every event
// loop, this one too).

#include <QEventLoop>

#include <atomic>
#include <stop_token>
#include <thread>

class WindowWait
{
public:
    // Call once what is waited for is done; from any thread.
    void Done();
    // Returns once Done was called (true) or the program is ending (false).
    bool Wait();

private:
    QEventLoop m_loop;
    std::atomic<bool> m_done = false;
};

// Runs work on a thread of its own while the window waits for it, and returns its
// result; a default one when the work failed. When the program ends meanwhile, the
// work is asked to stop and is waited for.
template <typename Work> auto AwayFromWindow(Work work)
{
    using Result = decltype(work(std::stop_token()));
    Result result{};
    WindowWait wait;
    std::jthread worker([&](std::stop_token stop) {
        try {
            result = work(stop);
        } catch (...) {
            result = Result{}; // out of memory and the like: as if there were nothing
        }
        wait.Done();
    });
    if (!wait.Wait())
        worker.request_stop();
    worker.join();
    return result;
}
