// Pitch tracking, planning and correction on a minute of sung phrases.
//
//   bench_pitch                 the benchmarks: the CPU time of one iteration is per minute of audio
//   bench_pitch --accuracy      the tracker's accuracy against known pitch, one line per signal

#include "talign.h"
#include "../tests/engine/pitch_signals.h"
#include "EngineSettings.h"
#include "demo_takes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>

using pitchsignals::Note;
using pitchsignals::Timbre;

namespace
{

constexpr double minuteSec = 60.0;

double peakResidentMb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

// A minute of phrases between 110 and 520 Hz with vibrato and breath noise.
const std::vector<Note>& minuteOfNotes()
{
    // Static, so the phrases are generated once and shared by every benchmark and sample rate. The
    // guide and the dub both start from this same list.
    static const auto notes = pitchsignals::phraseNotes (minuteSec, 110.0, 520.0);
    return notes;
}

// The same phrases with every other note sung 25 cents sharp.
std::vector<Note> detunedHalf (std::vector<Note> notes)
{
    // The vector is taken by value, so the cached list stays untouched. The loop starts at 1, so
    // notes 1, 3, 5 and so on are raised by exp2(25/1200) ≈ 1.01455; for example, 220 Hz becomes
    // about 223.2 Hz.
    for (size_t i = 1; i < notes.size(); i += 2)
        notes[i].hz *= std::exp2 (25.0 / 1200.0);
    return notes;
}

std::vector<float> voiceMinute (const std::vector<Note>& notes, double sampleRate)
{
    // The -55 is the noise level in dB, the same value the accuracy table labels "breath -55 dB".
    return pitchsignals::render (notes, minuteSec, sampleRate, Timbre::voice, -55.0);
}

//==============================================================================
void trackPitchPerMinute (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    // The audio is rendered before the timed loop, so each iteration measures only the tracking of
    // one minute.
    const auto x = voiceMinute (minuteOfNotes(), sampleRate);
    const auto params = corvane::pitchParams();
    double voiced = 0.0;

    for (auto _ : state)
    {
        const auto track = talign::trackPitch (x.data(), static_cast<int64_t> (x.size()), sampleRate, params);
        // Every iteration tracks the same input, so the value from the last iteration stands for
        // all of them.
        voiced = track.voicedFraction;
        benchmark::DoNotOptimize (track.f0Hz.data());
    }

    state.counters["voiced_fraction"] = voiced;
    // ru_maxrss is the peak of the whole process so far, so it also includes whatever earlier
    // benchmarks in this run held.
    state.counters["peak_rss_mb"] = peakResidentMb();
}
// MeasureProcessCPUTime sums the CPU time of all the process's threads, so work the tracker does
// on other threads is counted too.
BENCHMARK (trackPitchPerMinute)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

// One instance per sample rate: the dub's samples, plus pitch tracks of the plain guide and of the
// half-detuned dub.
struct PlanInput
{
    double sampleRate;
    int hop;
    std::vector<float> dub;
    talign::PitchTrack guideTrack, dubTrack;
    std::vector<double> positions;
};

const PlanInput& planInput (double sampleRate)
{
    // The inputs are held through unique_ptr so that references already returned stay valid when
    // the vector grows. Lookup is a linear search on the exact sample rate.
    static std::vector<std::unique_ptr<PlanInput>> made;

    for (const auto& input : made)
        if (input->sampleRate == sampleRate)
            return *input;

    auto input = std::make_unique<PlanInput>();
    input->sampleRate = sampleRate;
    // The hop is 2.5 ms, rounded and kept at least 1: 44100 gives 110 samples, 48000 gives 120 and
    // 96000 gives 240.
    input->hop = static_cast<int> (std::max (1L, std::lround (0.0025 * sampleRate)));
    const auto guide = voiceMinute (minuteOfNotes(), sampleRate);
    // The dub's samples are kept because the correction benchmark renders from them. The guide is
    // needed only for its track and is dropped afterwards.
    input->dub = voiceMinute (detunedHalf (minuteOfNotes()), sampleRate);
    input->guideTrack = talign::trackPitch (guide.data(), static_cast<int64_t> (guide.size()), sampleRate, corvane::pitchParams());
    input->dubTrack = talign::trackPitch (input->dub.data(), static_cast<int64_t> (input->dub.size()), sampleRate, corvane::pitchParams());

    // An identity map where position j holds j, so planning sees no time warp, only pitch. For
    // 2,646,000 samples with hop 110 this gives 2,646,000 / 110 + 1 = 24,055 positions.
    input->positions.resize (input->dub.size() / static_cast<size_t> (input->hop) + 1);
    for (size_t j = 0; j < input->positions.size(); ++j)
        input->positions[j] = static_cast<double> (j);

    made.push_back (std::move (input));
    return *made.back();
}

// Both the planning and the correction benchmarks go through this helper, so they use the same
// parameters.
talign::PitchPlan planOf (const PlanInput& input)
{
    return talign::planPitch (input.guideTrack, input.dubTrack, input.positions, input.hop, input.sampleRate,
                              static_cast<int64_t> (input.dub.size()), corvane::pitchAlignParams());
}

void planPitchPerMinute (benchmark::State& state)
{
    const auto& input = planInput (44100.0);
    size_t pulled = 0;

    for (auto _ : state)
    {
        const auto plan = planOf (input);
        // The count comes from the last plan; every plan is built from the same input.
        pulled = static_cast<size_t> (std::count_if (plan.notes.begin(), plan.notes.end(), [] (const auto& n) { return n.pulled; }));
        benchmark::DoNotOptimize (plan.correction.data());
    }

    state.counters["pulled_notes"] = static_cast<double> (pulled);
}
BENCHMARK (planPitchPerMinute)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

void applyPitchCorrectionPerMinute (benchmark::State& state)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    const auto channelCount = static_cast<size_t> (state.range (1));
    const auto& input = planInput (sampleRate);
    // The plan is built once, outside the loop, so only applyPitchCorrection is timed.
    const auto plan = planOf (input);
    const talign::Channels channels (channelCount, input.dub);

