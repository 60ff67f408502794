// The render path from the host's audio thread through the Audio Unit entry into the plug-in
// allocates nothing. Allocations are counted per thread by replacing the global operator new,
// which the plug-in library's own calls reach as well.
#include "ara_fixture.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
std::atomic<std::thread::id> watchedThread {};
std::atomic<long> watchedAllocations { 0 };

void* countedAllocation (std::size_t size)
{
    if (watchedThread.load (std::memory_order_relaxed) == std::this_thread::get_id())
        ++watchedAllocations;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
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

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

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
