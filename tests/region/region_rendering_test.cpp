// One double region aligned end to end, as the request job and the re-render job do it, on
// generated takes whose true per-note timing and pitch are known.

#include "EngineSettings.h"
#include "RegionRendering.h"
#include "demo_takes.h"
#include "measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
    using corvane::RegionResult;

    double median (std::vector<double> v)
    {
        if (v.empty())
            return std::nan ("");
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

    double quantile (std::vector<double> v, double q)
    {
        std::sort (v.begin(), v.end());
        return v[std::min (v.size() - 1, static_cast<size_t> (q * static_cast<double> (v.size())))];
    }

    std::vector<double> absolute (std::vector<double> v)
    {
        for (auto& x : v)
            x = std::abs (x);
        return v;
    }

    std::shared_ptr<juce::AudioBuffer<float>> bufferOf (const std::vector<float>& samples, int channels)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, static_cast<int> (samples.size()));
        for (int c = 0; c < channels; ++c)
            buffer->copyFrom (c, 0, samples.data(), static_cast<int> (samples.size()));
        return buffer;
    }

    std::vector<float> channelOf (const juce::AudioBuffer<float>& buffer, int channel = 0)
    {
        const auto* p = buffer.getReadPointer (channel);
        return { p, p + buffer.getNumSamples() };
    }

    // Samples of two buffers of one shape that are not bit for bit the same.
    int64_t differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        int64_t count = 0;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                count += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
        return count;
    }

    // A stereo double region over the whole double take, its guide mixed to mono.
    class AlignedRegion : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            takes = new demotakes::DemoTakes (demotakes::makeDemoTakes ({ .durationSec = 16.0 }));

            corvane::RegionRequest request;
            request.unaligned = bufferOf (takes->dub, 2);
            request.guideMix = bufferOf (takes->guide, 1);
            request.sampleRate = takes->sampleRate;
            request.signature = "region@0";
            tight = new std::shared_ptr<RegionResult> (corvane::alignRegion (request));
        }

        static void TearDownTestSuite()
        {
            delete tight;
            delete takes;
        }

        // The re-render job: a copy of the published result rendered anew at other amounts.
        static std::shared_ptr<RegionResult> rerender (double timing, double pitch, const corvane::ManualShifts& manual = {})
        {
            auto copy = std::make_shared<RegionResult> (**tight);
            copy->renderedAudio = corvane::renderAligned (*copy->analysis, *copy->unalignedAudio, timing, pitch, *copy, manual);
            return copy;
        }

        static double rate() { return takes->sampleRate; }

        static demotakes::DemoTakes* takes;
        static std::shared_ptr<RegionResult>* tight;
    };

    demotakes::DemoTakes* AlignedRegion::takes = nullptr;
    std::shared_ptr<RegionResult>* AlignedRegion::tight = nullptr;
}

TEST_F (AlignedRegion, RendersEveryChannelAtTheDoublesLength)
{
    const auto& result = **tight;
    ASSERT_NE (result.renderedAudio, nullptr);
    EXPECT_EQ (result.renderedAudio->getNumChannels(), 2);
    EXPECT_EQ (result.renderedAudio->getNumSamples(), static_cast<int> (takes->dub.size()));
    EXPECT_EQ (result.warp.size(), static_cast<size_t> (result.analysis->guideFrames));
    EXPECT_DOUBLE_EQ (result.frameSeconds, 110.0 / 44100.0);
    EXPECT_GT (result.phrases.size(), 0u);
    EXPECT_GT (result.maxCorrectionMs, result.avgCorrectionMs);
    EXPECT_LE (result.maxCorrectionMs, 200.0);
}

