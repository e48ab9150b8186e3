#pragma once
// Callbacks that arrive after what they were for has ended: a worker's result, a
// timer, a queued signal, an answer of the window, coming back after a cancel, a
// restart or a timeout moved on. Every object of the program that hands out such
// callbacks drops them the same way:
//
//   StaleGuard m_guard;                        // a member of the object
//   worker.Run(..., m_guard.Wrap([this](Result r) { ... }));
//   m_guard.Renew();                           // when the task is cancelled or replaced
//
// A wrapped callback runs only while no Renew() has happened since it was wrapped;
// after one it does nothing. The callback captures its owner, so it must be delivered
// with the owner as the connection's context (or by the owner's own members), so that
// it never outlives the guard it asks.

#include <QtGlobal>

#include <utility>

class StaleGuard
{
public:
    // Makes every callback wrapped so far stale.
    void Renew() { ++m_generation; }

    // The callback, to run only while no Renew() has come in between.
    template <typename Callback> auto Wrap(Callback callback)
    {
        return [this, generation = m_generation, callback = std::move(callback)](auto&&... args) mutable {
            if (generation == m_generation)
                callback(std::forward<decltype(args)>(args)...);
        };
    }

    // For a callback that must do something even when stale (release what it holds):
    // whether one wrapped at generation is still current.
    quint64 Generation() const { return m_generation; }
    bool Current(quint64 generation) const { return generation == m_generation; }

private:
    quint64 m_generation = 0;
};
