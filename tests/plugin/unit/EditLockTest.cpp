// The document controller's edit lock on its own: readers only ever try it, never wait, allocate or
// take a system lock; a writer shuts new readers out at once and waits for those inside; the
// writer's thread may enter again; and under a storm of readers and writers no reader ever sees a
// half-made change.

#include <gtest/gtest.h>

#include "EditLock.h"
#include "audio_thread_probe.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using corvane::EditLock;
using namespace std::chrono_literals;

bool tryReadOnOtherThread (EditLock& lock)
{
    bool entered = false;

    std::thread reader ([&]
    {
        entered = lock.tryEnterRead();

        if (entered)
            lock.exitRead();
    });

    reader.join();
    return entered;
}

// Polls the condition for up to two seconds.
template <typename Condition>
bool eventually (Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (100us);
    }

    return true;
}

TEST (EditLock, ReadersShareIt)
{
    EditLock lock;
    ASSERT_TRUE (lock.tryEnterRead());
    ASSERT_TRUE (lock.tryEnterRead());
    EXPECT_TRUE (tryReadOnOtherThread (lock));
    lock.exitRead();
    lock.exitRead();
}

TEST (EditLock, WriterShutsOutReadersOnEveryThreadIncludingItsOwn)
{
    EditLock lock;
    lock.enterWrite();
    EXPECT_FALSE (tryReadOnOtherThread (lock));
    EXPECT_FALSE (lock.tryEnterRead());
    lock.exitWrite();

    EXPECT_TRUE (tryReadOnOtherThread (lock));
}

// Should the host's edit hooks ever nest on the message thread, the lock opens only at the
// outermost end rather than hang.
TEST (EditLock, WriterThreadMayEnterAgain)
{
    EditLock lock;
    lock.enterWrite();
    lock.enterWrite();
    lock.exitWrite();
    EXPECT_FALSE (tryReadOnOtherThread (lock));
    lock.exitWrite();
    EXPECT_TRUE (tryReadOnOtherThread (lock));
}

// A writer that comes while a reader renders a block refuses new readers at once, and has the
// lock only when that reader has left.
TEST (EditLock, WriterWaitsForTheReaderInside)
{
    EditLock lock;
    ASSERT_TRUE (lock.tryEnterRead());

    std::atomic<bool> writing { false };
    std::thread writer ([&]
    {
        const EditLock::ScopedWrite write (lock);
        writing = true;
    });

    EXPECT_TRUE (eventually ([&] { return ! tryReadOnOtherThread (lock); })) << "the waiting writer lets readers in";
    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (writing.load()) << "the writer went in while a reader was inside";

    lock.exitRead();
    writer.join();
    EXPECT_TRUE (writing.load());
    EXPECT_TRUE (tryReadOnOtherThread (lock));
}

TEST (EditLock, WritersExcludeEachOther)
{
    EditLock lock;
    lock.enterWrite();

    std::atomic<bool> secondWriting { false };
    std::thread second ([&]
    {
        const EditLock::ScopedWrite write (lock);
        secondWriting = true;
    });

    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (secondWriting.load());
    lock.exitWrite();
    second.join();
    EXPECT_TRUE (secondWriting.load());
    EXPECT_TRUE (tryReadOnOtherThread (lock));
}

TEST (EditLock, ScopedTryReadReleasesOnlyWhatItGot)
{
    EditLock lock;

    {
        const EditLock::ScopedTryRead read (lock);
        EXPECT_TRUE (read.isLocked());
    }

    std::atomic<bool> writing { false };
    std::thread writer ([&]
    {
        const EditLock::ScopedWrite write (lock);
        writing = true;
    });

    const bool writerWentIn = eventually ([&] { return writing.load(); });

    if (! writerWentIn)
        lock.exitRead(); // what the scoped read failed to do

    writer.join();
    EXPECT_TRUE (writerWentIn) << "the scoped read stayed counted";

    lock.enterWrite();

    {
        const EditLock::ScopedTryRead refused (lock);
        EXPECT_FALSE (refused.isLocked());
    }

    lock.exitWrite();
    EXPECT_TRUE (tryReadOnOtherThread (lock)) << "the refused scoped read left the count lowered";
}

