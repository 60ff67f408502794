// What a stress test's main thread and its audio thread pass between them: a request to stop and
// the number of blocks played. Both are relaxed atomics, which order nothing between the threads,
// so the test itself hides no race of the code under test from ThreadSanitizer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport
{

class UnorderedProgress
{
public:
    // Audio thread.
    bool stopRequested() const noexcept { return stop.load (std::memory_order_relaxed); }
    void blockPlayed() noexcept { blocks.store (blocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    // Main thread.
    void requestStop() noexcept { stop.store (true, std::memory_order_relaxed); }

    // Waits until the audio thread has played `count` more blocks, or 5 s have passed.
    void waitForBlocks (int64_t count) const
    {
        const auto target = blocks.load (std::memory_order_relaxed) + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (blocks.load (std::memory_order_relaxed) < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

private:
    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocks { 0 };
};

} // namespace testsupport
