// The pieces of the alignment analysis on small hand-made inputs.
#include "analysis.h"

#include <gtest/gtest.h>

#include "EngineSettings.h"

using namespace talign::alignment;

namespace
{
    talign::Features featuresWithLoudness (std::vector<float> loudness)
    {
        talign::Features f;
        f.frames = static_cast<int> (loudness.size());
        f.loudnessDb = std::move (loudness);
        return f;
    }

    StageWindows windowsAt (double sampleRate)
    {
        const double frameSec = std::max (1L, std::lround (0.0025 * sampleRate)) / sampleRate;
        return stageWindows (frameSec, corvane::alignParams());
    }
}

TEST (AnalysisStageWindows, FollowTheFrameDuration)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto w = windowsAt (rate);
        EXPECT_EQ (w.distanceRadius, 60) << rate;
        EXPECT_EQ (w.relaxFrames, 120) << rate;
        EXPECT_EQ (w.soundLookahead, 4) << rate;
        EXPECT_EQ (w.onsetMedianRadius, 60) << rate;
        EXPECT_EQ (w.peakRadius, 14) << rate;
        EXPECT_EQ (w.w3, 12) << rate;
        EXPECT_EQ (w.w5, 20) << rate;
        EXPECT_EQ (w.phraseGap, 48) << rate;
        EXPECT_EQ (w.segmentPad, 6) << rate;
    }
}

TEST (AnalysisActiveRange, FindsTheFramesAboveTheNoiseFloor)
{
    // 100 frames of floor at -90 dB with sound at 30 .. 59.
    std::vector<float> loudness (100, -90.0f);
    for (int t = 30; t < 60; ++t)
        loudness[static_cast<size_t> (t)] = -20.0f;
    EXPECT_EQ (activeRange (featuresWithLoudness (loudness), 40.0), std::make_pair (30, 59));

    // Nothing stands out: the range collapses onto the last frame.
    EXPECT_EQ (activeRange (featuresWithLoudness (std::vector<float> (50, -120.0f)), 40.0), std::make_pair (49, 49));

    // Sound only in the last frame is not examined for the start.
    std::vector<float> lateOnly (50, -90.0f);
    lateOnly.back() = -10.0f;
    EXPECT_EQ (activeRange (featuresWithLoudness (lateOnly), 40.0), std::make_pair (49, 49));

    EXPECT_EQ (activeRange (featuresWithLoudness ({ -20.0f }), 40.0), std::make_pair (0, 0));
}

TEST (AnalysisGlobalOffset, RisingEdgesAreRectifiedDifferencesOfTheFlooredEnvelope)
{
    const std::vector<float> loudness { -120, -5, -80, -60, -60, -10, -20, -100, -50 };
    // Every second frame, floored at -70: -70, -70, -60, -20, -50.
    const auto edges = risingEdges (loudness, 2, 5);
    ASSERT_EQ (edges.size(), 5u);
    EXPECT_FLOAT_EQ (edges[0], 0.0f);
    EXPECT_FLOAT_EQ (edges[1], 0.0f);
    EXPECT_FLOAT_EQ (edges[2], 10.0f);
    EXPECT_FLOAT_EQ (edges[3], 40.0f);
    EXPECT_FLOAT_EQ (edges[4], 0.0f);
}

TEST (AnalysisGlobalOffset, LagSearchFindsTheShiftAndPrefersTheEarlierLagOnTies)
{
    std::vector<float> a (200, 0.0f), b (200, 0.0f);
    for (const int t : { 20, 70, 95, 150 })
    {
        a[static_cast<size_t> (t)] = 5.0f;
        b[static_cast<size_t> (t + 12)] = 5.0f;
    }

    const auto found = searchLag (a, b, 30);
    EXPECT_EQ (found.lag, 12);
    EXPECT_DOUBLE_EQ (found.score, 100.0 * (1.0 - 0.15 * 12 / 30));
    EXPECT_DOUBLE_EQ (found.zeroLagScore, 0.0);

    // One edge in a, two in b at equal distance before and after it: the earlier lag wins.
    std::vector<float> c (50, 0.0f), d (50, 0.0f);
    c[25] = 1.0f;
    d[21] = 1.0f;
    d[29] = 1.0f;
    EXPECT_EQ (searchLag (c, d, 10).lag, -4);

    // All zero: the first lag is taken with score 0, which no acceptance test passes.
    const auto flat = searchLag (std::vector<float> (50, 0.0f), std::vector<float> (50, 0.0f), 10);
    EXPECT_EQ (flat.lag, -10);
    EXPECT_EQ (flat.score, 0.0);
}

