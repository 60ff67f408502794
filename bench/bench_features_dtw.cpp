// Frame features, pair normalisation and multiscale time warping on sung takes of 10 to 180 s.
// Counters: x_realtime is seconds of audio per second of work (one core); heap_peak_MB is the most
// heap the measured call held at once beyond what was allocated before it (its inputs excluded).
#include "frame_features.h"

#include "EngineSettings.h"
#include "../tests/engine/warped_voice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>

#if defined(__APPLE__)
 #include <malloc/malloc.h>
 // The usable size of the block, which can exceed the size asked for; allocate adds and release
 // subtracts this same figure, so each block's bytes cancel out exactly.
 #define TANDRIX_BLOCK_SIZE(p) malloc_size (p)
#else
 #include <malloc.h>
 #define TANDRIX_BLOCK_SIZE(p) malloc_usable_size (p)
#endif

//==============================================================================
// Heap accounting: every operator new and delete of the process passes through here.
namespace
{
// Bytes held right now by every thread together; heapPeak is the highest value heapNow has reached
// since heapPeakMb last reset it.
std::atomic<long long> heapNow { 0 };
std::atomic<long long> heapPeak { 0 };

void* allocate (std::size_t size)
{
    // A zero-byte request still gets a block of its own, and a failed malloc throws like the
    // standard operator new.
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();

    const long long now = heapNow += static_cast<long long> (TANDRIX_BLOCK_SIZE (p));
    long long peak = heapPeak.load();
    // Raises the peak only when this total is higher. On a failed exchange, peak is reloaded with
    // the current value and tested again, so allocations racing on other threads never lower it.
    while (now > peak && ! heapPeak.compare_exchange_weak (peak, now)) {}
    return p;
}

void release (void* p) noexcept
{
    // Deleting null does nothing, and null is never asked for its block size.
    if (p == nullptr)
        return;
    heapNow -= static_cast<long long> (TANDRIX_BLOCK_SIZE (p));
    std::free (p);
}

// Runs f and returns the most heap it held at once, in MB.
template <typename F>
double heapPeakMb (F&& f)
{
    // The peak restarts from the level already held, so the result counts only what f adds. For
    // example, 40 MB held before and a peak of 65 MB during f gives 25 MB. Allocations made by
    // other threads while f runs are counted too.
    const long long before = heapNow.load();
    heapPeak = before;
    f();
    return static_cast<double> (heapPeak.load() - before) / (1024.0 * 1024.0);
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// The sized forms ignore the size they are given and ask the allocator instead, so they subtract
// the same figure that allocate added.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }

//==============================================================================
namespace
{
// A guide and its double: one score, the double early or late by its own amount in every phrase.
struct Takes
{
    std::vector<float> guide, dub;
};

const Takes& takes (int seconds, int sampleRate)
{
    static std::map<std::pair<int, int>, Takes> cache;
    // operator[] creates an empty entry on first use, and an empty guide marks takes that are not
    // rendered yet.
    auto& t = cache[{ seconds, sampleRate }];
    if (t.guide.empty())
    {
        const auto score = warpedvoice::makeScore (seconds + 1.0, 5);
        warpedvoice::TimeMap dubMap;
        const double offsetsSec[] = { 0.0, 0.06, -0.02, 0.07, 0.0, -0.04, 0.05 };
        size_t phrase = 0;
        for (size_t k = 0; k + 1 < score.size(); ++k)
        {
            // The gap between two notes, trimmed to start 0.12 s after one note ends and end 0.05
            // s before the next begins. A note ending at 2.0 s with the next at 2.5 s gives 2.12
            // to 2.45 s, wide enough for knots.
            const double from = score[k].endSec + 0.12, to = score[k + 1].startSec - 0.05;
            if (to - from >= 0.1)
            {
                // The first value of each knot is shifted. The two knots of a gap take consecutive
                // entries of offsetsSec, so each phrase between gaps keeps one shift: 0.06 s for
                // the second phrase, then −0.02 s, repeating every seven phrases.
                dubMap.knots.emplace_back (from + offsetsSec[phrase % 7], from);
                ++phrase;
                dubMap.knots.emplace_back (to + offsetsSec[phrase % 7], to);
            }
        }
        // The guide is rendered with no knots and the double with the shifted map.
        t.guide = warpedvoice::render (score, {}, seconds, sampleRate, 1);
        t.dub = warpedvoice::render (score, dubMap, seconds, sampleRate, 2);
    }
    return t;
}

struct NormalisedPair
{
    talign::Features guide, dub;
};

const NormalisedPair& features (int seconds)
{
    static std::map<int, NormalisedPair> cache;
    auto& pair = cache[seconds];
    // Zero frames marks features that are not computed yet.
    if (pair.guide.frames == 0)
    {
        const auto& t = takes (seconds, 44100);
        const auto params = corvane::featureParams();
        pair.guide = talign::computeFeatures (t.guide.data(), static_cast<long> (t.guide.size()), 44100.0, params);
        pair.dub = talign::computeFeatures (t.dub.data(), static_cast<long> (t.dub.size()), 44100.0, params);
    }
    return pair;
}

void setRateCounters (benchmark::State& state, double audioSeconds, double peakMb)
{
    // This rate is multiplied by the iterations and divided by the time taken, giving seconds of
    // audio per second of work.
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["heap_peak_MB"] = peakMb;
}
}

//==============================================================================
static void ComputeFeatures (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const int sampleRate = static_cast<int> (state.range (1));
    const auto& x = takes (seconds, sampleRate).guide;
    const auto params = corvane::featureParams();

    double peak = 0.0;
    for (auto _ : state)
        peak = heapPeakMb ([&] {
            auto f = talign::computeFeatures (x.data(), static_cast<long> (x.size()), sampleRate, params);
            benchmark::DoNotOptimize (f.matrix.data());
        });

    setRateCounters (state, seconds, peak);
}
BENCHMARK (ComputeFeatures)->ArgsProduct ({ { 10, 60, 180 }, { 44100, 48000 } })->Unit (benchmark::kMillisecond);

static void NormalizePair (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const auto& original = features (seconds);
    const auto params = corvane::featureParams();

    double peak = 0.0;
    for (auto _ : state)
    {
        // normalizePair changes its arguments, so each iteration normalises fresh copies made
        // outside the timed part.
        state.PauseTiming();
        auto guide = original.guide;
        auto dub = original.dub;
        state.ResumeTiming();

        peak = heapPeakMb ([&] { talign::normalizePair (guide, dub, params); });
        benchmark::DoNotOptimize (guide.matrix.data());
    }

    setRateCounters (state, seconds, peak);
}
BENCHMARK (NormalizePair)->Arg (60)->Arg (180)->Unit (benchmark::kMillisecond);

static void MultiscaleDtw (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    // Normalising a copy leaves the cached features unnormalised for NormalizePair.
    auto pair = features (seconds);
    talign::normalizePair (pair.guide, pair.dub, corvane::featureParams());
    const talign::FeatureMatrix guide { pair.guide.frames, pair.guide.dims, pair.guide.matrix };
    const talign::FeatureMatrix dub { pair.dub.frames, pair.dub.dims, pair.dub.matrix };

    auto params = corvane::dtwParams();
    // The hop in seconds at 44.1 kHz, the rate features() always uses.
    params.hopSec = pair.guide.hop / 44100.0;

    double peak = 0.0;
    size_t pathLength = 0;
    for (auto _ : state)
        peak = heapPeakMb ([&] {
            const auto path = talign::multiscaleDtw (guide, dub, params);
            pathLength = path.size();
        });

    if (pathLength == 0)
        state.SkipWithError ("no path");
    setRateCounters (state, seconds, peak);
}
BENCHMARK (MultiscaleDtw)->Arg (60)->Arg (180)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
