// One unusable sample (not finite) or one wildly loud sample in a double: every stage that plays
// the double (both rendering modes and the pitch correction) keeps it to its own neighbourhood
// and hands out nothing but numbers.
#include "talign.h"

#include "EngineSettings.h"
#include "measure.h"
#include "warped_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{

using talign::Channels;

constexpr double rate = 44100.0;
constexpr int hop = 110;
constexpr double takeSec = 2.5;

// Sung phrases in stereo, the right channel a quieter copy.
Channels sungDouble()
{
    const auto left = warpedvoice::render (warpedvoice::makeScore (takeSec, 11), {}, takeSec, rate, 11);
    auto right = left;

    for (auto& x : right)
        x *= 0.5f;

    return { left, right };
}

// Stretched passages (rate 1.15) alternating with passages of rate exactly 1 every quarter
// second, so that the render runs both of its searches all along the take.
std::vector<double> alternatingCurve (size_t samples)
{
    const int frames = (int) (samples / hop) + 1;
    const int passage = (int) (0.25 * rate / hop);
    std::vector<double> curve ((size_t) frames);
    double position = 0.0;

    for (int j = 0; j < frames; ++j)
    {
        curve[(size_t) j] = position;
        position += (j / passage) % 2 == 0 ? 1.15 : 1.0;
    }

    return curve;
}

// A plan raising every voiced frame of the double by 30 cents.
talign::PitchPlan raisingPlan (const std::vector<float>& x)
{
    const auto track = talign::trackPitch (x.data(), (int64_t) x.size(), rate, corvane::pitchParams());
    talign::PitchPlan plan;
    plan.ok = true;
    plan.hopSec = track.hopSec;

    for (const float hz : track.f0Hz)
    {
        plan.dubCents.push_back (hz > 0.0f ? (float) talign::centsFromHz (hz) : std::numeric_limits<float>::quiet_NaN());
        plan.correction.push_back (hz > 0.0f ? 30.0f : 0.0f);
    }

    return plan;
}

enum class Stage { overlapAdd, library, pitchCorrection };

std::string nameOf (Stage stage)
{
    return stage == Stage::overlapAdd ? "OverlapAdd" : stage == Stage::library ? "Library" : "PitchCorrection";
}

class UnusableSample : public testing::TestWithParam<Stage>
{
protected:
    const Channels input = sungDouble();
    const std::vector<double> curve = alternatingCurve (input[0].size());
    const talign::PitchPlan plan = raisingPlan (input[0]);

    Channels run (const Channels& channels) const
    {
        if (GetParam() == Stage::pitchCorrection)
            return talign::applyPitchCorrection (channels, rate, plan, 1.0);

        auto params = corvane::stretchParams();
        params.engine = GetParam() == Stage::library ? 1 : 0;
        return talign::renderWarped (channels, rate, curve, hop, (int64_t) channels[0].size(), params, {}, nullptr);
    }

    // The output sample that plays source sample `sample` (the correction keeps the timing).
    size_t playedAt (size_t sample) const
    {
        if (GetParam() == Stage::pitchCorrection)
            return sample;

        const double sourceFrame = (double) sample / hop;
        const auto later = std::lower_bound (curve.begin(), curve.end(), sourceFrame);
        return (size_t) (later - curve.begin()) * hop;
    }
};

bool allFinite (const Channels& channels)
{
    return std::all_of (channels.begin(), channels.end(), [] (const std::vector<float>& channel)
    {
        return std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x); });
    });
}

