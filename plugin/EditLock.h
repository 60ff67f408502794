// A reader-writer lock whose readers never wait: the host's document edit holds it for writing on
// the message thread, and the audio thread only tries it for reading and plays silence when it
// cannot have it. One atomic word holds a writer flag and the number of readers inside, so trying
// to read is one or two atomic operations: no allocation, no system lock, no wait. A writer waits
// only for the readers already inside, each of which stays for one audio block at most.
#pragma once

#include "StateLock.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <thread>

namespace corvane
{

class EditLock
{
public:
    EditLock() = default;

    // Audio thread. Fails at once while a writer holds the lock or waits for it, even on the
    // writer's own thread: what the writer changes is not for readers until it is done.
    bool tryEnterRead() noexcept
    {
        assert (! StateLock::isHeldByCurrentThread()); // lock order: the edit lock comes first

        if ((state.fetch_add (1, std::memory_order_acquire) & writerFlag) == 0)
            return true;

        // The writer counts readers only to wait for those inside, so stepping back in is harmless.
        state.fetch_sub (1, std::memory_order_relaxed);
        return false;
    }

    void exitRead() noexcept
    {
        [[maybe_unused]] const auto before = state.fetch_sub (1, std::memory_order_release);
        assert ((before & readerMask) != 0); // exitRead without tryEnterRead
    }

    // Message thread. Shuts out new readers at once, then waits for the readers inside to leave.
    // The thread holding the lock may enter it again; each enterWrite needs its exitWrite.
    void enterWrite() noexcept
    {
        assert (! StateLock::isHeldByCurrentThread()); // lock order: the edit lock comes first

        const auto self = std::this_thread::get_id();

        if (writer.load (std::memory_order_relaxed) == self)
        {
            ++writeDepth;
            return;
        }

        for (int round = 0;; ++round)
        {
            auto current = state.load (std::memory_order_relaxed);

            if ((current & writerFlag) == 0
                && state.compare_exchange_weak (current, current | writerFlag, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                break;

            pause (round); // another writer has it
        }

        writer.store (self, std::memory_order_relaxed);
        writeDepth = 1;

        for (int round = 0; (state.load (std::memory_order_acquire) & readerMask) != 0; ++round)
            pause (round);
    }

    void exitWrite() noexcept
    {
        assert (writer.load (std::memory_order_relaxed) == std::this_thread::get_id()); // not the writer

        if (--writeDepth > 0)
            return;

        writer.store (std::thread::id(), std::memory_order_relaxed);
        state.fetch_and (~writerFlag, std::memory_order_release);
    }

    // Holds the read side for its lifetime when tryEnterRead succeeded.
    class ScopedTryRead
    {
    public:
        explicit ScopedTryRead (EditLock& l) noexcept : lock (l), locked (l.tryEnterRead()) {}

        ~ScopedTryRead()
        {
            if (locked)
                lock.exitRead();
        }

        bool isLocked() const noexcept { return locked; }

        ScopedTryRead (const ScopedTryRead&) = delete;
        ScopedTryRead& operator= (const ScopedTryRead&) = delete;

    private:
        EditLock& lock;
        const bool locked;
    };

    class ScopedWrite
    {
    public:
        explicit ScopedWrite (EditLock& l) noexcept : lock (l) { lock.enterWrite(); }
        ~ScopedWrite() { lock.exitWrite(); }

        ScopedWrite (const ScopedWrite&) = delete;
        ScopedWrite& operator= (const ScopedWrite&) = delete;

    private:
        EditLock& lock;
    };

    EditLock (const EditLock&) = delete;
    EditLock& operator= (const EditLock&) = delete;

private:
    static constexpr uint32_t writerFlag = 1u << 31;
    static constexpr uint32_t readerMask = writerFlag - 1;

    // A reader leaves within one audio block, so the writer spins briefly, then yields, then sleeps
    // in steps far shorter than a block.
    static void pause (int round) noexcept
    {
        if (round < 64)
            return;

        if (round < 256)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    std::atomic<uint32_t> state { 0 };     // writerFlag | readers inside (and readers stepping back)
    std::atomic<std::thread::id> writer {}; // the thread holding the write side
    int writeDepth = 0;                     // touched only by that thread
};

} // namespace corvane