// Onsets are compared detected against detected, so the detector's own bias cancels. The
// unaligned double misses the guide by 28 to 45 ms in the median (up to 80 ms); aligned, the median
// error is about 1 ms. A few notes sit off by up to ~40 ms where two close landmarks disagree and
// the warp map meets them half way, so the bound on the worst notes is looser than on the median.
TEST_F (AlignedRegion, AtFullTightnessTheDoublesOnsetsLandOnTheGuides)
{
    const auto guideOnsets = testsupport::detectOnsetsSec (takes->guide.data(), takes->guide.size(), rate());
    const auto aligned = channelOf (*(*tight)->renderedAudio);
    const auto alignedOnsets = testsupport::detectOnsetsSec (aligned.data(), aligned.size(), rate());
    const auto dubOnsets = testsupport::detectOnsetsSec (takes->dub.data(), takes->dub.size(), rate());

    std::vector<double> errors, before;
    for (auto e : testsupport::onsetErrorsSec (alignedOnsets, guideOnsets, 0.12))
        if (! std::isnan (e)) errors.push_back (e * 1000.0);
    for (auto e : testsupport::onsetErrorsSec (dubOnsets, guideOnsets, 0.12))
        if (! std::isnan (e)) before.push_back (e * 1000.0);

    ASSERT_GE (errors.size(), guideOnsets.size() * 9 / 10);
    EXPECT_LE (median (absolute (errors)), 3.0);
    EXPECT_LE (quantile (absolute (errors), 0.9), 12.0);
    EXPECT_LE (quantile (absolute (errors), 1.0), 50.0);
    EXPECT_GE (median (absolute (before)), 15.0) << "the demo double should start out of time";
}

// At TIGHTNESS 0 only whole phrases move: every note of the double plays where its phrase piece
// puts it, the piece's own shift and nothing more, so the note keeps its own timing inside the piece.
TEST_F (AlignedRegion, AtZeroTightnessPhrasesMoveAsWholes)
{
    const auto loose = rerender (0.0, 0.0);
    const auto rendered = channelOf (*loose->renderedAudio);
    const auto renderedOnsets = testsupport::detectOnsetsSec (rendered.data(), rendered.size(), rate());
    const auto dubOnsets = testsupport::detectOnsetsSec (takes->dub.data(), takes->dub.size(), rate());

    std::vector<double> errors;
    size_t moved = 0;
    for (auto onset : dubOnsets)
    {
        const auto piece = std::find_if (loose->phrases.begin(), loose->phrases.end(), [onset] (const auto& p)
                                         { return p.sourceStart <= onset && onset < p.sourceEnd; });
        if (piece == loose->phrases.end())
            continue;

        const auto shift = piece->outStart - piece->sourceStart;
        moved += std::abs (shift) > 0.005 ? 1 : 0;
        const auto error = testsupport::onsetErrorsSec (renderedOnsets, { onset + shift }, 0.05)[0];
        if (! std::isnan (error))
            errors.push_back (error * 1000.0);
    }

    ASSERT_GE (errors.size(), dubOnsets.size() * 3 / 4);
    EXPECT_GT (moved, dubOnsets.size() / 2) << "the demo double's phrases start out of time";
    EXPECT_LE (median (absolute (errors)), 2.0);
    EXPECT_LE (quantile (absolute (errors), 0.9), 6.0);
    EXPECT_DOUBLE_EQ (loose->timingAmount, 0.0);
}

// The pitch of each note in the middle of the guide's note, guide against aligned double.
TEST_F (AlignedRegion, FullPitchCorrectionBringsTheNotesToTheGuide)
{
    const auto deviations = [this] (const RegionResult& result)
    {
        const auto rendered = channelOf (*result.renderedAudio);
        std::vector<double> cents;
        for (const auto& note : takes->notes)
        {
            const auto mid = 0.5 * (note.guideStartSec + note.guideEndSec);
            const auto guideHz = testsupport::pitchInSec (takes->guide, rate(), mid - 0.05, mid + 0.05);
            const auto dubHz = testsupport::pitchInSec (rendered, rate(), mid - 0.05, mid + 0.05);
            if (guideHz > 0.0 && dubHz > 0.0)
                cents.push_back (std::abs (testsupport::centsBetween (dubHz, guideHz)));
        }
        return cents;
    };

    const auto before = deviations (**tight);
    const auto corrected = rerender (1.0, 1.0);
    const auto after = deviations (*corrected);

    ASSERT_TRUE (corrected->pitchOk);
    ASSERT_GE (after.size(), takes->notes.size() * 3 / 4);
    EXPECT_GE (median (before), 5.0);
    EXPECT_LE (median (after), 5.0); // notes within the 8-cent pull threshold stay as sung
    EXPECT_LT (median (after), 0.6 * median (before));
}