TEST_P (UnusableSample, ChangesOnlyItsOwnNeighbourhood)
{
    // Samples that are not numbers play as silence: the output is that of the double with the
    // sample set to 0, bit for bit, and nothing is printed. A sample 200 dB above full scale plays, but nothing before
    // it changes (the render's level reference stays that of the take), and the rest of the take
    // keeps its level.
    const auto clean = run (input);
    ASSERT_TRUE (allFinite (clean));

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const size_t n = input[0].size();
    const auto neighbourhood = (size_t) (0.2 * rate);

    for (const size_t at : { (size_t) (0.02 * rate), n / 2, n - 100 })
    {
        auto silenced = input;
        silenced[0][at] = 0.0f;
        const auto asSilence = run (silenced);

        for (const float bad : { inf, nan, 1.0e10f })
        {
            SCOPED_TRACE (std::to_string (bad) + " at sample " + std::to_string (at));
            auto broken = input;
            broken[0][at] = bad;
            testing::internal::CaptureStderr();
            const auto output = run (broken);
            EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
            ASSERT_TRUE (allFinite (output));

            if (! std::isfinite (bad))
            {
                EXPECT_EQ (output, asSilence);
                continue;
            }

            const size_t played = playedAt (at);
            const size_t before = played > neighbourhood ? played - neighbourhood : 0;

            for (size_t c = 0; c < output.size(); ++c)
            {
                const auto firstChange = std::mismatch (output[c].begin(), output[c].end(), clean[c].begin()).first - output[c].begin();
                EXPECT_GE ((size_t) firstChange, before) << "channel " << c;

                const auto block = (size_t) (0.1 * rate);
                for (size_t t = 0; t + block <= n; t += block)
                {
                    if (t + block + neighbourhood > played && t < played + neighbourhood)
                        continue;

                    EXPECT_NEAR (testsupport::rmsDb (output[c].data() + t, block),
                                 testsupport::rmsDb (clean[c].data() + t, block), 1.0) << "channel " << c << " at " << t;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryStage, UnusableSample,
                          testing::Values (Stage::overlapAdd, Stage::library, Stage::pitchCorrection),
                          [] (const auto& info) { return nameOf (info.param); });

} // namespace

//==============================================================================
// Levels measured over a whole take

// A sung guide and a double 40 ms late at 48 kHz, their tracks and the analysis' curve.
struct PitchTakes
{
    static constexpr double rate = 48000.0;
    std::vector<float> guide, dub;
    talign::Analysis analysis;
    std::vector<double> curve;

    PitchTakes()
    {
        const auto score = warpedvoice::makeScore (4.0, 5);
        guide = warpedvoice::render (score, {}, 4.0, rate, 5);
        warpedvoice::TimeMap late;
        late.knots = { { 0.0, -0.04 } };
        dub = warpedvoice::render (score, late, 4.0, rate, 6);
        analysis = talign::analyze (guide.data(), (long) guide.size(), dub.data(), (long) dub.size(), rate, corvane::alignParams(), {});
        curve = talign::warpPositions (analysis, 1.0, corvane::alignParams());
    }

    talign::PitchPlan plan (const std::vector<float>& g, const std::vector<float>& d) const
    {
        const auto params = corvane::pitchParams();
        return talign::planPitch (talign::trackPitch (g.data(), (int64_t) g.size(), rate, params),
                                  talign::trackPitch (d.data(), (int64_t) d.size(), rate, params),
                                  curve, analysis.hop, rate, (int64_t) d.size(), corvane::pitchAlignParams());
    }
};

TEST (StraySample, LeavesThePitchPlanWithItsNotes)
{
    // One sample of 1000 (+60 dBFS) in either take, inside a note: only the notes around it may
    // change; the plan is still made, with the notes of the clean takes.
    const PitchTakes takes;
    ASSERT_TRUE (takes.analysis.ok);
    const auto clean = takes.plan (takes.guide, takes.dub);
    ASSERT_TRUE (clean.ok) << clean.error;
    ASSERT_GE (clean.notes.size(), 5u);

    const auto track = talign::trackPitch (takes.guide.data(), (int64_t) takes.guide.size(), PitchTakes::rate, corvane::pitchParams());
    const auto voicedFrame = (size_t) (std::find_if (track.f0Hz.begin() + (long) track.f0Hz.size() / 2, track.f0Hz.end(),
                                                     [] (float hz) { return hz > 0.0f; }) - track.f0Hz.begin());
    const auto at = (size_t) ((double) voicedFrame * track.hopSec * PitchTakes::rate);

    for (const bool inGuide : { true, false })
    {
        SCOPED_TRACE (inGuide ? "in the guide" : "in the double");
        auto guide = takes.guide;
        auto dub = takes.dub;
        (inGuide ? guide : dub)[at] = 1000.0f;

        const auto straying = talign::trackPitch ((inGuide ? guide : dub).data(), (int64_t) guide.size(), PitchTakes::rate,
                                                  corvane::pitchParams());
        const auto& cleanTrack = inGuide ? track : talign::trackPitch (takes.dub.data(), (int64_t) dub.size(), PitchTakes::rate,
                                                                        corvane::pitchParams());
        EXPECT_NEAR (straying.voicedFraction, cleanTrack.voicedFraction, 0.03);

        const auto p = takes.plan (guide, dub);
        EXPECT_TRUE (p.ok) << p.error;
        if (! p.ok)
            continue;

        EXPECT_GE (p.notes.size() + 1, clean.notes.size());
        EXPECT_LE (p.notes.size(), clean.notes.size() + 1);
        EXPECT_NEAR (p.medianCents, clean.medianCents, 2.0);
    }
}

TEST (RenderLevel, ATakeUpTo36DecibelsAboveFullScaleKeepsItsLevelReference)
{
    // The render's level reference reads every sample a sound can reach, and only passages well
    // above it are searched for a seamless entry and counted in the seam figures. A take whose
    // channels sum to 1.9 at most, its second half 30 dB down, judged again 36 dB louder (a power
    // of two, so that every level scales exactly): the same passages count as audible, so the
    // entries and the figures are those of the take as it was.
    auto input = sungDouble();
    float peak = 0.0f;
    for (size_t t = 0; t < input[0].size(); ++t)
        peak = std::max (peak, std::abs (input[0][t] + input[1][t]));

    for (auto& channel : input)
        for (size_t t = 0; t < channel.size(); ++t)
            channel[t] *= 1.9f / peak / (t < channel.size() / 2 ? 1.0f : 32.0f);

    auto louder = input;
    for (auto& channel : louder)
        for (auto& x : channel)
            x *= 64.0f;

    const auto curve = alternatingCurve (input[0].size());
    const auto params = corvane::stretchParams();
    const auto n = (int64_t) input[0].size();
    talign::RenderStats stats, louderStats;
    talign::renderWarped (input, rate, curve, hop, n, params, {}, &stats);
    talign::renderWarped (louder, rate, curve, hop, n, params, {}, &louderStats);

    EXPECT_EQ (louderStats.entrySeamCount, stats.entrySeamCount);
    EXPECT_EQ (louderStats.minEntrySimilarity, stats.minEntrySimilarity);
    EXPECT_EQ (louderStats.meanSeamSimilarity, stats.meanSeamSimilarity);
}
