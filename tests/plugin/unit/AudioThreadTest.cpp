// processBlock runs on the host's audio thread: it must neither allocate nor free memory nor wait
// on a lock. This executable replaces the global allocation functions (and, outside sanitizer
// builds, malloc and its kin) and the blocking pthread calls with versions that count, on the
// threads that ask for counting only.

#include <gtest/gtest.h>

#include "CorvaneProcessor.h"
#include "InProcessDocument.h"
#include "TestPlayHead.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <thread>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocations { 0 };
std::atomic<int> blockingWaits { 0 };

void noteAllocation() noexcept
{
    if (countingThisThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void noteWait() noexcept
{
    if (countingThisThread)
        blockingWaits.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    return std::aligned_alloc (align, (size + align - 1) / align * align);
}

void release (void* p) noexcept
{
    if (p != nullptr)
        noteAllocation();

    std::free (p);
}

// The real pthread function behind our counting one, looked up once.
template <typename Function>
Function real (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

// A failed allocation ends the test run: the tests never ask for more memory than there is.
void* operator new (std::size_t size)
{
    if (auto* p = allocate (size))
        return p;

    std::abort();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocateAligned (size, alignment))
        return p;

    std::abort();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }

// JUCE's buffers use malloc directly. The sanitizers bring their own malloc, so there only the
// allocation operators count.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool countsMalloc = false;
#else
constexpr bool countsMalloc = true;

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* p)
{
    if (p != nullptr)
        noteAllocation();

    __libc_free (p);
}
}
#endif

// Every way a thread can wait for another: mutexes, reader-writer locks, condition variables and
// semaphores. Trying a lock does not wait and is not counted.
extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    static const auto next = real<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    noteWait();
    return next (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static const auto next = real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    noteWait();
    return next (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static const auto next = real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    noteWait();
    return next (l);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    static const auto next = real<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait");
    noteWait();
    return next (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    static const auto next = real<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> ("pthread_cond_timedwait");
    noteWait();
    return next (c, m, t);
}

int sem_wait (sem_t* s)
{
    static const auto next = real<int (*) (sem_t*)> ("sem_wait");
    noteWait();
    return next (s);
}
}

namespace
{
using plugintest::TestPlayHead;

struct AudioThreadCount
{
    int allocations = 0, waits = 0;
};

// Runs the job on a thread of its own, as a host's audio thread, counting what it does.
template <typename Job>
AudioThreadCount countOnAudioThread (Job&& job)
{
    allocations = 0;
    blockingWaits = 0;

    std::thread audioThread ([&]
    {
        countingThisThread = true;
        job();
        countingThisThread = false;
    });

    audioThread.join();
    return { allocations.load(), blockingWaits.load() };
}

// The counters themselves: an audio thread that allocates and locks is caught.
TEST (AudioThreadCounting, CatchesAllocationsAndLocks)
{
    std::mutex mutex;
    const auto counted = countOnAudioThread ([&]
    {
        auto* value = new int (3);
        delete value;
        const std::scoped_lock lock (mutex);
        juce::AudioBuffer<float> buffer (2, 256);
    });

    // new and delete; and the buffer's malloc and free where malloc is counted.
    EXPECT_GE (counted.allocations, countsMalloc ? 4 : 2);
    EXPECT_GE (counted.waits, 1);
}

// A controller with the stand-in's own renderers, which neither allocate nor lock: what is
// measured is the processor's part of the block alone.
class PlainController : public ara::ARADocumentControllerSpecialisation
{
public:
    using ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

protected:
    bool doRestoreObjectsFromStream (ara::ARAInputStream&, const ara::ARARestoreObjectsFilter*) override { return true; }
    bool doStoreObjectsToStream (ara::ARAOutputStream&, const ara::ARAStoreObjectsFilter*) override { return true; }
};

struct BlockCase
{
    const char* name;
    enum class PlayHead { none, silent, stateOnly, timeAndState } playHead;
    bool bound;
    bool offline;
};

void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioThreadTest : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P (AudioThreadTest, ProcessBlockNeitherAllocatesNorWaits)
{
    const auto& c = GetParam();
    plugintest::InProcessDocument document (*ara::ARADocumentControllerSpecialisation::createARAFactory<PlainController>());
    ASSERT_TRUE (document.valid());

    {
        CorvaneProcessor processor;

        if (c.bound)
        {
            ASSERT_NE (processor.bindToARA (document.ref(), 0, 0), nullptr);
        }

        TestPlayHead playHead;

        if (c.playHead == BlockCase::PlayHead::silent)
            playHead.setNoPosition();
        else if (c.playHead == BlockCase::PlayHead::stateOnly)
            playHead.setStateOnly (true);
        else
            playHead.setPosition (3.0, true);

        processor.setPlayHead (c.playHead == BlockCase::PlayHead::none ? nullptr : &playHead);
        processor.setNonRealtime (c.offline);
        processor.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        buffer.clear();

        const auto counted = countOnAudioThread ([&]
        {
            for (int block = 0; block < 64; ++block)
                processor.processBlock (buffer, midi);
        });

        EXPECT_EQ (counted.allocations, 0);
        EXPECT_EQ (counted.waits, 0);
        processor.releaseResources();
    }

    EXPECT_TRUE (document.violations.empty());
}

using PlayHead = BlockCase::PlayHead;

INSTANTIATE_TEST_SUITE_P (
    Blocks, AudioThreadTest,
    ::testing::Values (BlockCase { "UnboundWithoutPlayHead", PlayHead::none, false, false },
                       BlockCase { "UnboundPlayHeadWithoutPosition", PlayHead::silent, false, false },
                       BlockCase { "UnboundPlayHeadWithoutTime", PlayHead::stateOnly, false, false },
                       BlockCase { "UnboundPlaying", PlayHead::timeAndState, false, false },
                       BlockCase { "BoundPlaying", PlayHead::timeAndState, true, false },
                       BlockCase { "BoundWithoutPlayHead", PlayHead::none, true, false },
                       BlockCase { "BoundOffline", PlayHead::timeAndState, true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