TEST_F (AlignedRegion, TheDisplayCurveCarriesTheAppliedShareOfTheCorrection)
{
    const auto& result = **tight;
    ASSERT_TRUE (result.pitchOk);
    const auto plan = talign::planPitch (*result.guidePitch, *result.dubPitch, result.warp, result.analysis->hop,
                                         result.sampleRate, result.renderedAudio->getNumSamples(),
                                         corvane::pitchAlignParams());

    // PITCH 0: the plan's own curve, and the audio untouched by the correction.
    ASSERT_EQ (result.dubPitchCurve.size(), plan.dubCents.size());
    for (size_t i = 0; i < plan.dubCents.size(); ++i)
        if (std::isnan (plan.dubCents[i])) EXPECT_TRUE (std::isnan (result.dubPitchCurve[i]));
        else EXPECT_EQ (result.dubPitchCurve[i], plan.dubCents[i]);

    // PITCH 0.5: half of the correction is added where the double is voiced.
    const auto half = rerender (1.0, 0.5);
    bool sawCorrection = false;
    for (size_t i = 0; i < plan.dubCents.size(); ++i)
    {
        if (std::isnan (plan.dubCents[i]))
        {
            EXPECT_TRUE (std::isnan (half->dubPitchCurve[i]));
            continue;
        }
        EXPECT_FLOAT_EQ (half->dubPitchCurve[i], plan.dubCents[i] + static_cast<float> (plan.correction[i] * 0.5));
        sawCorrection = sawCorrection || std::abs (plan.correction[i]) > 5.0f;
    }
    EXPECT_TRUE (sawCorrection);
    EXPECT_EQ (half->pitchDeviationCents, plan.medianCents);
}

TEST_F (AlignedRegion, ARerenderKeepsWhatTheRequestMade)
{
    const auto& original = **tight;
    const auto again = rerender (0.4, 0.3);

    EXPECT_EQ (again->analysis, original.analysis);
    EXPECT_EQ (again->unalignedAudio, original.unalignedAudio);
    EXPECT_EQ (again->guideAudio, original.guideAudio);
    EXPECT_EQ (again->guidePitch, original.guidePitch);
    EXPECT_EQ (again->dubPitch, original.dubPitch);
    EXPECT_EQ (again->signature, original.signature);
    EXPECT_NE (again->renderedAudio, original.renderedAudio);
    EXPECT_DOUBLE_EQ (again->timingAmount, 0.4);
    EXPECT_DOUBLE_EQ (again->pitchAmount, 0.3);
}

// A cut splits a phrase; an edit of the right piece asks for an edge move the engine cannot give
// in full. The piece reports what the user asked for at the cut, so the editor shows the request.
TEST_F (AlignedRegion, APieceAtACutReportsTheRequestedHead)
{
    const auto& phrases = (*tight)->phrases;
    const auto longest = std::max_element (phrases.begin(), phrases.end(), [] (const auto& a, const auto& b)
                                           { return a.sourceEnd - a.sourceStart < b.sourceEnd - b.sourceStart; });
    const auto cut = 0.5 * (longest->sourceStart + longest->sourceEnd);

    corvane::ManualShifts manual;
    manual.cuts = { cut };
    const auto split = rerender (1.0, 0.0, manual);
    const auto right = std::find_if (split->phrases.begin(), split->phrases.end(), [] (const auto& p) { return p.startsAtCut; });
    ASSERT_NE (right, split->phrases.end());

    manual.edits = { { right->sourceStart, corvane::PhraseEdit { 0.0, 5.0, 0.0 } } };
    const auto edited = rerender (1.0, 0.0, manual);
    const auto piece = std::find_if (edited->phrases.begin(), edited->phrases.end(), [] (const auto& p) { return p.startsAtCut; });
    ASSERT_NE (piece, edited->phrases.end());
    EXPECT_NEAR (piece->head, 5.0, 1e-9);
    EXPECT_LT (piece->outEnd - piece->outStart, 5.0);
}