TEST (AnalysisPathCheck, NeedsCoverageAndOnShortSpansASlopeNearOne)
{
    const double frameSec = 110.0 / 44100.0;
    const int shortSpan = 1000;                             // 2.5 s
    const int longSpan = static_cast<int> (21.0 / frameSec); // 21 s

    struct Case { talign::WarpPath path; int span; bool passes; const char* what; };
    const Case cases[] = {
        { {}, shortSpan, false, "empty" },
        { { { 0, 0 }, { 999, 999 } }, shortSpan, true, "full diagonal" },
        { { { 0, 0 }, { 600, 600 } }, shortSpan, true, "60 % of both" },
        { { { 0, 0 }, { 500, 500 } }, shortSpan, false, "half of both" },
        { { { 0, 0 }, { 900, 999 } }, shortSpan, false, "slope 1.11" },
        { { { 0, 0 }, { 910, 999 } }, shortSpan, true, "slope 1.098" },
        { { { 0, 99 }, { 999, 999 } }, shortSpan, true, "slope 0.9" },
        { { { 0, 0 }, { longSpan - 1, static_cast<int> (0.7 * longSpan) } }, longSpan, true, "long spans may drift" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pathLooksPlausible (c.path, c.span, c.span, frameSec), c.passes) << c.what;
}

TEST (AnalysisFrameMap, AveragesRunsHoldsGapsAndContinuesWithSlopeOne)
{
    // Guide span starts at frame 3, double span at frame 10; the path starts at guide row 2.
    const talign::WarpPath path { { 2, 0 }, { 3, 1 }, { 3, 2 }, { 3, 3 }, { 4, 4 }, { 6, 5 }, { 7, 6 } };
    const auto map = frameMapFromPath (path, 3, 10, 14);

    ASSERT_EQ (map.size(), 14u);
    EXPECT_DOUBLE_EQ (map[5], 10.0);
    EXPECT_DOUBLE_EQ (map[6], 12.0); // mean of 11, 12, 13
    EXPECT_DOUBLE_EQ (map[7], 14.0);
    EXPECT_DOUBLE_EQ (map[8], 14.0); // no pair: holds the value before
    EXPECT_DOUBLE_EQ (map[9], 15.0);
    EXPECT_DOUBLE_EQ (map[10], 16.0);
    for (int t = 0; t < 5; ++t)
        EXPECT_DOUBLE_EQ (map[static_cast<size_t> (t)], 10.0 - (5 - t)) << t;
    for (int t = 11; t < 14; ++t)
        EXPECT_DOUBLE_EQ (map[static_cast<size_t> (t)], 16.0 + (t - 10)) << t;

    // Backwards extension may run below frame 0.
    const auto early = frameMapFromPath ({ { 0, 0 }, { 1, 1 } }, 5, 0, 8);
    EXPECT_DOUBLE_EQ (early[0], -5.0);
}

TEST (AnalysisSoundingThreshold, SitsBetweenFloorAndPeakWithinTheRange)
{
    struct Case { float floorDb; float peakDb; float expected; const char* what; };
    const Case cases[] = {
        { -40, -10, -28, "12 dB above the quiet tenth" },
        { -20, -10, -22, "12 dB below the peak" },
        { -80, -10, -50, "never more than the range below the peak" },
        { -120, -115, std::nextafter (-120.0f, 0.0f), "just above digital silence, which never sounds" },
        { -120, -120, std::nextafter (-120.0f, 0.0f), "digital silence" },
    };

    for (const auto& c : cases)
    {
        std::vector<float> loudness (100, c.peakDb);
        std::fill (loudness.begin(), loudness.begin() + 20, c.floorDb);
        EXPECT_FLOAT_EQ (soundingThreshold (loudness, 40.0), c.expected) << c.what;
    }
}

TEST (AnalysisLandmarks, TakeTheFirstOfEqualPeaksAboveTheLocalMedian)
{
    const auto w = windowsAt (44100.0);
    std::vector<float> onset (400, 0.1f);
    const std::vector<float> loud (400, -20.0f);

    onset[100] = 5.0f;
    onset[110] = 5.0f; // equal peak within the radius: only the first counts
    onset[200] = 4.0f;
    onset[205] = 4.5f; // larger neighbour: 200 is no peak
    onset[300] = 0.2f; // a peak, but less than 3 times the local median

    EXPECT_EQ (findLandmarks (onset, loud, -40.0f, 0.3, w), (std::vector<int> { 100, 205 }));

    // The guide must still sound a little later.
    std::vector<float> fading = loud;
    fading[104] = -60.0f;
    EXPECT_EQ (findLandmarks (onset, fading, -40.0f, 0.3, w), (std::vector<int> { 205 }));

    // A peak barely above its dense surroundings fails the local median test.
    std::vector<float> dense (400, 2.0f);
    dense[150] = 5.0f;
    EXPECT_TRUE (findLandmarks (dense, loud, -40.0f, 0.3, w).empty());

    EXPECT_TRUE (findLandmarks ({ 0.0f, 9.0f }, { -10.0f, -10.0f }, -40.0f, 0.3, w).empty());
}

TEST (AnalysisSoundSegments, JoinShortGapsAndStopMarginsAtTheMidpoint)
{
    const auto segmentsOf = [] (const std::vector<std::pair<int, int>>& bursts, int joinFrames)
    {
        std::vector<float> loudness (400, -90.0f);
        for (const auto& [s, e] : bursts)
            for (int t = s; t <= e; ++t)
                loudness[static_cast<size_t> (t)] = -20.0f;
        return soundSegments (loudness, -40.0f, joinFrames, 6);
    };

    using Segments = std::vector<std::pair<int, int>>;
    EXPECT_EQ (segmentsOf ({ { 100, 150 }, { 170, 200 } }, 20), (Segments { { 94, 206 } }));                 // 19 silent frames
    EXPECT_EQ (segmentsOf ({ { 100, 150 }, { 171, 200 } }, 20), (Segments { { 94, 156 }, { 165, 206 } }));   // 20
    EXPECT_EQ (segmentsOf ({ { 50, 50 } }, 20), (Segments { { 44, 56 } }));
    EXPECT_EQ (segmentsOf ({ { 2, 2 }, { 397, 397 } }, 20), (Segments { { 0, 8 }, { 391, 399 } }));
    // Neighbours closer than two margins: the margins stop at the midpoint and do not overlap.
    EXPECT_EQ (segmentsOf ({ { 100, 100 }, { 105, 105 } }, 3), (Segments { { 94, 102 }, { 103, 111 } }));
    EXPECT_TRUE (segmentsOf ({}, 20).empty());
}

TEST (AnalysisPhraseOffsetCurve, JoinsOverlapsAtTheMidpointAndInterpolatesBetweenPhrases)
{
    // A phrase ending at 100 followed by one starting at 98 meet at 99 / 100.
    const auto curve = phraseOffsetCurve ({ { -20, 100, 4.0 }, { 98, 150, 8.0 }, { 201, 240, -2.0 } }, 300, 1.0);
    ASSERT_EQ (curve.size(), 300u);
    EXPECT_DOUBLE_EQ (curve[0], 4.0);
    EXPECT_DOUBLE_EQ (curve[99], 4.0);
    EXPECT_DOUBLE_EQ (curve[100], 8.0);
    EXPECT_DOUBLE_EQ (curve[150], 8.0);
    EXPECT_DOUBLE_EQ (curve[176], 8.0 + (-2.0 - 8.0) * 26 / 51);
    EXPECT_DOUBLE_EQ (curve[240], -2.0);
    EXPECT_DOUBLE_EQ (curve[299], -2.0);

    // Frames before the first phrase take its shift.
    const auto late = phraseOffsetCurve ({ { 50, 60, 3.5 } }, 100, 1.0);
    EXPECT_DOUBLE_EQ (late[0], 3.5);
    EXPECT_DOUBLE_EQ (late[99], 3.5);

    EXPECT_EQ (phraseOffsetCurve ({}, 5, 2.5), std::vector<double> (5, 2.5));
    EXPECT_EQ (phraseOffsetCurve ({ { 10, 20, 7.0 } }, 5, 2.5), std::vector<double> (5, 2.5)); // beyond the guide
}

TEST (AnalysisDissimilarFrames, LoseTheirTrustBeyondThreeTimesTheMedianOfTheTrustedAverages)
{
    // 200 frames at distance 1, averaged over +-2 frames (divisor 5 everywhere, ends included).
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> distances; // frames set to another distance
        std::vector<int> untrusted;                   // frames with confidence 0 from the start
        std::vector<int> cleared;
    };

    const auto range = [] (int from, int to, float value)
    {
        std::vector<std::pair<int, float>> v;
        for (int t = from; t <= to; ++t)
            v.emplace_back (t, value);
        return v;
    };

    const Case cases[] = {
        // Averages: 98 sees one far frame (2.8, kept), 99 .. 110 see two or more (4.6 and up).
        { "a far stretch", range (100, 109, 10.0f), {}, { 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110 } },
        // Frame 0 averages (6 + 6 + 1) / 5 = 2.6: the frames beyond the take add nothing to the sum.
        { "the take's first frames", range (0, 1, 6.0f), {}, {} },
        // Untrusted frames are neither cleared nor counted in the median.
        { "untrusted frames", range (100, 109, 10.0f), { 99, 100, 101 }, { 102, 103, 104, 105, 106, 107, 108, 109, 110 } },
        // The median is taken over the trusted frames only, however far the untrusted ones are.
        { "a far untrusted majority", range (40, 199, 10.0f), [] { std::vector<int> v; for (int t = 40; t < 200; ++t) v.push_back (t); return v; }(), { 39 } },
        // With most trusted frames far, the median is far too and nothing is dissimilar.
        { "a far majority", range (40, 199, 10.0f), {}, {} },
    };

    for (const auto& c : cases)
    {
        std::vector<float> distance (200, 1.0f);
        for (const auto& [t, d] : c.distances)
            distance[static_cast<size_t> (t)] = d;

        std::vector<float> confidence (200, 1.0f);
        for (const int t : c.untrusted)
            confidence[static_cast<size_t> (t)] = 0.0f;

        const int count = clearDissimilar (confidence, distance, 2, 3.0);

        std::vector<int> cleared;
        for (int t = 0; t < 200; ++t)
            if (confidence[static_cast<size_t> (t)] == 0.0f
                && std::find (c.untrusted.begin(), c.untrusted.end(), t) == c.untrusted.end())
                cleared.push_back (t);

        EXPECT_EQ (cleared, c.cleared) << c.what;
        EXPECT_EQ (count, static_cast<int> (c.cleared.size())) << c.what;
    }

    // No trusted frame: nothing changes.
    std::vector<float> none (50, 0.0f);
    EXPECT_EQ (clearDissimilar (none, std::vector<float> (50, 9.0f), 2, 3.0), 0);
}