    for (auto _ : state)
    {
        const auto out = talign::applyPitchCorrection (channels, sampleRate, plan, 1.0);
        benchmark::DoNotOptimize (out.front().data());
    }

    const auto pulled = std::count_if (plan.notes.begin(), plan.notes.end(), [] (const auto& n) { return n.pulled; });
    state.counters["pulled_notes"] = static_cast<double> (pulled);
    state.counters["notes"] = static_cast<double> (plan.notes.size());
    state.counters["peak_rss_mb"] = peakResidentMb();
}
// Each pair of arguments is a sample rate and a channel count.
BENCHMARK (applyPitchCorrectionPerMinute)->Args ({ 44100, 1 })->Args ({ 44100, 2 })->Args ({ 48000, 2 })->Args ({ 96000, 2 })
    ->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

// The floor under the correction: returning a fresh copy of the channels.
void copyChannelsPerMinute (benchmark::State& state)
{
    const auto channelCount = static_cast<size_t> (state.range (1));
    // This uses the same cached dub as the correction benchmark, so the two timings compare
    // directly.
    const talign::Channels channels (channelCount, planInput (static_cast<double> (state.range (0))).dub);

    for (auto _ : state)
    {
        // The copy itself is the measured work; DoNotOptimize keeps it from being removed.
        const talign::Channels out = channels;
        benchmark::DoNotOptimize (out.front().data());
    }
}
BENCHMARK (copyChannelsPerMinute)->Args ({ 44100, 1 })->Args ({ 44100, 2 })->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

//==============================================================================
// Accuracy

struct Signal
{
    const char* name;
    Timbre timbre;
    std::vector<Note> notes;
    double seconds;
    double noiseDb;
    bool demoVoice = false; // rendered by the demo-take generator (steady notes, breaths at -42 dB)
    double edgeSec = 0.025; // frames nearer a note's edge than this are not judged
};

std::vector<float> renderSignal (const Signal& signal, double sampleRate)
{
    // Signals not marked demoVoice are rendered by the test signal generator with their own timbre
    // and noise level.
    if (! signal.demoVoice)
        return pitchsignals::render (signal.notes, signal.seconds, sampleRate, signal.timbre, signal.noiseDb);

    std::vector<demotakes::VoiceNote> voice;
    for (const auto& note : signal.notes)
        voice.push_back ({ note.startSec, note.endSec, note.hz, note.levelDb, 0.0 });

    demotakes::VoiceOptions options;
    // Only the sample rate is set; every other voice option keeps its default.
    options.sampleRate = sampleRate;
    return demotakes::renderVoice (voice, signal.seconds, options);
}

