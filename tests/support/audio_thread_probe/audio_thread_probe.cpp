// The replaced functions count on counted threads and then do what the originals do. Without a
// sanitizer, the malloc family is replaced: the allocation operators of the C++ library, JUCE's
// heap blocks and the C library's own allocations all come through it. With one, its allocator
// reports to hooks. The pthread calls go on to the next definition (the C library's, or a
// sanitizer's interceptor), looked up when the program starts so that no counted thread pays for
// the look-up. Waits that go straight to the kernel (atomic waits, futexes) are not seen.

#include "audio_thread_probe.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Defined when GCC's sanitizer macros show AddressSanitizer or ThreadSanitizer. The malloc family
 // is then left to the sanitizer's allocator and counted through its hooks.
 #define AUDIOPROBE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // The same choice for compilers that report sanitizers through __has_feature instead of the
  // predefined macros.
  #define AUDIOPROBE_SANITIZER_ALLOCATOR 1
 #endif
#endif

namespace
{
// Initial-exec: reading it never calls into the dynamic loader, which may allocate.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;

// Shared by all threads and only ever incremented. Relaxed increments are enough because counts()
// reads them as totals and nothing else is ordered by them.
std::atomic<int64_t> allocations { 0 };
std::atomic<int64_t> releases { 0 };
std::atomic<int64_t> waits { 0 };
std::atomic<int64_t> locks { 0 };
// Sum of usable sizes, which can exceed what was asked for, since the allocator may hand out a
// larger block than requested.
std::atomic<int64_t> releasedBytes { 0 };

// Every replaced call passes through here, so a thread outside any ScopedCounting pays only the
// test of its own flag.
void note (std::atomic<int64_t>& counter) noexcept
{
    if (counting)
        counter.fetch_add (1, std::memory_order_relaxed);
}

// Declared ahead because its definition depends on whether a sanitizer owns the heap.
size_t usableSize (const volatile void* block) noexcept;

// Used by free, realloc and the sanitizer's free hook. Each of them calls it before the block is
// given back, while the size still belongs to that block.
void noteRelease (const volatile void* block) noexcept
{
    if (counting)
    {
        releases.fetch_add (1, std::memory_order_relaxed);
        releasedBytes.fetch_add ((int64_t) usableSize (block), std::memory_order_relaxed);
    }
}

// Caches the next definition of one symbol. RTLD_NEXT skips this executable's own replacement, so
// the call goes on to the C library or a sanitizer's interceptor.
template <typename Function>
struct Next
{
    const char* name;
    // Two threads racing on a first use each store the same pointer, so the race only repeats the
    // look-up.
    std::atomic<Function> function { nullptr };

    // Also on first use, should a call come before the program's start-up has looked it up.
    Function get() noexcept
    {
        auto f = function.load (std::memory_order_relaxed);

        if (f == nullptr)
        {
            // dlsym returns null for a name it cannot find. A null stored here makes the next
            // get() look the name up again.
            f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
            function.store (f, std::memory_order_relaxed);
        }

        return f;
    }
};

Next<int (*) (pthread_mutex_t*)> nextMutexLock { "pthread_mutex_lock" };
Next<int (*) (pthread_mutex_t*, const timespec*)> nextMutexTimedLock { "pthread_mutex_timedlock" };
Next<int (*) (pthread_rwlock_t*)> nextReadLock { "pthread_rwlock_rdlock" };
Next<int (*) (pthread_rwlock_t*)> nextWriteLock { "pthread_rwlock_wrlock" };
Next<int (*) (pthread_rwlock_t*, const timespec*)> nextTimedReadLock { "pthread_rwlock_timedrdlock" };
Next<int (*) (pthread_rwlock_t*, const timespec*)> nextTimedWriteLock { "pthread_rwlock_timedwrlock" };
Next<int (*) (pthread_spinlock_t*)> nextSpinLock { "pthread_spin_lock" };

Next<int (*) (pthread_cond_t*, pthread_mutex_t*)> nextCondWait { "pthread_cond_wait" };
Next<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> nextCondTimedWait { "pthread_cond_timedwait" };
Next<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)> nextCondClockWait { "pthread_cond_clockwait" };
Next<int (*) (sem_t*)> nextSemWait { "sem_wait" };
Next<int (*) (sem_t*, const timespec*)> nextSemTimedWait { "sem_timedwait" };
Next<int (*) (const timespec*, timespec*)> nextNanosleep { "nanosleep" };
Next<int (*) (clockid_t, int, const timespec*, timespec*)> nextClockNanosleep { "clock_nanosleep" };
Next<int (*) (useconds_t)> nextUsleep { "usleep" };
Next<unsigned int (*) (unsigned int)> nextSleep { "sleep" };
Next<int (*) (pthread_t, void**)> nextJoin { "pthread_join" };

// A namespace-scope initializer, so every look-up runs during static initialization, before any
// test enters a ScopedCounting. dlsym's own work is therefore never counted on an audio thread.
[[maybe_unused]] const bool lookedUp = []
{
    nextMutexLock.get();
    nextMutexTimedLock.get();
    nextReadLock.get();
    nextWriteLock.get();
    nextTimedReadLock.get();
    nextTimedWriteLock.get();
    nextSpinLock.get();
    nextCondWait.get();
    nextCondTimedWait.get();
    nextCondClockWait.get();
    nextSemWait.get();
    nextSemTimedWait.get();
    nextNanosleep.get();
    nextClockNanosleep.get();
    nextUsleep.get();
    nextSleep.get();
    nextJoin.get();
    return true;
}();

#if AUDIOPROBE_SANITIZER_ALLOCATOR
// Provided by the sanitizer runtime the build links against. Declared by hand here.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
extern "C" int __sanitizer_get_ownership (const volatile void*);
extern "C" size_t __sanitizer_get_allocated_size (const volatile void*);

