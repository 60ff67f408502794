// The document controller's state lock: a spin lock held only for map and set operations and
// pointer copies. The edit lock is taken before it, never while it is held; both are built on
// atomics, so no race detector sees that order, and debug builds count per thread how deep the
// state lock is held so that the edit lock can assert it.
#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{

class StateLock
{
public:
    StateLock() = default;

    void enter() const noexcept
    {
        lock.enter();
        countHeld (+1);
    }

    bool tryEnter() const noexcept
    {
        if (! lock.tryEnter())
            return false;

        countHeld (+1);
        return true;
    }

    void exit() const noexcept
    {
        countHeld (-1);
        lock.exit();
    }

    // Always false in release builds, which keep no count.
    static bool isHeldByCurrentThread() noexcept
    {
       #ifndef NDEBUG
        return heldDepth > 0;
       #else
        return false;
       #endif
    }

    using ScopedLockType = juce::GenericScopedLock<StateLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<StateLock>;

    StateLock (const StateLock&) = delete;
    StateLock& operator= (const StateLock&) = delete;

private:
    static void countHeld ([[maybe_unused]] int change) noexcept
    {
       #ifndef NDEBUG
        heldDepth += change;
       #endif
    }

    juce::SpinLock lock;

   #ifndef NDEBUG
    static inline thread_local int heldDepth = 0;
   #endif
};

} // namespace corvane