// Whatever the writer does, trying, entering and leaving the read side on an audio thread
// allocates nothing, waits for nothing and takes no system lock.
TEST (EditLock, ReadersNeitherAllocateNorWaitNorLock)
{
    EditLock lock;
    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 };

    std::thread writer ([&]
    {
        while (! stop.load())
        {
            const EditLock::ScopedWrite write (lock);
            ++writes;
        }
    });

    audioprobe::Counts counted;
    int entered = 0, refused = 0;

    std::thread audio ([&]
    {
        const auto before = audioprobe::counts();

        {
            const audioprobe::ScopedCounting counting;

            const auto deadline = std::chrono::steady_clock::now() + 5s;

            for (int i = 0; i < 200000 || ((entered == 0 || refused == 0) && std::chrono::steady_clock::now() < deadline); ++i)
            {
                const EditLock::ScopedTryRead read (lock);
                ++(read.isLocked() ? entered : refused);
            }
        }

        counted = audioprobe::counts() - before;
    });

    audio.join();
    stop = true;
    writer.join();

    EXPECT_GT (entered, 0);
    EXPECT_GT (refused, 0);
    EXPECT_GT (writes.load(), 0);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
    EXPECT_EQ (counted.locks, 0);
}

// Readers on several threads check a document of two fields that two writers change one after the
// other under the write side: a reader inside must always find them equal, and every write must be
// seen whole afterwards. Under the sanitizers a lock that let a reader in beside a writer also
// shows as a data race.
TEST (EditLock, ReadersNeverSeeAHalfMadeChange)
{
    struct Document
    {
        int64_t first = 0;
        int64_t second = 0;
    } document;

    EditLock lock;
    std::atomic<bool> stop { false };
    std::atomic<int64_t> reads { 0 }, torn { 0 };
    constexpr int writesPerWriter = 2000;

    std::vector<std::thread> readers;

    for (int r = 0; r < 3; ++r)
    {
        readers.emplace_back ([&]
        {
            while (! stop.load())
            {
                const EditLock::ScopedTryRead read (lock);

                if (! read.isLocked())
                    continue;

                if (document.first != document.second)
                    ++torn;

                ++reads;
            }
        });
    }

    std::vector<std::thread> writers;

    for (int w = 0; w < 2; ++w)
    {
        writers.emplace_back ([&]
        {
            for (int i = 0; i < writesPerWriter; ++i)
            {
                const EditLock::ScopedWrite write (lock);
                ++document.first;
                std::this_thread::yield();
                ++document.second;
            }
        });
    }

    for (auto& writer : writers)
        writer.join();

    stop = true;

    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (document.first, 2 * writesPerWriter);
    EXPECT_EQ (document.second, 2 * writesPerWriter);
}

// The state lock is only ever taken inside the edit lock. Both are atomics that no race detector
// follows, so builds with assertions check the order where the edit lock is taken.
TEST (EditLockOrder, TakingItWhileHoldingTheStateLockIsCaught)
{
   #ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build";
   #else
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_DEATH ({
        corvane::StateLock state;
        EditLock lock;
        const corvane::StateLock::ScopedLockType held (state);
        lock.enterWrite();
    }, "isHeldByCurrentThread");

    EXPECT_DEATH ({
        corvane::StateLock state;
        EditLock lock;
        const corvane::StateLock::ScopedTryLockType held (state);
        (void) lock.tryEnterRead();
    }, "isHeldByCurrentThread");

    // The right order, and the state lock released before the edit lock is taken, pass.
    corvane::StateLock state;
    EditLock lock;
    {
        const EditLock::ScopedWrite write (lock);
        const corvane::StateLock::ScopedLockType held (state);
    }
    {
        const corvane::StateLock::ScopedLockType held (state);
    }
    const EditLock::ScopedTryRead read (lock);
    EXPECT_TRUE (read.isLocked());
   #endif
}

} // namespace
