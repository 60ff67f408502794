// The long stages asked to stop: a flag set from another thread while a stage is part-way through
// a take makes it return at its next look with the value that says it stopped, holding nothing
// of its work; the looks come often enough (no long stretch of work between two of them); and a
// query that never answers true changes no bit of any result.
#include "talign.h"

#include "EngineSettings.h"
#include "demo_takes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <time.h>

namespace
{

using Clock = std::chrono::steady_clock;

//==============================================================================
// The whole chain of stages on one pair of sung takes, as the plug-in runs it: 30 s long, so that
// every stage has many looks to make, and with notes sung 20 to 40 cents off, so that the plan
// pulls notes and the correction has work to do.
struct Chain
{
    demotakes::DemoTakes takes;
    talign::Features guideFeatures, dubFeatures;
    talign::Analysis analysis;
    std::vector<double> positions;
    talign::Channels dubChannels;  // the double in stereo, as a region may be
    talign::PitchTrack guidePitch, dubPitch;
    talign::PitchPlan plan;
    talign::Channels rendered;

    int64_t samples() const { return (int64_t) takes.dub.size(); }
};

const Chain& chain()
{
    static const Chain made = []
    {
        Chain c;
        demotakes::DemoOptions options;
        options.durationSec = 30.0;
        options.maxDubCents = 40.0;
        c.takes = demotakes::makeDemoTakes (options);

        const auto& guide = c.takes.guide;
        const auto& dub = c.takes.dub;
        const double rate = c.takes.sampleRate;
        c.guideFeatures = talign::computeFeatures (guide.data(), (long) guide.size(), rate, corvane::featureParams());
        c.dubFeatures = talign::computeFeatures (dub.data(), (long) dub.size(), rate, corvane::featureParams());
        c.analysis = talign::analyze (guide.data(), (long) guide.size(), dub.data(), (long) dub.size(), rate,
                                      corvane::alignParams(), {});
        c.positions = talign::warpPositions (c.analysis, 1.0, corvane::alignParams());

        std::vector<float> second (dub.size(), 0.0f);
        for (size_t t = 13; t < dub.size(); ++t)
            second[t] = 0.7f * dub[t - 13];
        c.dubChannels = { dub, second };

        c.guidePitch = talign::trackPitch (guide.data(), (int64_t) guide.size(), rate, corvane::pitchParams());
        c.dubPitch = talign::trackPitch (dub.data(), (int64_t) dub.size(), rate, corvane::pitchParams());
        c.plan = talign::planPitch (c.guidePitch, c.dubPitch, c.positions, c.analysis.hop, rate, c.samples(),
                                    corvane::pitchAlignParams());
        c.rendered = talign::renderWarped (c.dubChannels, rate, c.positions, c.analysis.hop, c.samples(),
                                           corvane::stretchParams(), {}, nullptr);
        return c;
    }();

    return made;
}

//==============================================================================
// What a stage returned, as bytes to compare, and whether it is the value that says stopped.
struct Outcome
{
    bool saysStopped = false;
    std::string bytes;
};

template <typename T>
void append (std::string& bytes, const std::vector<T>& values)
{
    const auto size = values.size();
    bytes.append (reinterpret_cast<const char*> (&size), sizeof (size));
    if (! values.empty())
        bytes.append (reinterpret_cast<const char*> (values.data()), values.size() * sizeof (T));
}

template <typename T>
void appendValue (std::string& bytes, const T& value)
{
    bytes.append (reinterpret_cast<const char*> (&value), sizeof (value));
}

Outcome outcomeOf (const talign::Features& f)
{
    Outcome o { f.stopped && f.frames == 0 && f.matrix.empty() && f.loudnessDb.empty() && f.onset.empty(), {} };
    appendValue (o.bytes, f.frames);
    appendValue (o.bytes, f.dims);
    appendValue (o.bytes, f.hop);
    append (o.bytes, f.matrix);
    append (o.bytes, f.loudnessDb);
    append (o.bytes, f.onset);
    return o;
}

Outcome outcomeOf (const talign::WarpPath& path)
{
    Outcome o { path.empty(), {} };
    append (o.bytes, path);
    return o;
}

Outcome outcomeOf (const talign::Analysis& a)
{
    const bool nothingKept = a.hop == 0 && a.guideFrames == 0 && a.frameMap.empty() && a.confidence.empty()
                          && a.offset.empty() && a.phraseOffset.empty() && a.landmarks.empty() && a.guideLoudness.empty()
                          && a.dubLoudness.empty() && a.dubSegments.empty() && a.globalOffsetSec == 0.0;
    Outcome o { ! a.ok && a.failure == talign::AnalysisFailure::stopped && a.error == "stopped" && nothingKept, {} };
    appendValue (o.bytes, a.ok);
    o.bytes += a.error;
    appendValue (o.bytes, a.failure);
    for (const int v : { a.hop, a.guideFrames, a.dubFrames, a.dissimilarFrames, a.firstSounding, a.lastSounding })
        appendValue (o.bytes, v);
    appendValue (o.bytes, a.globalOffsetSec);
    append (o.bytes, a.frameMap);
    append (o.bytes, a.confidence);
    append (o.bytes, a.offset);
    append (o.bytes, a.phraseOffset);
    append (o.bytes, a.landmarks);
    append (o.bytes, a.landmarkUntrusted);
    append (o.bytes, a.guideLoudness);
    append (o.bytes, a.dubLoudness);
    append (o.bytes, a.dubSegments);
    return o;
}

Outcome outcomeOf (const talign::Channels& channels, const talign::RenderStats* stats = nullptr)
{
    Outcome o { channels.empty() && (stats == nullptr || stats->stopped), {} };
    for (const auto& channel : channels)
        append (o.bytes, channel);

    if (stats != nullptr)
    {
        appendValue (o.bytes, stats->seamCount);
        appendValue (o.bytes, stats->entrySeamCount);
        appendValue (o.bytes, stats->minEntrySimilarity);
        appendValue (o.bytes, stats->meanSeamSimilarity);
    }

    return o;
}

Outcome outcomeOf (const talign::PitchTrack& t)
{
    Outcome o { t.stopped && t.f0Hz.empty() && t.aperiodicity.empty() && t.gatedFrames == 0, {} };
    append (o.bytes, t.f0Hz);
    append (o.bytes, t.aperiodicity);
    appendValue (o.bytes, t.voicedFraction);
    appendValue (o.bytes, t.gatedFrames);
    return o;
}

Outcome outcomeOf (const talign::PitchPlan& p)
{
    Outcome o { ! p.ok && p.stopped && p.error == "stopped" && p.correction.empty() && p.guideCents.empty()
                    && p.dubCents.empty() && p.notes.empty(), {} };
    appendValue (o.bytes, p.ok);
    o.bytes += p.error;
    append (o.bytes, p.correction);
    append (o.bytes, p.guideCents);
    append (o.bytes, p.dubCents);
    for (const auto& note : p.notes)
    {
        appendValue (o.bytes, note.start);
        appendValue (o.bytes, note.end);
        appendValue (o.bytes, note.diffCents);
        appendValue (o.bytes, note.pulled);
    }
    appendValue (o.bytes, p.medianCents);
    return o;
}

//==============================================================================
double threadCpuSec()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

// The thread's CPU time as a stage was called and as it returned.
struct CpuSpan
{
    double calledSec = 0, returnedSec = 0;
};

// Calls the stage, noting the span of its work alone, not that of making its inputs or of
// looking at its result.
template <typename Call>
auto timed (CpuSpan& span, Call&& call)
{
    span.calledSec = threadCpuSec();
    auto result = call();
    span.returnedSec = threadCpuSec();
    return result;
}

// One long stage run on the chain's material with a stop query; progress, where the stage
// reports it, goes to the given callback.
struct Stage
{
    std::string name;
    std::function<Outcome (const talign::StopQuery&, const talign::ProgressCallback&, CpuSpan&)> run;
};

talign::FeatureMatrix matrixOf (const talign::Features& f)
{
    return { f.frames, f.dims, f.matrix };
}

std::vector<Stage> stages()
{
    using Query = talign::StopQuery;
    using Progress = talign::ProgressCallback;

    const auto render = [] (int engine)
    {
        return [engine] (const Query& stop, const Progress& progress, CpuSpan& span)
        {
            const auto& c = chain();
            auto params = corvane::stretchParams();
            params.engine = engine;
            // The library is slow: a quarter of the take is output enough.
            const int64_t samples = engine == 1 ? c.samples() / 4 : c.samples();
            talign::RenderStats stats;
            const auto out = timed (span, [&]
            {
                return talign::renderWarped (c.dubChannels, c.takes.sampleRate, c.positions, c.analysis.hop,
                                             samples, params, progress, &stats, stop);
            });
            return outcomeOf (out, &stats);
        };
    };

    return {
        { "features", [] (const Query& stop, const Progress&, CpuSpan& span)
          {
              const auto& dub = chain().takes.dub;
              return outcomeOf (timed (span, [&]
              {
                  return talign::computeFeatures (dub.data(), (long) dub.size(), chain().takes.sampleRate, corvane::featureParams(), stop);
              }));
          } },
        { "warping", [] (const Query& stop, const Progress&, CpuSpan& span)
          {
              auto params = corvane::dtwParams();
              params.endFreeFrames = 40;
              const auto guide = matrixOf (chain().guideFeatures);
              const auto dub = matrixOf (chain().dubFeatures);
              return outcomeOf (timed (span, [&] { return talign::multiscaleDtw (guide, dub, params, stop); }));
          } },
        { "analysis", [] (const Query& stop, const Progress& progress, CpuSpan& span)
          {
              const auto& t = chain().takes;
              return outcomeOf (timed (span, [&]
              {
                  return talign::analyze (t.guide.data(), (long) t.guide.size(), t.dub.data(), (long) t.dub.size(),
                                          t.sampleRate, corvane::alignParams(), progress, stop);
              }));
          } },
        { "own render", render (0) },
        { "library render", render (1) },
        { "pitch tracking", [] (const Query& stop, const Progress&, CpuSpan& span)
          {
              const auto& dub = chain().takes.dub;
              return outcomeOf (timed (span, [&]
              {
                  return talign::trackPitch (dub.data(), (int64_t) dub.size(), chain().takes.sampleRate, corvane::pitchParams(), stop);
              }));
          } },
        { "pitch plan", [] (const Query& stop, const Progress&, CpuSpan& span)
          {
              const auto& c = chain();
              return outcomeOf (timed (span, [&]
              {
                  return talign::planPitch (c.guidePitch, c.dubPitch, c.positions, c.analysis.hop, c.takes.sampleRate,
                                            c.samples(), corvane::pitchAlignParams(), stop);
              }));
          } },
        { "pitch correction", [] (const Query& stop, const Progress&, CpuSpan& span)
          {
              const auto& c = chain();
              return outcomeOf (timed (span, [&] { return talign::applyPitchCorrection (c.rendered, c.takes.sampleRate, c.plan, 1.0, stop); }));
          } },
    };
}

const Stage& stageNamed (const std::string& name)
{
    static const auto all = stages();

    for (const auto& stage : all)
        if (stage.name == name)
            return stage;

    throw std::invalid_argument (name);
}

//==============================================================================
// A stop flag that another thread sets while the stage runs: once the stage has looked at it
// `looks` times since the flag was armed, that look waits until the other thread has set the
// flag and then answers false as it read it. The stage is part-way through its work and has to
// notice the flag at its next look.
class FlagSetPartWay
{
public:
    FlagSetPartWay (int looksBeforeSetting, bool armedAtOnce)
        : looksBefore (looksBeforeSetting), armed (armedAtOnce),
          setter ([this]
                  {
                      requested.get_future().wait();
                      setAt = Clock::now();
                      flag = true;
                      set.set_value();
                  })
    {
    }