std::vector<Signal> accuracySignals()
{
    std::vector<Signal> signals;

    // All three timbres sing the same nine-note ladder, so the rows differ only in the waveform.
    for (const auto& [name, timbre] : { std::pair { "sine 80-900 Hz", Timbre::sine }, std::pair { "sawtooth 80-900 Hz", Timbre::sawtooth },
                                        std::pair { "voice 80-900 Hz", Timbre::voice } })
    {
        std::vector<Note> notes;
        double t = 0.1;
        for (const double hz : { 80.0, 110.0, 147.0, 196.0, 262.0, 331.0, 440.0, 620.0, 900.0 })
        {
            // Notes last 0.5 s and start every 0.7 s, leaving 0.2 s gaps. The loop ends with t at
            // 0.1 + 9 × 0.7 = 6.4 s, which becomes the signal's length.
            notes.push_back ({ t, t + 0.5, hz });
            t += 0.7;
        }
        // A noise level of -200 dB puts the noise far below the notes.
        signals.push_back ({ name, timbre, notes, t, -200.0 });
    }

    {
        std::vector<Note> notes;
        double t = 0.3;
        for (const double hz : { 82.4, 110.0, 146.8, 196.0, 261.6, 329.6, 440.0, 587.3, 880.0 })
        {
            // Notes above 300 Hz are rendered at -18 dB and the rest at -12 dB. With a 0.9 s step
            // the signal ends at 0.3 + 9 × 0.9 = 8.4 s.
            notes.push_back ({ t, t + 0.5, hz, hz > 300.0 ? -18.0 : -12.0 });
            t += 0.9;
        }
        signals.push_back ({ "demo voice, edges 25 ms", Timbre::voice, notes, t, -200.0, true, 0.025 });
        // This row has the same notes as the one before and differs only in edgeSec, so comparing
        // the two shows how much of the error sits near note edges.
        signals.push_back ({ "demo voice, edges 50 ms", Timbre::voice, notes, t, -200.0, true, 0.05 });
    }

    // The fifth field gives each note the vibrato depth named in the signal's title.
    signals.push_back ({ "voice, vibrato +-50 c", Timbre::voice,
                         { { 0.1, 1.5, 110.0, -12.0, 50.0 }, { 1.7, 3.1, 220.0, -12.0, 50.0 }, { 3.3, 4.7, 440.0, -12.0, 50.0 } }, 4.8, -200.0 });
    signals.push_back ({ "voice phrases, breath -55 dB", Timbre::voice, pitchsignals::phraseNotes (20.0, 110.0, 520.0), 20.0, -55.0 });
    // With no notes, nothing can be judged, so these rows report the detector's behaviour on pure
    // noise or silence.
    signals.push_back ({ "white noise -20 dB", Timbre::voice, {}, 2.0, -20.0 });
    signals.push_back ({ "silence", Timbre::voice, {}, 2.0, -200.0 });
    return signals;
}

void printAccuracyTable()
{
    std::printf ("%-30s %7s %11s %11s %11s %7s %7s %7s\n", "signal", "rate", "median c", "p95 c", "max c", "judged", "missed", "false");

    for (const auto& signal : accuracySignals())
    {
        for (const double sampleRate : { 16000.0, 44100.0, 48000.0, 96000.0 })
        {
            const auto x = renderSignal (signal, sampleRate);
            const auto track = talign::trackPitch (x.data(), static_cast<int64_t> (x.size()), sampleRate, corvane::pitchParams());
            std::vector<double> errors;
            // The errors are in cents, matching the header's "c" columns; percentile 1.0 is the
            // largest error.
            const auto a = pitchsignals::measure (track.f0Hz, track.hopSec, signal.notes, signal.edgeSec, &errors);
            const double median = talign::percentile (errors, 0.5);
            const double p95 = talign::percentile (errors, 0.95);
            const double worst = talign::percentile (errors, 1.0);
            int voiced = 0;
            // A frame counts as voiced when its f0 is above zero.
            for (const float f : track.f0Hz)
                voiced += f > 0.0f ? 1 : 0;

            // For note-less signals, the judged column shows the total frame count and the false
            // column shows the voiced frames, because every voiced frame is then a false
            // detection.
            std::printf ("%-30s %7.0f %11.3f %11.3f %11.3f %7d %7d %7d\n", signal.name, sampleRate, median, p95, worst,
                         signal.notes.empty() ? static_cast<int> (track.f0Hz.size()) : a.judgedFrames, a.missedFrames,
                         signal.notes.empty() ? voiced : a.falseFrames);
        }
    }
}

} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        // The flag is looked for before benchmark::Initialize, so the accuracy table runs from any
        // argument position and no benchmark is run.
        if (std::strcmp (argv[i], "--accuracy") == 0)
        {
            printAccuracyTable();
            return 0;
        }
    }

    // Initialize consumes the benchmark flags before the specified benchmarks run.
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
