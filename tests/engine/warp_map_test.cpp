#include "warp_map.h"

#include "EngineSettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using talign::Analysis;

constexpr double rate = 44100.0;
constexpr int hop = 110;
constexpr double frameSec = hop / rate;

// An analysis with the offsets and phrase offsets given, no landmarks, both takes at -20 dB and
// no sounding range (so the map's ends are left as they are) unless a test sets one.
Analysis analysisOf (std::vector<double> offset, std::vector<double> phraseOffset)
{
    const auto n = (int) offset.size();
    Analysis a;
    a.ok = true;
    a.sampleRate = rate;
    a.hop = hop;
    a.guideFrames = n;
    a.dubFrames = n;
    a.offset = std::move (offset);
    a.phraseOffset = std::move (phraseOffset);
    a.guideLoudness.assign ((size_t) n, -20.0f);
    a.dubLoudness.assign ((size_t) n, -20.0f);
    return a;
}

std::vector<double> steps (const std::vector<double>& curve)
{
    std::vector<double> result;

    for (size_t t = 1; t < curve.size(); ++t)
        result.push_back (curve[t] - curve[t - 1]);

    return result;
}

bool isRateOne (const std::vector<double>& curve, int t) { return std::abs (curve[(size_t) t + 1] - curve[(size_t) t] - 1.0) < 1e-9; }

class WarpMap : public ::testing::Test
{
protected:
    talign::AlignParams params = corvane::alignParams();
};

//==============================================================================

TEST_F (WarpMap, AtStrengthZeroMovesEachPhraseOnlyByItsPhraseOffset)
{
    // Two phrases, 8 frames late and 12 frames early, over an offset curve that wanders far from both.
    const int n = 1200;
    std::vector<double> offset (n), phrase (n);

    for (int t = 0; t < n; ++t)
    {
        offset[(size_t) t] = 30.0 * std::sin (t * 0.05);
        phrase[(size_t) t] = t < 600 ? 8.0 : -12.0;
    }

    auto a = analysisOf (offset, phrase);
    a.firstSounding = 100;
    a.lastSounding = n - 100;

    for (const double strength : { 0.0, -0.5 })
    {
        SCOPED_TRACE (strength);
        const auto curve = talign::warpPositions (a, strength, params);
        ASSERT_EQ (curve.size(), (size_t) n);

        // The rate limits spread the 20-frame jump between the phrases; inside them the map is a
        // block move by the phrase offset.
        for (int t = 0; t < 500; ++t)
            EXPECT_NEAR (curve[(size_t) t], t + 8.0, 1e-9) << t;

        for (int t = 700; t < n; ++t)
            EXPECT_NEAR (curve[(size_t) t], t - 12.0, 1e-9) << t;

        for (const double step : steps (curve))
        {
            EXPECT_GE (step, params.minRate - 1e-12);
            EXPECT_LE (step, params.maxRate + 1e-12);
        }
    }
}

TEST_F (WarpMap, AtFullStrengthFollowsTheSmoothedOffsetCurve)
{
    // An offset that drifts slowly from 0 to 40 frames and back: well within the rate limits.
    const int n = 4000;
    std::vector<double> offset (n);

    for (int t = 0; t < n; ++t)
        offset[(size_t) t] = 20.0 - 20.0 * std::cos (2.0 * M_PI * t / n);

    const auto a = analysisOf (offset, std::vector<double> (n, 5.0));

    for (const double strength : { 1.0, 1.7 })
    {
        const auto curve = talign::warpPositions (a, strength, params);

        for (int t = 100; t < n - 100; ++t)
            EXPECT_NEAR (curve[(size_t) t], t + offset[(size_t) t], 0.01) << t;
    }

    // Halfway between the phrase offset and the curve.
    const auto half = talign::warpPositions (a, 0.5, params);

    for (int t = 100; t < n - 100; t += 50)
        EXPECT_NEAR (half[(size_t) t], t + 0.5 * (5.0 + offset[(size_t) t]), 0.01) << t;
}

TEST_F (WarpMap, AnEmptyAnalysisGivesAnEmptyCurve)
{
    EXPECT_TRUE (talign::warpPositions (Analysis {}, 1.0, params).empty());
}

//==============================================================================