    ~FlagSetPartWay()
    {
        if (! asked)
            requested.set_value(); // never reached: let the setter end
        setter.join();
    }

    void arm() { armed = true; }

    talign::StopQuery query()
    {
        return [this]
        {
            const bool answer = flag.load();

            if (answer)
                ++looksAfterSet;
            else if (armed && ++looksArmed == looksBefore)
            {
                asked = true;
                requested.set_value();
                set.get_future().wait();
            }

            return answer;
        };
    }

    bool wasSet() const { return flag.load(); }

    Clock::duration sinceSet() const { return Clock::now() - setAt; }

    int looksAfterSet = 0;

private:
    const int looksBefore;
    bool armed;
    int looksArmed = 0;
    bool asked = false;
    std::atomic<bool> flag { false };
    std::promise<void> requested, set;
    Clock::time_point setAt;
    std::thread setter;
};

struct StopCase
{
    std::string stage;
    const char* when;  // where the flag is set
    int looks;         // looks before the flag is set, counted from the progress report when there is one
    double armFraction = -1.0; // the progress fraction that arms the flag; below 0: armed from the start
};

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.stage << " " << c.when;
}

class StopRequest : public testing::TestWithParam<StopCase>
{
};

TEST_P (StopRequest, SetPartWayEndsTheStageAtItsNextLookWithNothingKept)
{
    const auto& c = GetParam();
    const auto& stage = stageNamed (c.stage);
    FlagSetPartWay flag (c.looks, c.armFraction < 0.0);

    const talign::ProgressCallback progress = [&] (double fraction, const char*)
    {
        if (fraction == c.armFraction)
            flag.arm();
    };

    CpuSpan span;
    const auto outcome = stage.run (flag.query(), progress, span);
    const auto afterFlag = flag.sinceSet();

    ASSERT_TRUE (flag.wasSet()) << "the stage ended before its look number " << c.looks;
    EXPECT_TRUE (outcome.saysStopped);
    EXPECT_EQ (flag.looksAfterSet, 1) << "the stage should stop at the first look that finds the flag, and ask no more";

    // The next look comes within a millisecond or so of work; this bound holds on a loaded machine
    // and under the sanitizers, and a stage that went on to its end would break it in release.
    EXPECT_LT (std::chrono::duration<double> (afterFlag).count(), 2.0);
}

