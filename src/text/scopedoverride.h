#pragma once
// A process-wide value replaced for as long as one object lives; the value before
// comes back when the object ends. Every test seam of the program takes this one
// form, so that no test leaves a replaced value behind for the tests after it.

#include <utility>

template <typename T> class ScopedOverride
{
public:
    ScopedOverride(T& slot, T value) : m_slot(slot), m_previous(std::exchange(slot, std::move(value))) {}
    ~ScopedOverride() { m_slot = std::move(m_previous); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    T& m_slot;
    T m_previous;
};