TEST (AnalysisOffsetCurve, RelaxesTowardTheGlobalOffsetBetweenOneAndTwoRadiiFromTrust)
{
    // One trusted frame at 400 of 1000; the curve is 10 frames, the global offset -2, radius 120.
    std::vector<float> confidence (1000, 0.0f);
    confidence[400] = 0.5f;
    std::vector<double> offset (1000, 10.0);
    relaxTowardGlobalOffset (offset, confidence, 120, -2.0);

    struct Case { int frame; double expected; };
    const Case cases[] = {
        { 400, 10.0 }, { 340, 10.0 }, { 280, 10.0 }, { 520, 10.0 }, // within one radius
        { 220, 4.0 }, { 580, 4.0 }, { 610, 10.0 - 12.0 * 90 / 120 },  // half way and three quarters
        { 160, -2.0 }, { 640, -2.0 }, { 0, -2.0 }, { 999, -2.0 },       // two radii and beyond
    };

    for (const auto& c : cases)
        EXPECT_NEAR (offset[static_cast<size_t> (c.frame)], c.expected, 1e-12) << "frame " << c.frame;

    // Without any trusted frame the whole curve is the global offset.
    std::vector<double> untrusted (100, 10.0);
    relaxTowardGlobalOffset (untrusted, std::vector<float> (100, 0.0f), 120, -2.0);
    EXPECT_EQ (untrusted, std::vector<double> (100, -2.0));
}