TEST_F (WarpMap, EndsOnAOneFrameAnalysisAndOnASmoothingFarWiderThanTheCurve)
{
    const auto one = talign::warpPositions (analysisOf ({ 3.0 }, { 3.0 }), 1.0, params);
    EXPECT_EQ (one, std::vector<double> { 3.0 });

    // A sigma of 400,000 frames smooths the offsets of 200 frames to their mean.
    std::vector<double> offset (200);
    for (size_t t = 0; t < offset.size(); ++t)
        offset[t] = t < 100 ? 0.0 : 10.0;
    params.warpSmoothSec = 1000.0;
    const auto wide = talign::warpPositions (analysisOf (offset, std::vector<double> (200, 0.0)), 1.0, params);
    ASSERT_EQ (wide.size(), 200u);
    for (size_t t = 0; t < wide.size(); ++t)
        EXPECT_NEAR (wide[t] - static_cast<double> (t), 5.0, 1e-3) << t;
}

TEST (LimitRate, KeepsCurvesWithinTheLimitsAndLimitsTheRest)
{
    struct Case
    {
        const char* name;
        std::vector<double> curve;
        bool unchanged;
    };

    const std::vector<Case> cases {
        { "empty", {}, true },
        { "one value", { 7.5 }, true },
        { "steps inside", { 0.0, 0.75, 2.0, 3.0, 4.0, 5.25 }, true },
        { "jump", { 0, 1, 2, 3, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36 }, false },
        { "standstill", { 5, 5, 5, 5, 5, 5, 5 }, false },
        { "backwards", { 10, 8, 6, 4, 2 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto limited = talign::limitRate (c.curve, 0.7, 1.4);
        ASSERT_EQ (limited.size(), c.curve.size());

        if (c.unchanged)
        {
            EXPECT_EQ (limited, c.curve);
        }

        for (const double step : steps (limited))
        {
            EXPECT_GE (step, 0.7 - 1e-12);
            EXPECT_LE (step, 1.4 + 1e-12);
        }
    }
}

//==============================================================================

class KeepSoundInside : public WarpMap
{
protected:
    static std::vector<double> identity (int n, double offset = 0.0)
    {
        std::vector<double> curve ((size_t) n);

        for (int t = 0; t < n; ++t)
            curve[(size_t) t] = t + offset;

        return curve;
    }

    double margin = 0.01 / frameSec;
};

TEST_F (KeepSoundInside, StretchesTheEndToTheLastSoundPlusTenMilliseconds)
{
    // The double sounds 100 frames beyond the curve's last position: the ramp covers
    // ceil(104.009 / 0.4) = 261 frames and ends exactly at the last sound plus the margin.
    const int n = 1000;
    auto a = analysisOf (std::vector<double> (n, 0.0), std::vector<double> (n, 0.0));
    a.firstSounding = 50;
    a.lastSounding = n - 1 + 100;
    auto curve = identity (n);
    talign::keepSoundInside (curve, a, params);

    const double shortBy = 100.0 + margin;
    EXPECT_NEAR (shortBy, 104.009, 0.001);
    EXPECT_NEAR (curve.back(), a.lastSounding + margin, 1e-9);

    for (int t = 0; t <= n - 1 - 261; ++t)
        ASSERT_EQ (curve[(size_t) t], (double) t) << t;

    for (int t = n - 261; t < n; ++t)
        ASSERT_NEAR (curve[(size_t) t] - curve[(size_t) t - 1], 1.0 + shortBy / 261.0, 1e-9) << t;

    // A curve shorter than the ramp is ramped over all its frames.
    auto shortCurve = identity (100);
    auto b = analysisOf (std::vector<double> (100, 0.0), std::vector<double> (100, 0.0));
    b.firstSounding = 0;
    b.lastSounding = 199;
    talign::keepSoundInside (shortCurve, b, params);
    EXPECT_EQ (shortCurve.front(), 0.0);
    EXPECT_NEAR (shortCurve.back(), 199 + margin, 1e-9);
}

TEST_F (KeepSoundInside, StretchesTheStartLinearlyBackToTheFirstSound)
{
    // The curve starts 30 frames after the double's first sound minus the margin: a ramp over
    // ceil(30 / 0.3) = 100 frames takes off the full 30 frames at frame 0, half at frame 50
    // and nothing from frame 100 on.
    const int n = 1000;
    auto a = analysisOf (std::vector<double> (n, 0.0), std::vector<double> (n, 0.0));
    a.firstSounding = 200;
    a.lastSounding = 900;
    const double early = 30.0;
    auto curve = identity (n, a.firstSounding - margin + early);
    const auto before = curve;
    talign::keepSoundInside (curve, a, params);

    const int m = (int) std::ceil (early / (1.0 - params.minRate));
    EXPECT_NEAR (curve[0], a.firstSounding - margin, 1e-9);

    for (int t = 0; t <= m; ++t)
        ASSERT_NEAR (before[(size_t) t] - curve[(size_t) t], early * (1.0 - (double) t / m), 1e-9) << t;

    for (int t = m; t < n; ++t)
        ASSERT_EQ (curve[(size_t) t], before[(size_t) t]);
}

TEST_F (KeepSoundInside, LeavesCurvesAloneThatHoldTheSoundOrHaveNone)
{
    const int n = 500;
    auto a = analysisOf (std::vector<double> (n, 0.0), std::vector<double> (n, 0.0));
    a.firstSounding = 20;
    a.lastSounding = 400;

    auto holding = identity (n);
    talign::keepSoundInside (holding, a, params);
    EXPECT_EQ (holding, identity (n));

    a.firstSounding = a.lastSounding = -1;
    auto silent = identity (n, 300.0);
    talign::keepSoundInside (silent, a, params);
    EXPECT_EQ (silent, identity (n, 300.0));

    a.firstSounding = 0;
    a.lastSounding = 1000;
    std::vector<double> one { 5.0 };
    talign::keepSoundInside (one, a, params);
    EXPECT_EQ (one, std::vector<double> { 5.0 });
}

//==============================================================================

class Landmarks : public WarpMap
{
protected:
    // Offsets that rise steadily by 0.02 frames per frame: every free frame of the map runs at
    // rate 1.02, every pinned one at rate exactly 1.
    Analysis risingAnalysis (int n)
    {
        std::vector<double> offset ((size_t) n);

        for (int t = 0; t < n; ++t)
            offset[(size_t) t] = 0.02 * t;

        auto a = analysisOf (offset, std::vector<double> ((size_t) n, 0.0));
        a.lastSounding = n - 1;
        return a;
    }

    // The first and last frames of the rate-1 stretch that holds frame t.
    static std::pair<int, int> pinnedAround (const std::vector<double>& curve, int t)
    {
        int from = t, to = t;

        while (from > 0 && isRateOne (curve, from - 1))
            --from;

        while (to + 1 < (int) curve.size() && isRateOne (curve, to))
            ++to;

        return { from, to };
    }
};

TEST_F (Landmarks, PinTheMapAtRateOneAroundEachLandmark)
{
    auto a = risingAnalysis (600);
    a.landmarks = { 300 };
    a.landmarkUntrusted = { 0 };
    const auto curve = talign::warpPositions (a, 1.0, params);

    // 20 frames of lead (the earliest start at equal loudness), 12 frames of tail.
    EXPECT_EQ (pinnedAround (curve, 300), std::make_pair (280, 312));
    EXPECT_NEAR (curve[300], 300 + 0.02 * 300, 1e-9);
    EXPECT_NEAR (curve[279] - curve[278], 1.02, 1e-6);
    EXPECT_NEAR (curve[314] - curve[313], 1.02, 1e-6);
}

TEST_F (Landmarks, ShareTheRoomBetweenThemWithTheFramesTheirOffsetChangeNeeds)
{
    // 10 frames apart. An offset change of 1.8 frames needs 5 free frames at the largest rate:
    // the windows stop 2 frames after the first and start 2 before the second.
    auto a = risingAnalysis (600);
    a.offset[300] = 6.0;
    a.offset[310] = 7.8;
    a.landmarks = { 300, 310 };
    a.landmarkUntrusted = { 0, 0 };
    auto curve = talign::warpPositions (a, 1.0, params);

    EXPECT_EQ (pinnedAround (curve, 300), std::make_pair (280, 302));
    EXPECT_EQ (pinnedAround (curve, 310), std::make_pair (308, 322));
    EXPECT_NEAR (curve[300], 306.0, 1e-9);
    EXPECT_NEAR (curve[310], 317.8, 1e-9);

    for (int t = 303; t <= 308; ++t)
    {
        const double step = curve[(size_t) t] - curve[(size_t) t - 1];
        EXPECT_GE (step, params.minRate - 1e-9) << t;
        EXPECT_LE (step, params.maxRate + 1e-9) << t;
    }

    // Equal offsets need no free frame: the first window reaches 5 frames past its landmark, the
    // second starts 4 before its own, and they join into one.
    a.offset[310] = 6.0;
    curve = talign::warpPositions (a, 1.0, params);
    EXPECT_EQ (pinnedAround (curve, 300), std::make_pair (280, 322));

    for (int t = 280; t <= 322; ++t)
        EXPECT_NEAR (curve[(size_t) t], t + 6.0, 1e-9) << t;
}

TEST_F (Landmarks, MeetHalfWayWhenTheirOffsetsDifferMoreThanTheRatesAllow)
{
    // 50 frames apart, offsets 0 and 30: the rates allow 20 frames up. Limited from the front the
    // second gets 20, from the back the first gets 10; each takes the mean of the two passes.
    auto a = analysisOf (std::vector<double> (800, 0.0), std::vector<double> (800, 0.0));
    a.offset[350] = 30.0;
    a.landmarks = { 300, 350 };
    a.landmarkUntrusted = { 0, 0 };
    const auto curve = talign::warpPositions (a, 1.0, params);

    EXPECT_NEAR (curve[300], 305.0, 1e-9);
    EXPECT_NEAR (curve[350], 375.0, 1e-9);
}

TEST_F (Landmarks, StartTheirWindowInTheQuietestFrameUnlessOnlySlightlyQuieter)
{
    struct Case
    {
        float dipDb;
        int expectedStart;
    };

    // The lead may start 20 to 10 frames before the landmark; a frame 15 frames before it is
    // quieter than the rest by the given amount in both takes.
    for (const auto& c : { Case { 0.4f, 280 }, Case { 0.6f, 285 } })
    {
        SCOPED_TRACE (c.dipDb);
        auto a = risingAnalysis (600);
        a.landmarks = { 300 };
        a.landmarkUntrusted = { 0 };
        a.guideLoudness[285] -= c.dipDb;
        const auto dubFrame = (size_t) std::lround (285 + 0.02 * 285);
        a.dubLoudness[dubFrame] -= c.dipDb;
        const auto curve = talign::warpPositions (a, 1.0, params);
        EXPECT_EQ (pinnedAround (curve, 300).first, c.expectedStart);
    }
}

TEST_F (Landmarks, AnUntrustedLandmarkTakesTheGlobalOffsetAtAnyStrength)
{
    // Offsets of 3 frames, phrase offsets of 5, a global offset of 10; the landmark at 300 is
    // untrusted, the one at 500 trusted.
    auto a = analysisOf (std::vector<double> (800, 3.0), std::vector<double> (800, 5.0));
    a.globalOffsetSec = 10.0 * frameSec;
    a.landmarks = { 300, 500 };
    a.landmarkUntrusted = { 1, 0 };

    for (const double strength : { 0.0, 1.0 })
    {
        SCOPED_TRACE (strength);
        const auto curve = talign::warpPositions (a, strength, params);
        EXPECT_NEAR (curve[300], 310.0, 1e-9);
        EXPECT_NEAR (curve[500], 500.0 + 5.0 + strength * (3.0 - 5.0), 1e-9);
    }
}

TEST_F (Landmarks, NeverLetTheMapStepByLessThanAFifthOfAFrame)
{
    // Landmarks packed where the offsets jump back and forth by more than the rates allow.
    const int n = 800;
    std::vector<double> offset ((size_t) n);

    for (int t = 0; t < n; ++t)
        offset[(size_t) t] = (t / 7) % 2 == 0 ? 25.0 : -25.0;

    auto a = analysisOf (offset, std::vector<double> ((size_t) n, 0.0));
    a.lastSounding = n - 1;

    for (int lm = 10; lm < n - 10; lm += 9)
    {
        a.landmarks.push_back (lm);
        a.landmarkUntrusted.push_back (0);
    }

    const auto curve = talign::warpPositions (a, 1.0, params);
    ASSERT_EQ (curve.size(), (size_t) n);

    for (const double step : steps (curve))
        EXPECT_GE (step, 0.2 - 1e-9);
}

TEST_F (Landmarks, RaiseStepsSlowerThanAFifthOfAFrameThatTheRatesAllow)
{
    // The double falls behind by 0.9 frames per frame, which a smallest rate of 0.05 allows;
    // pinned at rate 1 around two landmarks, the map runs at 0.1 between them, and is raised to
    // 0.2 frames per frame there.
    const int n = 600;
    std::vector<double> offset ((size_t) n);
    for (int t = 0; t < n; ++t)
        offset[(size_t) t] = -0.9 * t;

    auto a = analysisOf (offset, std::vector<double> ((size_t) n, 0.0));
    a.landmarks = { 200, 400 };
    a.landmarkUntrusted = { 0, 0 };
    params.minRate = 0.05;

    const auto curve = talign::warpPositions (a, 1.0, params);
    ASSERT_EQ (curve.size(), (size_t) n);

    int raised = 0;
    for (const double step : steps (curve))
    {
        ASSERT_GE (step, 0.2 - 1e-9);
        raised += std::abs (step - 0.2) < 1e-9 ? 1 : 0;
    }

    EXPECT_GT (raised, 400);
    EXPECT_NEAR (curve[200] - curve[199], 1.0, 1e-9);
}

} // namespace