// The free hook runs while the block is still the sanitizer's.
size_t usableSize (const volatile void* block) noexcept
{
    // A block the sanitizer does not own reports zero bytes, not a size the sanitizer cannot vouch
    // for.
    return __sanitizer_get_ownership (block) != 0 ? __sanitizer_get_allocated_size (block) : 0;
}

// The lambdas capture nothing, so they convert to the plain function pointers the hook API takes.
// Installed during static initialization.
[[maybe_unused]] const bool hooked = __sanitizer_install_malloc_and_free_hooks (
    [] (const volatile void*, size_t) { note (allocations); },
    [] (const volatile void* block) { noteRelease (block); }) != 0;
#else
size_t usableSize (const volatile void* block) noexcept
{
    // The allocator's usable size for the block, which can be larger than the size that was
    // requested.
    return malloc_usable_size (const_cast<void*> (block));
}
#endif
} // namespace

namespace audioprobe
{

Counts counts() noexcept
{
    // Each counter is read on its own. A snapshot taken while other threads count may mix slightly
    // different moments, so tests compare two snapshots with operator-.
    return { allocations.load(), releases.load(), waits.load(), locks.load(), releasedBytes.load() };
}

// Remembers the previous flag so nested scopes unwind correctly. An inner scope ending leaves an
// outer one still counting.
ScopedCounting::ScopedCounting() noexcept : wasCounting (counting)
{
    counting = true;
}

ScopedCounting::~ScopedCounting()
{
    counting = wasCounting;
}

bool isCountingThisThread() noexcept
{
    return counting;
}

} // namespace audioprobe

extern "C"
{
#if ! AUDIOPROBE_SANITIZER_ALLOCATOR
// glibc's internal entry points. The replacements call these directly, so they never re-enter
// themselves and need no dlsym of the malloc family.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    note (allocations);
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    note (allocations);
    return __libc_calloc (count, size);
}

// One realloc counts as one allocation plus one release of the old block. The release is measured
// before the C library may move or free that block.
void* realloc (void* p, size_t size)
{
    note (allocations);

    // realloc with a null pointer acts as malloc and has no old block to release.
    if (p != nullptr)
        noteRelease (p);

    return __libc_realloc (p, size);
}

void* reallocarray (void* p, size_t count, size_t size)
{
    size_t bytes = 0;

    // The product must fit in size_t. For example, 2^33 elements of 2^32 bytes give 2^65, which
    // fails with ENOMEM and counts nothing.
    if (__builtin_mul_overflow (count, size, &bytes))
    {
        errno = ENOMEM;
        return nullptr;
    }

    // Goes through the replaced realloc, so the allocation and the release of p are counted there,
    // once.
    return realloc (p, bytes);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    note (allocations);
    // Served by the same internal memalign entry that memalign uses.
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    note (allocations);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    // POSIX asks for a power of two that is a multiple of sizeof (void*). With 8-byte pointers 16
    // passes, while 4 and 24 return EINVAL and count nothing.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    // Counted even when the allocation then fails.
    note (allocations);
    auto* p = __libc_memalign (alignment, size);

    // Failure is reported through the return value, not errno, and *result is left as it was.
    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

void* valloc (size_t size)
{
    note (allocations);
    return __libc_valloc (size);
}

void* pvalloc (size_t size)
{
    note (allocations);
    return __libc_pvalloc (size);
}

// free(nullptr) does nothing and is not counted as a release.
void free (void* p)
{
    if (p != nullptr)
        noteRelease (p);

    __libc_free (p);
}
#endif

// Each lock wrapper counts on entry, so a call that ends in an error still counts. There is no
// try-lock wrapper, so trying a lock is never counted.
int pthread_mutex_lock (pthread_mutex_t* m)
{
    note (locks);
    return nextMutexLock.get() (m);
}

int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t)
{
    note (locks);
    return nextMutexTimedLock.get() (m, t);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    note (locks);
    return nextReadLock.get() (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    note (locks);
    return nextWriteLock.get() (l);
}

int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t)
{
    note (locks);
    return nextTimedReadLock.get() (l, t);
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t)
{
    note (locks);
    return nextTimedWriteLock.get() (l, t);
}

int pthread_spin_lock (pthread_spinlock_t* l)
{
    note (locks);
    return nextSpinLock.get() (l);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    // Waits are counted on entry whatever the outcome. A timed wait that returns at once still
    // counts as one.
    note (waits);
    return nextCondWait.get() (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    note (waits);
    return nextCondTimedWait.get() (c, m, t);
}

int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    note (waits);
    return nextCondClockWait.get() (c, m, clock, t);
}

int sem_wait (sem_t* s)
{
    note (waits);
    return nextSemWait.get() (s);
}

int sem_timedwait (sem_t* s, const timespec* t)
{
    note (waits);
    return nextSemTimedWait.get() (s, t);
}

// Sleeps count as waits: the thread stops running for the duration, just as it would when blocked
// on a condition variable.
int nanosleep (const timespec* duration, timespec* remaining)
{
    note (waits);
    return nextNanosleep.get() (duration, remaining);
}

int clock_nanosleep (clockid_t clock, int flags, const timespec* t, timespec* remaining)
{
    note (waits);
    return nextClockNanosleep.get() (clock, flags, t, remaining);
}

int usleep (useconds_t microseconds)
{
    note (waits);
    return nextUsleep.get() (microseconds);
}

unsigned int sleep (unsigned int seconds)
{
    note (waits);
    return nextSleep.get() (seconds);
}

// Joining blocks the caller until the other thread ends, so it counts as a wait.
int pthread_join (pthread_t thread, void** result)
{
    note (waits);
    return nextJoin.get() (thread, result);
}
}