TEST (AnalysisLandmarkTrust, DoubtsADeviatingLandmarkOnlyOnEvidenceAgainstIt)
{
    // Landmarks at 100, 300 and 500 of 700 frames; the global offset is 0 and the double sounds
    // only where the middle landmark's frame map points. The middle one deviates by devSec, and
    // the feature distance around it is distanceFactor times that of the others.
    const auto params = corvane::alignParams();
    const auto windows = windowsAt (44100.0);
    const double d = 110.0 / 44100.0;

    struct Case
    {
        double devSec;
        float distanceFactor;
        bool soundAtGlobalOffset;
        bool silentAtMatch;
        char untrusted;
        const char* what;
    };
    const Case cases[] = {
        { 0.035, 3.0f, false, false, 0, "within the slack, however poor the match" },
        { 0.05, 1.6f, false, false, 1, "a poor match beyond the slack" },
        { 0.05, 1.4f, false, false, 0, "a fair match, not far" },
        { -0.1, 1.6f, false, false, 1, "a poor match, early" },
        { 0.42, 1.0f, false, false, 1, "beyond the largest shift" },
        { 0.38, 1.0f, false, false, 0, "within the largest shift" },
        { 0.42, 1.6f, true, false, 0, "the double sounds where the global offset points" },
        { 0.42, 1.6f, false, true, 0, "the double is silent where the frame map points" },
    };

    for (const auto& c : cases)
    {
        const int g = 300;
        const double devFrames = c.devSec / d;

        talign::Analysis a;
        a.guideFrames = a.dubFrames = 700;
        a.landmarks = { 100, g, 500 };
        a.offset.assign (700, 0.0);
        a.offset[g] = devFrames;
        a.frameMap.resize (700);
        for (int t = 0; t < 700; ++t)
            a.frameMap[static_cast<size_t> (t)] = t + a.offset[static_cast<size_t> (t)];

        std::vector<float> distance (700, 1.0f);
        for (int t = g - windows.w5; t <= g + windows.w5; ++t)
            distance[static_cast<size_t> (t)] = c.distanceFactor;

        std::vector<float> dubLoudness (700, -90.0f);
        const int match = static_cast<int> (std::lround (g + devFrames)) + windows.w3;
        if (! c.silentAtMatch)
            std::fill (dubLoudness.begin() + match - 3, dubLoudness.begin() + match + 4, -20.0f);
        if (c.soundAtGlobalOffset)
            dubLoudness[static_cast<size_t> (g + windows.w3)] = -20.0f;

        const auto untrusted = judgeLandmarks ({ a, distance, dubLoudness, -50.0f, d, windows, params });
        EXPECT_EQ (untrusted, (std::vector<char> { 0, c.untrusted, 0 })) << c.what;
    }
}

