// talign::analyze on generated demo takes of 60 s and 180 s at 44.1 kHz.
//
// Counters: seconds of work per second of audio, the share of the time spent in the features,
// the time warping and the later stages (read from the progress reports), the process's peak
// resident memory and its resident memory before the first analysis (the takes themselves), and
// how far the recovered offset curve lies from the generator's per-note truth 10 ms into each
// note and over all sounding guide frames inside notes.
//
// Each length runs without a stop query and with one that is asked and always answers false:
// what looking at it costs (query:1 also counts the looks per second of audio).
//
// Run one case alone for a clean peak-memory figure:
//   bench_analyze --benchmark_filter=Analyze/180
#include "analysis.h"
#include "demo_takes.h"

#include "EngineSettings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sys/resource.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    const demotakes::DemoTakes& takesOfLength (int seconds)
    {
        static std::map<int, demotakes::DemoTakes> cache;
        auto found = cache.find (seconds);

        if (found == cache.end())
        {
            demotakes::DemoOptions options;
            options.sampleRate = 44100.0;
            options.durationSec = seconds;
            found = cache.emplace (seconds, demotakes::makeDemoTakes (options)).first;
        }

        return found->second;
    }

    double peakResidentMb()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024.0;
    }

    double residentMb()
    {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (f);
        }
        return resident * 4096.0 / (1024.0 * 1024.0);
    }

    struct OffsetErrors
    {
        double onsetMedianMs = 0, onsetMaxMs = 0; // 10 ms into each note, where the timing is defined
        double frameMedianMs = 0, frameMaxMs = 0; // every sounding frame inside a note
    };

    std::pair<double, double> medianAndMax (std::vector<double> values)
    {
        if (values.empty())
            return {};

        const auto largest = *std::max_element (values.begin(), values.end());
        return { talign::percentile (std::move (values), 0.5), largest };
    }

    // Inside a note the truth is taken to run linearly from the double's start to its end; held
    // notes carry vibrato of their own phase in each take, so there the truth is only approximate.
    OffsetErrors offsetErrors (const talign::Analysis& a, const std::vector<demotakes::NoteTruth>& notes)
    {
        const double d = a.hop / a.sampleRate;
        const float sounding = talign::alignment::soundingThreshold (a.guideLoudness, corvane::alignParams().rangeDb);
        std::vector<double> onsetErrors, frameErrors;

        for (const auto& note : notes)
        {
            const auto onset = static_cast<size_t> (std::lround ((note.guideStartSec + 0.01) / d));
            onsetErrors.push_back (std::abs (a.offset[onset] * d - (note.dubStartSec - note.guideStartSec)) * 1000.0);

            const int first = static_cast<int> (std::ceil (note.guideStartSec / d));
            const int last = std::min (static_cast<int> (note.guideEndSec / d), a.guideFrames - 1);

            for (int g = first; g <= last; ++g)
            {
                if (a.guideLoudness[static_cast<size_t> (g)] < sounding)
                    continue;

                const double t = g * d;
                const double along = (t - note.guideStartSec) / (note.guideEndSec - note.guideStartSec);
                const double truthSec = note.dubStartSec + along * (note.dubEndSec - note.dubStartSec) - t;
                frameErrors.push_back (std::abs (a.offset[static_cast<size_t> (g)] * d - truthSec) * 1000.0);
            }
        }

        const auto [onsetMedian, onsetMax] = medianAndMax (onsetErrors);
        const auto [frameMedian, frameMax] = medianAndMax (frameErrors);
        return { onsetMedian, onsetMax, frameMedian, frameMax };
    }

    void Analyze (benchmark::State& state)
    {
        const auto seconds = static_cast<int> (state.range (0));
        const bool withQuery = state.range (1) != 0;
        int64_t looks = 0;
        const talign::StopQuery neverStop = [&looks] { ++looks; return false; };
        const auto& takes = takesOfLength (seconds);
        const auto params = corvane::alignParams();
        const double baseMb = residentMb();

        // Progress reports mark the stage boundaries: features up to "dtw", warping up to "map".
        Clock::time_point start, warpStart, mapStart, end;
        const talign::ProgressCallback progress = [&] (double fraction, const char*)
        {
            if (fraction == 0.45)
                warpStart = Clock::now();
            else if (fraction == 0.85)
                mapStart = Clock::now();
        };

        double total = 0, features = 0, warping = 0, later = 0;
        talign::Analysis analysis;

        for (auto _ : state)
        {
            start = Clock::now();
            analysis = talign::analyze (takes.guide.data(), static_cast<long> (takes.guide.size()),
                                        takes.dub.data(), static_cast<long> (takes.dub.size()),
                                        takes.sampleRate, params, progress, withQuery ? neverStop : talign::StopQuery());
            end = Clock::now();
            benchmark::DoNotOptimize (analysis);

            const auto sec = [] (Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double> (b - a).count(); };
            total += sec (start, end);
            features += sec (start, warpStart);
            warping += sec (warpStart, mapStart);
            later += sec (mapStart, end);
        }

        if (! analysis.ok)
        {
            state.SkipWithError (analysis.error.c_str());
            return;
        }

        const auto errors = offsetErrors (analysis, takes.notes);
        state.counters["s_per_audio_s"] = total / static_cast<double> (state.iterations()) / seconds;
        state.counters["features_pct"] = 100.0 * features / total;
        state.counters["dtw_pct"] = 100.0 * warping / total;
        state.counters["later_pct"] = 100.0 * later / total;
        state.counters["base_MB"] = baseMb;
        state.counters["peak_MB"] = peakResidentMb();
        state.counters["onset_err_median_ms"] = errors.onsetMedianMs;
        state.counters["onset_err_max_ms"] = errors.onsetMaxMs;
        state.counters["frame_err_median_ms"] = errors.frameMedianMs;
        state.counters["frame_err_max_ms"] = errors.frameMaxMs;
        state.counters["global_offset_ms"] = analysis.globalOffsetSec * 1000.0;
        state.counters["looks_per_audio_s"] = static_cast<double> (looks) / static_cast<double> (state.iterations()) / seconds;
    }
}

BENCHMARK (Analyze)->ArgNames ({ "sec", "query" })->ArgsProduct ({ { 60, 180 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
