// Counts what the tests' audio threads do that a real-time thread must not: allocate or free
// memory, wait (condition variables, semaphores, sleeps) and take locks that can block (mutexes,
// reader-writer and spin locks; trying one is not counted). Only threads inside a ScopedCounting
// are counted.
//
// Link the target tandrix_audio_thread_probe only into the executables that count: it replaces
// the global allocation operators, the malloc family and those pthread calls for the whole
// executable, JUCE and the plug-in code included. Under AddressSanitizer or ThreadSanitizer the
// sanitizer's own allocator stays in place and reports every allocation and release through its
// hooks instead.
#pragma once

#include <cstdint>

namespace audioprobe
{

struct Counts
{
    int64_t allocations = 0; // malloc family and operator new in every form (realloc counts here)
    int64_t releases = 0;    // free and operator delete of a block (and the block that realloc gives up)
    int64_t waits = 0;       // condition-variable and semaphore waits, sleeps, joins
    int64_t locks = 0;       // mutex, reader-writer and spin locks taken with the blocking calls
    int64_t releasedBytes = 0; // the usable size of the blocks released: what a release gave back

    Counts operator- (const Counts& earlier) const noexcept
    {
        return { allocations - earlier.allocations, releases - earlier.releases, waits - earlier.waits,
                 locks - earlier.locks, releasedBytes - earlier.releasedBytes };
    }
};

// Everything counted so far, on all threads together.
Counts counts() noexcept;

// The calling thread is counted while one of these lives on it.
class ScopedCounting
{
public:
    ScopedCounting() noexcept;
    ~ScopedCounting();

    ScopedCounting (const ScopedCounting&) = delete;
    ScopedCounting& operator= (const ScopedCounting&) = delete;

private:
    bool wasCounting;
};

bool isCountingThisThread() noexcept;

} // namespace audioprobe