TEST (AnalysisPhrases, BridgeShortSilencesAndWidenEachRun)
{
    const auto runsOf = [] (const std::vector<std::pair<int, int>>& bursts, int widen)
    {
        std::vector<float> loudness (400, -90.0f);
        for (const auto& [s, e] : bursts)
            std::fill (loudness.begin() + s, loudness.begin() + e + 1, -20.0f);
        return phraseRuns (loudness, -50.0f, 48, widen);
    };

    using Runs = FrameRuns;
    EXPECT_EQ (runsOf ({ { 100, 150 }, { 198, 250 } }, 12), (Runs { { 88, 262 } }));                // 47 silent frames
    EXPECT_EQ (runsOf ({ { 100, 150 }, { 199, 250 } }, 12), (Runs { { 88, 162 }, { 187, 262 } }));   // 48
    EXPECT_EQ (runsOf ({ { 100, 150 }, { 199, 250 } }, 24), (Runs { { 76, 274 } }));                 // widened until they meet
    EXPECT_EQ (runsOf ({ { 5, 10 }, { 390, 395 } }, 12), (Runs { { 0, 22 }, { 378, 399 } }));        // clipped at the ends
    EXPECT_TRUE (runsOf ({}, 12).empty());
}

TEST (AnalysisSegments, StartAt25DecibelsBelowTheLoudestFramesAndTheSoundingRangeAtItsThreshold)
{
    // A double of 400 frames over a floor of -90 dB: its sounding threshold is -50 dB (40 dB below
    // the loudest frames), its segment threshold -35 dB. A guide of the same length sings along.
    std::vector<float> dub (400, -90.0f);
    dub[10] = -50.5f;                                          // below the sounding threshold
    dub[20] = -50.0f;                                          // first sounding frame
    std::fill (dub.begin() + 50, dub.begin() + 100, -10.0f);  // the loudest frames
    std::fill (dub.begin() + 200, dub.begin() + 230, -34.5f); // a segment
    std::fill (dub.begin() + 300, dub.begin() + 330, -35.5f); // sounding, but no segment
    dub[360] = -50.0f;                                         // last sounding frame

    talign::Features guide = featuresWithLoudness (std::vector<float> (400, -20.0f));
    talign::Features double_ = featuresWithLoudness (dub);
    for (auto* f : { &guide, &double_ })
    {
        f->dims = 35;
        f->hop = 110;
        f->sampleRate = 44100.0;
        f->matrix.assign (400 * 35, 0.0f);
        f->onset.assign (400, 0.0f);
    }

    talign::Analysis a;
    a.sampleRate = 44100.0;
    a.hop = 110;
    a.guideFrames = a.dubFrames = 400;
    a.frameMap.resize (400);
    for (int t = 0; t < 400; ++t)
        a.frameMap[static_cast<size_t> (t)] = t;

    finishAnalysis (a, guide, double_, corvane::alignParams(), {});
    ASSERT_TRUE (a.ok);
    EXPECT_EQ (a.dubSegments, (std::vector<std::pair<int, int>> { { 44, 105 }, { 194, 235 } }));
    EXPECT_EQ (a.firstSounding, 20);
    EXPECT_EQ (a.lastSounding, 360);
}