TEST (RegionResultDubTime, ReadsTheWarpInSecondsAndHoldsItsEnds)
{
    RegionResult result;
    EXPECT_DOUBLE_EQ (result.dubTimeAt (1.25), 1.25) << "no warp: time is unchanged";

    result.warp = { 10.0, 12.0, 13.0 };
    result.frameSeconds = 0.5;

    struct Case { double t; double expected; };
    const Case cases[] = {
        { -1.0, 5.0 },  // before the first frame: where the first frame plays
        { 0.0, 5.0 },
        { 0.25, 5.5 },  // half way from frame 0 to 1: (10 + 2 * 0.5) * 0.5
        { 0.75, 6.25 },
        { 1.0, 6.5 },   // the last frame
        { 9.0, 6.5 },   // beyond it: held
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (result.dubTimeAt (c.t), c.expected) << "t " << c.t;

    result.frameSeconds = 0.0;
    EXPECT_DOUBLE_EQ (result.dubTimeAt (0.75), 0.75);
}

// With PITCH 0 a successful plan changes nothing of the audio: the render equals one that made
// no plan at all, sample for sample, although the plan has corrections to offer.
TEST_F (AlignedRegion, PitchZeroLeavesTheAudioUncorrected)
{
    const auto& planned = **tight;
    ASSERT_TRUE (planned.pitchOk);
    ASSERT_EQ (planned.pitchAmount, 0.0);

    auto unplanned = std::make_shared<RegionResult> (planned);
    unplanned->guidePitch = nullptr;
    unplanned->dubPitch = nullptr;
    const auto audio = corvane::renderAligned (*planned.analysis, *planned.unalignedAudio, planned.timingAmount, 0.0,
                                               *unplanned, {});
    ASSERT_FALSE (unplanned->pitchOk);

    ASSERT_EQ (audio->getNumChannels(), planned.renderedAudio->getNumChannels());
    ASSERT_EQ (audio->getNumSamples(), planned.renderedAudio->getNumSamples());
    EXPECT_EQ (differingSamples (*audio, *planned.renderedAudio), 0);

    // A little PITCH does change it, so the comparison above can tell.
    const auto corrected = rerender (planned.timingAmount, 0.05);
    EXPECT_GT (differingSamples (*corrected->renderedAudio, *planned.renderedAudio), 0);
}

// The correction figures count a frame when it lies past the end of the confidence curve or its
// confidence is above 0; a confidence of exactly 0 (or below) leaves it out. Checked against the
// rendered warp itself, with curves that tell the rules apart.
TEST_F (AlignedRegion, CorrectionFiguresCountTrustedFramesAndFramesPastTheConfidence)
{
    const auto& original = **tight;
    const auto frames = original.warp.size();
    const auto msPerFrame = original.analysis->hop / original.analysis->sampleRate * 1000.0;

    struct Case
    {
        const char* name;
        std::vector<float> confidence;
        std::function<bool (size_t)> counts;
    };

    std::vector<float> firstHalfZero (frames / 2, 0.0f);
    // Quarters of 0, a tiny confidence, a negative one and the highest.
    std::vector<float> quarters (frames);
    const float levels[] = { 0.0f, 1.0e-6f, -1.0f, 5.0f };
    const auto quarterOf = [frames] (size_t i) { return std::min<size_t> (3, 4 * i / frames); };
    for (size_t i = 0; i < frames; ++i)
        quarters[i] = levels[quarterOf (i)];

    const Case cases[] = {
        { "no curve: every frame", {}, [] (size_t) { return true; } },
        { "zeros, then past the end", firstHalfZero, [&] (size_t i) { return i >= frames / 2; } },
        { "0, tiny, negative, 5", quarters, [&] (size_t i) { return quarterOf (i) % 2 == 1; } },
        { "all exactly 0", std::vector<float> (frames, 0.0f), [] (size_t) { return false; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto analysis = *original.analysis;
        analysis.confidence = c.confidence;
        RegionResult result (original);
        corvane::renderAligned (analysis, *original.unalignedAudio, 1.0, 0.0, result, {});
        ASSERT_EQ (result.warp.size(), frames);

        double sum = 0.0, largest = 0.0, sumOfAll = 0.0;
        size_t counted = 0;
        for (size_t i = 0; i < frames; ++i)
        {
            const auto shiftMs = std::abs (result.warp[i] - static_cast<double> (i)) * msPerFrame;
            sumOfAll += shiftMs;
            if (! c.counts (i))
                continue;
            sum += shiftMs;
            largest = std::max (largest, shiftMs);
            ++counted;
        }

        const auto expectedAverage = counted > 0 ? sum / static_cast<double> (counted) : 0.0;
        EXPECT_NEAR (result.avgCorrectionMs, expectedAverage, 1e-9);
        EXPECT_NEAR (result.maxCorrectionMs, largest, 1e-9);

        if (counted < frames)
        {
            ASSERT_GT (std::abs (sumOfAll / static_cast<double> (frames) - expectedAverage), 0.001)
                << "this curve cannot tell the frames left out from the others";
        }
    }
}

// Edge moves as the editor shows them: at a cut the move the user asked for, elsewhere the move
// the engine applied, which is where the edge went. Each edit here asks for more than a phrase
// can give.
TEST_F (AlignedRegion, PiecesReportRequestedEdgeMovesAtCutsAndAppliedOnesElsewhere)
{
    constexpr double asked = 5.0;
    const auto& phrases = (*tight)->phrases;
    ASSERT_GE (phrases.size(), 2u);

    std::vector<RegionResult::Phrase> byLength (phrases.begin(), phrases.end());
    std::sort (byLength.begin(), byLength.end(), [] (const auto& a, const auto& b)
               { return a.sourceEnd - a.sourceStart > b.sourceEnd - b.sourceStart; });
    const auto whole = byLength[0]; // keeps its edges free
    const auto split = byLength[1]; // gets a cut in its middle

    corvane::ManualShifts manual;
    manual.cuts = { 0.5 * (split.sourceStart + split.sourceEnd) };
    const auto cutOnly = rerender (1.0, 0.0, manual);

    const auto pieceAt = [] (const RegionResult& r, double sourceStart)
    {
        return std::find_if (r.phrases.begin(), r.phrases.end(), [sourceStart] (const auto& p)
                             { return std::abs (p.sourceStart - sourceStart) < 1e-9; });
    };

    const auto freeBefore = pieceAt (*cutOnly, whole.sourceStart);
    const auto leftBefore = pieceAt (*cutOnly, split.sourceStart);
    const auto rightBefore = std::find_if (cutOnly->phrases.begin(), cutOnly->phrases.end(), [] (const auto& p) { return p.startsAtCut; });
    ASSERT_NE (freeBefore, cutOnly->phrases.end());
    ASSERT_NE (leftBefore, cutOnly->phrases.end());
    ASSERT_NE (rightBefore, cutOnly->phrases.end());
    ASSERT_FALSE (freeBefore->startsAtCut || freeBefore->endsAtCut);
    ASSERT_TRUE (leftBefore->endsAtCut);

    manual.edits = { { whole.sourceStart, corvane::PhraseEdit { 0.0, asked, -asked } },
                     { split.sourceStart, corvane::PhraseEdit { 0.0, 0.0, -asked } },
                     { rightBefore->sourceStart, corvane::PhraseEdit { 0.0, asked, 0.0 } } };
    std::sort (manual.edits.begin(), manual.edits.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    const auto edited = rerender (1.0, 0.0, manual);

    const auto free = pieceAt (*edited, whole.sourceStart);
    const auto left = pieceAt (*edited, split.sourceStart);
    const auto right = pieceAt (*edited, rightBefore->sourceStart);
    ASSERT_NE (free, edited->phrases.end());
    ASSERT_NE (left, edited->phrases.end());
    ASSERT_NE (right, edited->phrases.end());

    // Free edges: the applied move, short of the request, and exactly how far the edge went.
    EXPECT_LT (free->head, asked);
    EXPECT_GT (free->tail, -asked);
    EXPECT_NEAR (free->head, free->outStart - freeBefore->outStart - free->offset, 1e-9);
    EXPECT_NEAR (free->tail, free->outEnd - freeBefore->outEnd - free->offset, 1e-9);

    // Edges at the cut: the request, although the edges moved less.
    EXPECT_DOUBLE_EQ (left->tail, -asked);
    EXPECT_DOUBLE_EQ (right->head, asked);
    EXPECT_GT (left->outEnd - leftBefore->outEnd - left->offset, -asked);
    EXPECT_LT (right->outStart - rightBefore->outStart - right->offset, asked);
}
