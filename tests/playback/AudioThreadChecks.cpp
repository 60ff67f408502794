// Counts every allocation, release, wait and sleep made on the tests' audio threads. The replaced
// functions serve the whole executable, JUCE and the plug-in code included. Taking a mutex is not
// counted: a read-ahead reader guards its buffer list with a short lock of its own.

#include "AudioThread.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

namespace
{
// Every global allocation and release operator, the malloc family (outside address-sanitizer
// builds) and the thread wait and sleep calls are replaced by definitions that bump one of two
// counters and then pass the call on. Counting happens only while playbacktest::onAudioThread is
// true, which AudioThread sets around each job, so other threads add nothing. Wait and sleep calls
// reach the real definition through Next; allocations go to the C library directly.
// audioThreadCounts() reads both totals.
std::atomic<int64_t> allocations { 0 };
// Condition waits, semaphore waits and all three kinds of sleep share this one counter.
std::atomic<int64_t> waits { 0 };

// Relaxed ordering suffices because only the totals are read; no other data is handed over through
// these counters.
void noteAllocation() noexcept
{
    if (playbacktest::onAudioThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void noteWait() noexcept
{
    if (playbacktest::onAudioThread)
        waits.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size) noexcept
{
    noteAllocation();
    // Mapping size 0 to 1 keeps malloc from returning null for an empty request, which orAbort
    // would turn into an abort.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants the size to be a multiple of the alignment, so it is rounded up: size 10
    // at alignment 64 gives (10 + 63) / 64 * 64 = 64.
    return std::aligned_alloc (align, (size + align - 1) / align * align);
}

void release (void* p) noexcept
{
    // Releases are counted in the allocations counter; freeing null releases nothing and is not
    // counted.
    if (p != nullptr)
        noteAllocation();

    std::free (p);
}

// Lets the throwing forms of operator new abort on a null result where they would otherwise throw
// std::bad_alloc; the nothrow forms call allocate directly and may return null.
void* orAbort (void* p)
{
    if (p == nullptr)
        std::abort(); // the tests never ask for more memory than there is

    return p;
}

// The next definition of a function we stand in front of. Looked up when the program starts, so
// that no audio thread pays for the look-up, and on first use should a call come before that.
template <typename Function>
struct Next
{
    const char* name;
    std::atomic<Function> function { nullptr };

    // Two threads arriving here together both find the same definition and store the same pointer.
    Function get() noexcept
    {
        auto f = function.load();

        if (f == nullptr)
        {
            // RTLD_NEXT finds the definition that follows this one in the lookup order, so the
            // wrappers below reach the real function and not themselves.
            f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
            function.store (f);
        }

        return f;
    }
};

Next<int (*) (pthread_cond_t*, pthread_mutex_t*)> nextCondWait { "pthread_cond_wait" };
Next<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> nextCondTimedWait { "pthread_cond_timedwait" };
Next<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)> nextCondClockWait { "pthread_cond_clockwait" };
Next<int (*) (sem_t*)> nextSemWait { "sem_wait" };
Next<int (*) (sem_t*, const timespec*)> nextSemTimedWait { "sem_timedwait" };
Next<int (*) (const timespec*, timespec*)> nextNanosleep { "nanosleep" };
Next<int (*) (clockid_t, int, const timespec*, timespec*)> nextClockNanosleep { "clock_nanosleep" };
Next<int (*) (useconds_t)> nextUsleep { "usleep" };

// Runs during static initialisation and resolves every wrapper's target before any test starts an
// audio thread.
[[maybe_unused]] const bool lookedUp = []
{
    nextCondWait.get();
    nextCondTimedWait.get();
    nextCondClockWait.get();
    nextSemWait.get();
    nextSemTimedWait.get();
    nextNanosleep.get();
    nextClockNanosleep.get();
    nextUsleep.get();
    return true;
}();
} // namespace

playbacktest::AudioThreadCounts playbacktest::audioThreadCounts() noexcept
{
    // The two counters are loaded one after the other, not as one atomic snapshot.
    return { allocations.load(), waits.load() };
}

// Each sized, array, nothrow and aligned form is replaced so that no allocation path escapes the
// count.
void* operator new (std::size_t size) { return orAbort (allocate (size)); }
void* operator new[] (std::size_t size) { return orAbort (allocate (size)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return orAbort (allocateAligned (size, a)); }
void* operator new[] (std::size_t size, std::align_val_t a) { return orAbort (allocateAligned (size, a)); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (size, a); }

// Every delete form ends in free, whatever size or alignment it is given, because every replaced
// new allocates with malloc or aligned_alloc.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

extern "C"
{
// JUCE's buffers allocate with malloc. The sanitizers bring their own malloc, so there only the
// allocation operators count.
#if ! defined(__SANITIZE_ADDRESS__)
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

// Forwards to glibc's internal entry point; calling malloc here would call this same definition
// again.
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
    // The aligned requests go to __libc_memalign, which takes the same alignment-then-size
    // arguments.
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
    // Returns ENOMEM when the C library gives back null and 0 otherwise; *result is written in
    // both cases.
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* p)
{
    if (p != nullptr)
        noteAllocation();

    __libc_free (p);
}
#endif

// The wait is counted before it is passed on, so it counts even when it returns at once.
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    noteWait();
    return nextCondWait.get() (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    noteWait();
    return nextCondTimedWait.get() (c, m, t);
}

int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    noteWait();
    return nextCondClockWait.get() (c, m, clock, t);
}

int sem_wait (sem_t* s)
{
    noteWait();
    return nextSemWait.get() (s);
}

int sem_timedwait (sem_t* s, const timespec* t)
{
    noteWait();
    return nextSemTimedWait.get() (s, t);
}

// Sleeps count as waits because they stall the calling thread in the same way.
int nanosleep (const timespec* duration, timespec* remaining)
{
    noteWait();
    return nextNanosleep.get() (duration, remaining);
}

int clock_nanosleep (clockid_t clock, int flags, const timespec* t, timespec* remaining)
{
    noteWait();
    return nextClockNanosleep.get() (clock, flags, t, remaining);
}

int usleep (useconds_t microseconds)
{
    noteWait();
    return nextUsleep.get() (microseconds);
}
}
