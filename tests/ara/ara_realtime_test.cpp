// The render path from the host's audio thread through the Audio Unit entry into the plug-in
// allocates nothing. Allocations are counted per thread by replacing the global operator new,
// which the plug-in library's own calls reach as well.
#include "ara_fixture.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
std::atomic<std::thread::id> watchedThread {};
std::atomic<long> watchedAllocations { 0 };

void countIfWatched()
{
    if (watchedThread.load (std::memory_order_relaxed) == std::this_thread::get_id())
        ++watchedAllocations;
}

void* countedAllocation (std::size_t size, std::size_t alignment = 0) noexcept
{
    countIfWatched();
    size = size == 0 ? 1 : size;

    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);

    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

// Out of line, so the compiler does not mistake the operator delete below for a mismatched free.
[[gnu::noinline]] void releaseBlock (void* p) noexcept
{
    std::free (p);
}

void* orThrow (void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();

    return p;
}

// Counts what the given thread allocates while it lives.
struct AllocationWatch
{
    explicit AllocationWatch (std::thread::id thread)
    {
        watchedAllocations = 0;
        watchedThread = thread;
    }

    ~AllocationWatch() { watchedThread = std::thread::id(); }

    long count() const { return watchedAllocations.load(); }
};
} // namespace

// Every form, so that no allocation escapes the count and every block goes back the way it came.
void* operator new (std::size_t n) { return orThrow (countedAllocation (n)); }
void* operator new[] (std::size_t n) { return orThrow (countedAllocation (n)); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return countedAllocation (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return countedAllocation (n); }
void* operator new (std::size_t n, std::align_val_t a) { return orThrow (countedAllocation (n, (std::size_t) a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return orThrow (countedAllocation (n, (std::size_t) a)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAllocation (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAllocation (n, (std::size_t) a); }
void operator delete (void* p) noexcept { releaseBlock (p); }
void operator delete[] (void* p) noexcept { releaseBlock (p); }
void operator delete (void* p, std::size_t) noexcept { releaseBlock (p); }
void operator delete[] (void* p, std::size_t) noexcept { releaseBlock (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { releaseBlock (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { releaseBlock (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseBlock (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseBlock (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseBlock (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseBlock (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseBlock (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseBlock (p); }

namespace
{
using namespace aratest;

TEST (AraRealtime, AllocationsInThePlugInAreCounted)
{
    tarahost::Instance instance (probePlugIn());
    const AllocationWatch watch (std::this_thread::get_id());
    instance.entry().getProgramName (instance.auInstance(), 0); // copies the name inside the library
    EXPECT_GT (watch.count(), 0);
}

TEST (AraRealtime, RenderingAllocatesNothingOnTheAudioThread)
{
    tarahost::Document doc (probePlugIn());
    doc.beginEdit();
    auto& track = doc.addTrack ("Take", 0);
    auto& source = doc.addSource ("ramp", rampAudio (2, 48000, 48000.0));
    auto& region = doc.addRegion (doc.addModification (source, "m"), &track, { 0.1, 0.5, 0.0, 0.5 });
    doc.endEdit();

    tarahost::Instance instance (probePlugIn());
    ASSERT_TRUE (instance.bind (doc));
    instance.addToRenderer (region);
    ASSERT_TRUE (instance.prepare (48000.0, 256));

    for (const bool offline : { false, true })
    {
        const AllocationWatch watch (instance.audioThreadId());
        const auto out = instance.render (0, 48000, { .blockSize = 256, .offline = offline });
        EXPECT_EQ (watch.count(), 0) << (offline ? "offline" : "real time");
        EXPECT_NE (out.channels[0][4800], 0.0f); // the region did play
    }

    instance.release();
}

} // namespace