std::string stopCaseName (const testing::TestParamInfo<StopCase>& info)
{
    std::string name;
    for (const char ch : info.param.stage + " " + info.param.when)
        if (std::isalnum ((unsigned char) ch))
            name += ch;
        else if (ch == ' ')
            name += '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P (EveryLongStage, StopRequest,
                          testing::Values (StopCase { "features", "at the start", 1 },
                                           StopCase { "features", "part-way", 20 },
                                           StopCase { "warping", "part-way", 60 },
                                           StopCase { "analysis", "at the start", 1 },
                                           StopCase { "analysis", "in the features", 30 },
                                           StopCase { "analysis", "in the warping", 60, 0.45 },
                                           StopCase { "analysis", "in the later stages", 2, 0.85 },
                                           StopCase { "own render", "part-way", 30 },
                                           StopCase { "library render", "part-way", 30 },
                                           StopCase { "pitch tracking", "part-way", 30 },
                                           StopCase { "pitch plan", "part-way", 4 },
                                           StopCase { "pitch correction", "part-way", 30 }),
                          stopCaseName);

//==============================================================================
struct LookCase
{
    std::string stage;
    double longestShare; // of the whole run's CPU time, the most that may pass without a look
};

void PrintTo (const LookCase& c, std::ostream* os)
{
    *os << c.stage;
}

