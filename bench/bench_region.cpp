// The whole work of one double region, as the plug-in's request job does it: analysis of guide
// against double, both pitch tracks, and the rendering at TIGHTNESS 1 (and PITCH 1 with the pitch
// correction), on generated stereo takes of 60 s and 180 s at 44.1 kHz.
//
// Counters: seconds of work per second of audio (total and per stage, from the progress reports)
// and the process's peak resident memory. Run one case alone for a clean peak-memory figure:
//   bench_region --benchmark_filter=Region/180
#include "RegionRendering.h"
#include "demo_takes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <sys/resource.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    corvane::RegionRequest requestOfLength (int seconds, double pitchAmount)
    {
        const auto takes = demotakes::makeDemoTakes ({ .durationSec = static_cast<double> (seconds) });
        const auto length = static_cast<int> (takes.dub.size());

        auto dub = std::make_shared<juce::AudioBuffer<float>> (2, length);
        for (int c = 0; c < 2; ++c)
            dub->copyFrom (c, 0, takes.dub.data(), length);

        auto guide = std::make_shared<juce::AudioBuffer<float>> (1, length);
        guide->copyFrom (0, 0, takes.guide.data(), length);

        corvane::RegionRequest request;
        request.unaligned = dub;
        request.guideMix = guide;
        request.sampleRate = takes.sampleRate;
        request.pitchAmount = pitchAmount;
        return request;
    }

    double peakResidentMb()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024.0;
    }

    void alignOneRegion (benchmark::State& state)
    {
        const auto seconds = static_cast<int> (state.range (0));
        auto request = requestOfLength (seconds, static_cast<double> (state.range (1)));

        // Stage times from the progress reports: analysis until "pitch", then pitch until "render".
        std::map<std::string, double> stageSeconds;
        std::string stage;
        auto since = Clock::now();
        request.progress = [&] (double, const char* name)
        {
            std::string group = name;
            if (group != "pitch" && group != "render")
                group = group == "done" && stage == "render" ? "end" : "analysis";
            if (group == stage)
                return;
            const auto now = Clock::now();
            if (! stage.empty())
                stageSeconds[stage] += std::chrono::duration<double> (now - since).count();
            stage = group;
            since = now;
        };

        for (auto _ : state)
        {
            stage.clear();
            auto result = corvane::alignRegion (request);
            benchmark::DoNotOptimize (result);
        }

        const auto audioSeconds = static_cast<double> (seconds) * static_cast<double> (state.iterations());
        for (const auto& [name, spent] : stageSeconds)
            if (name != "end")
                state.counters[name + "_s_per_s"] = spent / audioSeconds;
        state.counters["peak_MB"] = peakResidentMb();
    }
}

BENCHMARK (alignOneRegion)->Name ("Region")->Args ({ 60, 0 })->Args ({ 180, 0 })->Args ({ 60, 1 })
    ->Unit (benchmark::kSecond)->Iterations (2)->UseRealTime();

BENCHMARK_MAIN();
