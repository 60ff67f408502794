// Rendering a double in the guide's timing: talign::warpPositions, talign::applyPhraseShifts and
// talign::renderWarped on stereo demo takes of 60 s and 180 s at 44.1 kHz, with the warp that the
// analysis of the takes gives at full TIGHTNESS and a few phrase edits. The own overlap-add
// stretcher (mode 0) beside the library stretcher (mode 1), and beside Rubber Band's faster engine
// following the same warp as a time map (the command-line tool `rubberband -2 --timemap`, run as
// a child process and timed by its CPU time).
//
// Beside them the same renders of a double with one infinite or wildly loud sample, and the
// renders given a stop query that is asked and always answers false (query:1), which shows what
// looking at it costs.
//
// Counters: seconds of work per second of audio, the share of the time spent in the warp map and
// the phrase edits, and the peak resident memory of the rendering beyond what the takes and their
// analysis hold. The analysis runs once per length, outside the timing.
#include "audio_files.h"
#include "demo_takes.h"

#include "EngineSettings.h"
#include "talign.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <malloc.h>
#include <sys/resource.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    struct Scene
    {
        demotakes::DemoTakes takes;
        talign::Channels stereo;
        talign::Analysis analysis;
        std::vector<talign::PhraseShift> edits;
        std::vector<double> cuts;
    };

    // A double of the given length, analysed against its guide, in stereo (a second channel at
    // another level with a short delay, as from a second microphone), with every seventh phrase
    // edited and one phrase cut in two.
    const Scene& sceneOfLength (int seconds)
    {
        static std::map<int, Scene> cache;
        auto found = cache.find (seconds);

        if (found != cache.end())
            return found->second;

        Scene scene;
        demotakes::DemoOptions options;
        options.durationSec = seconds;
        scene.takes = demotakes::makeDemoTakes (options);

        const auto& dub = scene.takes.dub;
        std::vector<float> second (dub.size(), 0.0f);

        for (size_t t = 13; t < dub.size(); ++t)
            second[t] = 0.7f * dub[t - 13];

        scene.stereo = { dub, second };
        scene.analysis = talign::analyze (scene.takes.guide.data(), (long) scene.takes.guide.size(), dub.data(), (long) dub.size(),
                                          scene.takes.sampleRate, corvane::alignParams(), {});

        const auto& segments = scene.analysis.dubSegments;

        for (size_t i = 3; i < segments.size(); i += 7)
            scene.edits.push_back ({ (double) segments[i].first, 6.0, -3.0, 4.0 });

        if (segments.size() > 2)
            scene.cuts.push_back ((segments[2].first + segments[2].second) / 2.0);

        return cache.emplace (seconds, std::move (scene)).first->second;
    }

    // A line of /proc/self/status in MB ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
    double statusMb (const char* key)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind (key, 0) == 0)
                return std::atof (line.c_str() + std::strlen (key)) / 1024.0;

        return 0.0;
    }

    // Starts a new peak of the resident memory from what is resident now (Linux 4.0 on).
    void restartPeakMemory()
    {
        malloc_trim (0);
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    double childCpuSec()
    {
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
    }

    std::vector<double> editedWarp (const Scene& scene)
    {
        const auto& a = scene.analysis;
        const auto positions = talign::warpPositions (a, 1.0, corvane::alignParams());
        std::vector<talign::PhraseSpan> spans;
        return talign::applyPhraseShifts (positions, a, scene.edits, 0.02 / (a.hop / a.sampleRate), &spans, scene.cuts);
    }

    // Arguments: rendering mode, seconds of audio, whether a stop query is given.
    void Render (benchmark::State& state)
    {
        const bool withQuery = state.range (2) != 0;
        const talign::StopQuery neverStop = [] { return false; };
        const auto& scene = sceneOfLength ((int) state.range (1));
        const auto& a = scene.analysis;

        if (! a.ok)
        {
            state.SkipWithError (a.error.c_str());
            return;
        }

        auto params = corvane::stretchParams();
        params.engine = (int) state.range (0);
        double warpSec = 0, totalSec = 0;
        restartPeakMemory();
        const double residentBefore = statusMb ("VmRSS:");

        for (auto _ : state)
        {
            const auto start = Clock::now();
            const auto warp = editedWarp (scene);
            const auto warped = Clock::now();
            auto rendered = talign::renderWarped (scene.stereo, a.sampleRate, warp, a.hop, (int64_t) scene.stereo[0].size(),
                                                  params, {}, nullptr, withQuery ? neverStop : talign::StopQuery());
            benchmark::DoNotOptimize (rendered);
            warpSec += std::chrono::duration<double> (warped - start).count();
            totalSec += std::chrono::duration<double> (Clock::now() - start).count();
        }

        const double audioSec = (double) scene.stereo[0].size() / a.sampleRate;
        state.counters["sec_per_audio_sec"] = totalSec / (double) state.iterations() / audioSec;
        state.counters["warp_share"] = warpSec / totalSec;
        state.counters["render_peak_MB"] = statusMb ("VmHWM:") - residentBefore;
    }

    // Arguments: rendering mode, seconds of audio, the sample put into the middle of the left
    // channel (1: infinity, 2: 1e10). What one unusable or wildly loud sample costs: the check
    // of every sample, the silenced copy of the input, the second pass of the level reference.
    void RenderWithOneBadSample (benchmark::State& state)
    {
        const auto& scene = sceneOfLength ((int) state.range (1));
        const auto& a = scene.analysis;

        if (! a.ok)
        {
            state.SkipWithError (a.error.c_str());
            return;
        }

        auto broken = scene.stereo;
        broken[0][broken[0].size() / 2] = state.range (2) == 1 ? std::numeric_limits<float>::infinity() : 1.0e10f;
        auto params = corvane::stretchParams();
        params.engine = (int) state.range (0);
        const auto warp = editedWarp (scene);
        restartPeakMemory();
        const double residentBefore = statusMb ("VmRSS:");
        double totalSec = 0;

        for (auto _ : state)
        {
            const auto start = Clock::now();
            auto rendered = talign::renderWarped (broken, a.sampleRate, warp, a.hop, (int64_t) broken[0].size(), params, {}, nullptr);
            benchmark::DoNotOptimize (rendered);
            totalSec += std::chrono::duration<double> (Clock::now() - start).count();
        }

        const double audioSec = (double) broken[0].size() / a.sampleRate;
        state.counters["sec_per_audio_sec"] = totalSec / (double) state.iterations() / audioSec;
        state.counters["render_peak_MB"] = statusMb ("VmHWM:") - residentBefore;
    }

    // Rubber Band's faster engine through the command-line tool, following the same warp: the
    // source and target sample of every tenth output frame, where both lie inside the audio.
    void RubberBandTimeMap (benchmark::State& state)
    {
        const auto& scene = sceneOfLength ((int) state.range (0));
        const auto& a = scene.analysis;

        if (std::system ("command -v rubberband > /dev/null 2>&1") != 0)
        {
            state.SkipWithError ("rubberband (Debian's rubberband-cli) is not installed");
            return;
        }

        const auto warp = editedWarp (scene);
        const auto n = (double) scene.stereo[0].size();
        const std::string folder = "/tmp/bench_render_" + std::to_string (state.range (0));
        const std::string input = folder + "-in.wav", output = folder + "-out.wav", map = folder + "-map.txt";
        audiofiles::AudioFiles files;
        files.write (juce::File (input), audiofiles::AudioFiles::bufferOf (scene.stereo), files.floatWav (a.sampleRate, 2));

        {
            std::ofstream file (map);
            double lastSource = -1.0;

            for (size_t j = 0; j < warp.size(); j += 10)
            {
                const double source = warp[j] * a.hop, target = (double) j * a.hop;

                if (source > lastSource && source > 0.0 && source < n && target < n)
                {
                    file << (long) source << ' ' << (long) target << '\n';
                    lastSource = source;
                }
            }
        }

        char command[1024];
        std::snprintf (command, sizeof (command), "rubberband -q -2 --timemap %s -D %.6f %s %s > /dev/null 2>&1",
                       map.c_str(), n / a.sampleRate, input.c_str(), output.c_str());

        double cpuSec = 0;

        for (auto _ : state)
        {
            const double before = childCpuSec();

            if (std::system (command) != 0)
            {
                state.SkipWithError ("rubberband failed");
                break;
            }

            const double spent = childCpuSec() - before;
            state.SetIterationTime (spent);
            cpuSec += spent;
        }

        state.counters["sec_per_audio_sec"] = cpuSec / (double) std::max<int64_t> (1, state.iterations()) / (n / a.sampleRate);
        std::remove (input.c_str());
        std::remove (output.c_str());
        std::remove (map.c_str());
    }
}

BENCHMARK (Render)->ArgNames ({ "mode", "sec", "query" })->ArgsProduct ({ { 0 }, { 60, 180 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (Render)->ArgNames ({ "mode", "sec", "query" })->ArgsProduct ({ { 1 }, { 60, 180 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (RenderWithOneBadSample)->ArgNames ({ "mode", "sec", "bad" })->Args ({ 0, 60, 1 })->Args ({ 0, 60, 2 })->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (RenderWithOneBadSample)->ArgNames ({ "mode", "sec", "bad" })->Args ({ 1, 60, 1 })->Args ({ 1, 60, 2 })->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (RubberBandTimeMap)->ArgNames ({ "sec" })->Arg (60)->Arg (180)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (2);

BENCHMARK_MAIN();