class NeverAsked : public testing::TestWithParam<LookCase>
{
};

// The longest stretch of a run's work without a look, before the first or after the last
// included, as a share of the whole run.
double longestShareWithoutLook (const std::vector<double>& looks, const CpuSpan& span)
{
    double longest = looks.front() - span.calledSec;
    for (size_t k = 1; k < looks.size(); ++k)
        longest = std::max (longest, looks[k] - looks[k - 1]);
    longest = std::max (longest, span.returnedSec - looks.back());

    if (std::getenv ("STOP_TEST_GAPS") != nullptr)
    {
        std::printf ("%.4f", looks.front() - span.calledSec);
        for (size_t k = 1; k < looks.size(); ++k)
            std::printf (" %.4f", looks[k] - looks[k - 1]);
        std::printf (" | %.4f\n", span.returnedSec - looks.back());
    }

    return longest / (span.returnedSec - span.calledSec);
}

// Looks that never find the flag set change nothing, and they come often: no stretch of the
// stage's own work (its thread's CPU time, so that waiting on a loaded machine does not count)
// between two looks is more than a small share of the whole run. The kernel's work for memory
// touched the first time counts too and now and then lengthens one stretch on a busy machine;
// a stage that truly goes long without a look does so in every run, so the best of three counts.
TEST_P (NeverAsked, GivesTheSameResultAndLooksOften)
{
    const auto& stage = stageNamed (GetParam().stage);
    CpuSpan span;
    const auto unasked = stage.run ({}, {}, span);
    double bestShare = 1.0;

    for (int attempt = 0; attempt < 3 && bestShare >= GetParam().longestShare; ++attempt)
    {
        std::vector<double> looks;
        const auto answered = stage.run ([&looks] { looks.push_back (threadCpuSec()); return false; }, {}, span);

        EXPECT_FALSE (answered.saysStopped);
        EXPECT_TRUE (answered.bytes == unasked.bytes) << "a query that answers false changed the result";
        ASSERT_GE (looks.size(), 8u);
        bestShare = std::min (bestShare, longestShareWithoutLook (looks, span));
    }

    EXPECT_LT (bestShare, GetParam().longestShare);
}

// The stages look far more often than every tenth of their run, which leaves room for the noise
// of a loaded machine; the plan takes a millisecond on this take, where a share of it is a few
// microseconds.
INSTANTIATE_TEST_SUITE_P (EveryLongStage, NeverAsked,
                          testing::Values (LookCase { "features", 0.1 }, LookCase { "warping", 0.1 },
                                           LookCase { "analysis", 0.1 }, LookCase { "own render", 0.1 },
                                           LookCase { "library render", 0.1 }, LookCase { "pitch tracking", 0.1 },
                                           LookCase { "pitch plan", 0.3 }, LookCase { "pitch correction", 0.1 }),
                          [] (const testing::TestParamInfo<LookCase>& info)
                          {
                              std::string name;
                              for (const char ch : info.param.stage)
                                  if (std::isalnum ((unsigned char) ch))
                                      name += ch;
                              return name;
                          });

TEST (StopRequestChain, HasWorkForEveryStage)
{
    const auto& c = chain();
    ASSERT_TRUE (c.analysis.ok) << c.analysis.error;
    ASSERT_TRUE (c.plan.ok) << c.plan.error;
    EXPECT_TRUE (std::any_of (c.plan.notes.begin(), c.plan.notes.end(), [] (const auto& n) { return n.pulled; }));
    EXPECT_NE (talign::applyPitchCorrection (c.rendered, c.takes.sampleRate, c.plan, 1.0), c.rendered);
}

} // namespace
