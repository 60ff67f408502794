#include "talign.h"

#include "EngineSettings.h"
#include "demo_takes.h"
#include "dsp/Stretcher.h"
#include "measure.h"
#include "warped_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

namespace
{

using talign::Channels;

constexpr double rate = 44100.0;
constexpr int hop = 110;
constexpr double frameSec = hop / rate;

// A position curve of frames frames: frame j plays sourceFrame (j).
template <typename Function>
std::vector<double> curveOf (int frames, Function sourceFrame)
{
    std::vector<double> curve ((size_t) frames);

    for (int j = 0; j < frames; ++j)
        curve[(size_t) j] = sourceFrame (j);

    return curve;
}

std::vector<double> identityCurve (int frames, double offsetFrames = 0.0)
{
    return curveOf (frames, [offsetFrames] (int j) { return j + offsetFrames; });
}

int framesFor (size_t samples) { return (int) (samples / hop) + 1; }

// A sung take of a few phrases at the given length, mono.
std::vector<float> voice (double seconds, uint32_t seed = 3)
{
    return warpedvoice::render (warpedvoice::makeScore (seconds, seed), {}, seconds, rate, seed);
}

void expectFractions (const std::vector<double>& reported, const std::vector<double>& expected)
{
    ASSERT_EQ (reported.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ (reported[i], expected[i]) << i;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    float largest = 0.0f;

    for (size_t t = from; t < to; ++t)
        largest = std::max (largest, std::abs (a[t] - b[t]));

    return largest;
}

class RenderWarped : public ::testing::Test
{
protected:
    Channels render (const Channels& input, const std::vector<double>& positions, int64_t numSamples,
                     talign::RenderStats* stats = nullptr, const talign::ProgressCallback& progress = {})
    {
        return talign::renderWarped (input, rate, positions, hop, numSamples, params, progress, stats);
    }

    talign::StretchParams params = corvane::stretchParams();
};

//==============================================================================

TEST_F (RenderWarped, AnIdentityCurveReproducesTheInputWithoutSeamsOrFades)
{
    const auto left = voice (4.0);
    std::vector<float> right (left.size());

    for (size_t t = 0; t < left.size(); ++t)
        right[t] = 0.5f * left[t] - 0.25f * left[(t + 300) % left.size()];

    // The curve reaches past the last grain's centre, so that every grain lies inside it.
    const Channels input { left, right };
    talign::RenderStats stats;
    stats.seamCount = 99;
    const auto output = render (input, identityCurve (framesFor (left.size()) + 8), (int64_t) left.size(), &stats);

    ASSERT_EQ (output.size(), 2u);

    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (output[c].size(), left.size());
        EXPECT_LT (largestDifference (output[c], input[c], 0, left.size()), 2e-7f) << c;
    }

    EXPECT_EQ (stats.seamCount, 0);
    EXPECT_EQ (stats.entrySeamCount, 0);
    EXPECT_EQ (stats.minEntrySimilarity, 1.0);
    EXPECT_EQ (stats.meanSeamSimilarity, 1.0);
}

// A guide and a double that sings the same score with its own timing: drifting early and late,
// or moved phrase by phrase as whole blocks (rate 1 inside the phrases).
class SungDouble : public RenderWarped
{
protected:
    static constexpr double seconds = 7.0;

    static std::vector<std::pair<double, double>> knots (int which) // double seconds -> guide seconds
    {
        if (which == 0)
            return { { 0.0, 0.0 }, { 1.1, 1.0 }, { 2.0, 2.05 }, { 3.2, 3.0 }, { 4.3, 4.2 }, { 5.1, 5.15 }, { 6.4, 6.3 } };

        return { { 0.0, 0.0 }, { 1.0, 1.06 }, { 2.9, 2.96 }, { 3.5, 3.45 }, { 5.0, 4.95 }, { 5.6, 5.69 } };
    }

    void sing (int which)
    {
        dubMap = { knots (which) };
        const auto score = warpedvoice::makeScore (seconds, 11);
        guide = warpedvoice::render (score, {}, seconds, rate, 1);
        dub = warpedvoice::render (score, dubMap, seconds + 0.3, rate, 2);

        // Output frame j, at guide time j d, plays the double where it sings that instant.
        positions = curveOf (framesFor (guide.size()), [this] (int j) { return dubMap.takeAt (j * frameSec) / frameSec; });

        // Where the double's own onsets belong on the guide's time line: the rendering's truth,
        // free of the small differences between the two takes' attacks.
        for (const double t : testsupport::detectOnsetsSec (dub.data(), dub.size(), rate))
            if (dubMap.scoreAt (t) < seconds - 0.1)
                truth.push_back (dubMap.scoreAt (t));
    }

    bool atRateOne (double guideSec) const { return std::abs (dubMap.takeAt (guideSec + 0.03) - dubMap.takeAt (guideSec - 0.03) - 0.06) < 1e-9; }

    std::vector<double> onsetErrorsMs (const std::vector<float>& output, const std::vector<double>& expected) const
    {
        const auto errors = testsupport::onsetErrorsSec (testsupport::detectOnsetsSec (output.data(), output.size(), rate), expected, 0.05);
        std::vector<double> ms;

        for (const double e : errors)
            ms.push_back (e * 1000.0);

        return ms;
    }

    static double median (std::vector<double> values)
    {
        for (auto& v : values)
            v = std::abs (v);

        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    warpedvoice::TimeMap dubMap;
    std::vector<float> guide, dub;
    std::vector<double> positions, truth;
};

class SungDoubles : public SungDouble, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override { sing (GetParam()); }
};

TEST_P (SungDoubles, RenderedThroughTheInverseWarpHasItsOnsetsAtTheGuides)
{
    ASSERT_GE (truth.size(), 8u);
    const auto output = render ({ dub }, positions, (int64_t) guide.size());
    ASSERT_EQ (output[0].size(), guide.size());

    // Inside rate-1 passages the double is copied, displaced by at most the 2.5 ms entry search;
    // in stretched ones a grain may move by up to the 8 ms similarity search.
    const auto errors = onsetErrorsMs (output[0], truth);

    for (size_t i = 0; i < truth.size(); ++i)
    {
        SCOPED_TRACE (truth[i]);
        ASSERT_FALSE (std::isnan (errors[i])) << "an onset is missing from the rendering";
        EXPECT_LE (std::abs (errors[i]), atRateOne (truth[i]) ? 3.0 : 9.0);
    }

    EXPECT_LE (median (errors), 3.5);

    // Against the guide's own onsets, which differ from the double's by their attacks.
    const auto againstGuide = onsetErrorsMs (output[0], testsupport::detectOnsetsSec (guide.data(), guide.size(), rate));
    EXPECT_LE (median (againstGuide), 3.0);
}

INSTANTIATE_TEST_SUITE_P (Timings, SungDoubles, ::testing::Values (0, 1),
                          [] (const auto& info) { return info.param == 0 ? std::string ("Drifting") : std::string ("PhraseBlocks"); });

TEST_F (SungDouble, RenderedByTheLibraryFollowsTheCurveToo)
{
    sing (0);
    params.engine = 1;
    const auto output = render ({ dub }, positions, (int64_t) guide.size());
    ASSERT_EQ (output[0].size(), guide.size());

    // A coarse check: its latency is compensated (a miss would show as tens of milliseconds).
    auto errors = onsetErrorsMs (output[0], truth);
    std::erase_if (errors, [] (double e) { return std::isnan (e); });
    EXPECT_GE (errors.size() * 10, truth.size() * 8);
    EXPECT_LE (median (errors), 8.0);
}

TEST_F (RenderWarped, FadesInWhereTheDoubleStartsLaterThanTheOutput)
{
    // Output frame j plays double frame j - 100: the double begins at output sample 11000.
    const auto input = voice (3.0);
    const auto output = render ({ input }, identityCurve (framesFor (input.size()), -100.0), (int64_t) input.size());
    const size_t begin = 100 * hop;
    const size_t fade = 441;

    for (size_t t = 0; t < begin; ++t)
        ASSERT_EQ (output[0][t], 0.0f) << t;

    for (size_t k = 0; k < fade; ++k)
        ASSERT_NEAR (output[0][begin + k], input[k] * (float) k / (float) fade, 1e-6f) << k;

    for (size_t t = begin + fade; t < input.size(); ++t)
        ASSERT_NEAR (output[0][t], input[t - begin], 2e-7f) << t;
}

TEST_F (RenderWarped, FadesOutWhereTheDoubleEndsBeforeTheOutput)
{
    // Output frame j plays double frame j + 100: the double ends 11000 samples before the output.
    const auto input = voice (3.0);
    const auto output = render ({ input }, identityCurve (framesFor (input.size()), 100.0), (int64_t) input.size());
    const size_t end = input.size() - 100 * hop; // the first output sample past the double
    const size_t fade = 441;

    for (size_t k = 0; k < fade; ++k)
        ASSERT_NEAR (output[0][end - 1 - k], input[end - 1 - k + 100 * hop] * (float) k / (float) fade, 1e-6f) << k;

    for (size_t t = end; t < input.size(); ++t)
        ASSERT_EQ (output[0][t], 0.0f) << t;

    for (size_t t = 0; t + fade < end; ++t)
        ASSERT_NEAR (output[0][t], input[t + 100 * hop], 2e-7f) << t;
}

TEST_F (RenderWarped, APassageAtRateOneAfterAStretchedOneIsAStraightCopyAtOneOffset)
{
    // 1.5 s at rate 1.23, then rate 1 with a fractional offset.
    const auto input = voice (5.0);
    const int bend = (int) (1.5 / frameSec);
    const auto positions = curveOf (framesFor (input.size()) - 200, [bend] (int j) { return j <= bend ? 1.23 * j : 1.23 * bend + (j - bend); });
    talign::RenderStats stats;
    const auto output = render ({ input }, positions, (int64_t) ((positions.size() - 1) * hop), &stats);

    EXPECT_GT (stats.seamCount, 0);
    EXPECT_GT (stats.meanSeamSimilarity, 0.8);
    EXPECT_LE (stats.entrySeamCount, 1);

    // From the centre of the entry grain (the first whose centre lies in the rate-1 passage) on,
    // the output is the double displaced by one whole number of samples: the entry search moved
    // the entry grain by up to 110 samples from the ideal, and every later grain keeps that move.
    const size_t N = 551;
    const size_t from = (bend * hop + N - 1) / N * N;
    const size_t to = output[0].size() - 2 * N;
    const auto ideal = (long) std::llround (1.23 * bend * hop) - (long) (bend * hop);
    long bestShift = 0;
    float bestError = 1.0f;

    for (long shift = ideal - 120; shift <= ideal + 120; ++shift)
    {
        float error = 0.0f;

        for (size_t t = from; t < to && error < bestError; ++t)
            error = std::max (error, std::abs (output[0][t] - input[(size_t) ((long) t + shift)]));

        if (error < bestError)
        {
            bestError = error;
            bestShift = shift;
        }
    }

    EXPECT_LT (bestError, 2e-7f);
    EXPECT_LE (std::abs (bestShift - ideal), 110);
    EXPECT_NE (bestShift, ideal) << "the entry search moved nothing: the material does not test the move's carry";
}

TEST_F (RenderWarped, ChannelsThatCancelPlaceEveryGrainAtItsIdealStart)
{
    // With a silent reference nothing can be searched: each grain starts where the curve says.
    const auto left = voice (2.0);
    std::vector<float> right (left.size());
    std::transform (left.begin(), left.end(), right.begin(), [] (float x) { return -x; });
    const auto positions = curveOf (framesFor (left.size()), [] (int j) { return 0.85 * j; });
    const auto numSamples = (int64_t) left.size();
    talign::RenderStats stats;
    const auto output = render ({ left, right }, positions, numSamples, &stats);

    const int N = 551;
    std::vector<float> expected (left.size(), 0.0f);

    for (int64_t i = 0; i < numSamples / N + 2; ++i)
    {
        const int64_t start = std::llround (talign::positionAt (positions, (double) (i * N) / hop) * hop) - N;

        for (int64_t k = 0; k < 2 * N; ++k)
        {
            const int64_t t = i * N - N + k, s = start + k;

            if (t >= 0 && t < numSamples && s >= 0 && s < (int64_t) left.size())
            {
                const double phase = std::numbers::pi * ((double) k + 0.5) / (2.0 * N);
                expected[(size_t) t] += (float) (std::sin (phase) * std::sin (phase)) * left[(size_t) s];
            }
        }
    }

    EXPECT_LT (largestDifference (output[0], expected, 0, expected.size()), 1e-6f);
    EXPECT_EQ (stats.meanSeamSimilarity, 1.0);
    EXPECT_EQ (stats.minEntrySimilarity, 1.0);
}

// The own stretcher's grain placement written out plainly for one channel: every sum taken in
// full for each candidate, nothing carried from one search to the next.
std::vector<float> plainOverlapAdd (const std::vector<float>& x, const std::vector<double>& positions,
                                    int64_t numSamples, const talign::StretchParams& p)
{
    const auto n = (int64_t) x.size();
    const int64_t N = std::max (16L, std::lround (p.hopSec * rate)), R = std::max (1L, std::lround (p.searchSec * rate));
    const int64_t E = std::lround (p.entrySearchSec * rate);
    const auto P = (int64_t) positions.size();
    auto m = [&] (int64_t i) { return i >= 0 && i < n ? (double) x[(size_t) i] : 0.0; };

    double powerSum = 0.0;
    int64_t powerCount = 0;
    for (const float v : x)
        if (std::abs (v) > 1.0e-4f)
        {
            powerSum += (double) v * v;
            ++powerCount;
        }
    const double energyFloor = 0.03 * (powerCount > 0 ? powerSum / (double) powerCount : 0.0);

    std::vector<float> window ((size_t) (2 * N)), out ((size_t) numSamples, 0.0f);
    for (int64_t k = 0; k < 2 * N; ++k)
        window[(size_t) k] = (float) std::pow (std::sin (std::numbers::pi * ((double) k + 0.5) / (2.0 * (double) N)), 2.0);

    int64_t W = 0, offset = 0;
    bool inRateOne = false;

    for (int64_t i = 0; i < numSamples / N + 2; ++i)
    {
        const int64_t Z = std::llround (talign::positionAt (positions, (double) (i * N) / hop) * hop) - N;
        W += N;
        double e = 0.0;
        for (int64_t k = 0; i > 0 && k < N; ++k)
            e += m (W + k) * m (W + k);

        auto score = [&] (int64_t c, double penalty, double divisor)
        {
            double dot = 0.0, ec = 0.0;
            for (int64_t k = 0; k < N; ++k)
            {
                dot += m (W + k) * m (c + k);
                ec += m (c + k) * m (c + k);
            }
            return dot / std::sqrt (ec * e + 1e-20) - penalty * (double) std::abs (c - Z) / divisor;
        };

        auto stretched = [&]
        {
            if (e <= 1e-10 * (double) N)
                return Z;
            double best = -1e9;
            int64_t coarse = Z;
            for (int64_t c = Z - R; c - Z <= R; c += 2)
                if (const double v = score (c, p.lagPenalty, (double) R); v > best)
                {
                    best = v;
                    coarse = c;
                }
            int64_t start = coarse;
            for (int64_t c = coarse - 2; c <= coarse + 2; ++c)
                if (const double v = score (c, p.lagPenalty, (double) R); v > best)
                {
                    best = v;
                    start = c;
                }
            return start;
        };

        auto entry = [&]
        {
            offset = 0;
            if (! (e / (double) N > energyFloor) || Z == W)
                return Z;
            double best = -1e9;
            int64_t start = Z;
            for (int64_t c = Z - E; c <= Z + E; ++c)
                if (const double v = score (c, 0.1, (double) std::max<int64_t> (1, E)); v > best)
                {
                    best = v;
                    start = c;
                }
            offset = start - Z;
            return start;
        };

        const int64_t j = i * N / hop;
        int64_t start = Z;

        if (j + 1 >= P)
        {
            offset = 0;
            inRateOne = false;
            start = i == 0 ? Z : stretched();
        }
        else
        {
            const bool rateOne = std::abs (positions[(size_t) j + 1] - positions[(size_t) j] - 1.0) <= 1e-9;
            if (! rateOne)
                offset = 0;
            if (rateOne && i > 0 && inRateOne)
                start = Z + offset;
            else if (rateOne && i > 0)
            {
                start = entry();
                inRateOne = true;
            }
            else
            {
                inRateOne = rateOne;
                start = i == 0 ? Z : stretched();
            }
        }

        for (int64_t k = 0; k < 2 * N; ++k)
            if (const int64_t t = i * N - N + k; t >= 0 && t < numSamples)
                out[(size_t) t] += window[(size_t) k] * (float) m (start + k);

        W = start;
    }

    return out;
}

TEST_F (RenderWarped, PlacesEveryGrainWhereThePlainSearchesDo)
{
    // Passages of 40 frames at rates 1.25, 1, 0.8 and 1 in turn, none of them at a whole-sample
    // offset: each stretched grain is found by the coarse pass and its refinement, each rate-1
    // passage entered by the penalised entry search and copied on at that move. On a sung take
    // the similarity decides; on a low hum (the rumble under a close microphone) it barely
    // changes across a search, and the penalties decide.
    std::vector<float> hum ((size_t) (3.0 * rate));
    for (size_t t = 0; t < hum.size(); ++t)
    {
        const double sec = (double) t / rate;
        hum[t] = (float) ((0.2 + 0.1 * std::sin (2.0 * std::numbers::pi * 0.7 * sec)) * std::sin (2.0 * std::numbers::pi * 41.0 * sec)
                          + 0.05 * std::sin (2.0 * std::numbers::pi * 67.0 * sec + 1.0));
    }

    for (const auto& [what, input] : { std::pair { "sung take", voice (3.0, 7) }, std::pair { "low hum", hum } })
    {
        SCOPED_TRACE (what);
        std::vector<double> positions ((size_t) framesFor (input.size()) - 150, 0.0);
        const double rates[] { 1.25, 1.0, 0.8, 1.0 };
        for (size_t j = 1; j < positions.size(); ++j)
            positions[j] = positions[j - 1] + rates[(j - 1) / 40 % 4] + (j == 1 ? 0.37 : 0.0);

        const auto numSamples = (int64_t) ((positions.size() + 20) * hop);
        talign::RenderStats stats;
        const auto output = render ({ input }, positions, numSamples, &stats)[0];
        const auto expected = plainOverlapAdd (input, positions, numSamples, params);

        EXPECT_GT (stats.seamCount, 20);
        EXPECT_GT (stats.entrySeamCount, 5);
        EXPECT_LT (largestDifference (output, expected, 0, (size_t) numSamples), 1e-6f);
    }
}

TEST_F (RenderWarped, EveryEngineButOneIsTheOverlapAddStretcher)
{
    const auto input = voice (2.0);
    const auto positions = curveOf (framesFor (input.size()), [] (int j) { return 1.15 * j; });
    params.engine = 0;
    const auto own = render ({ input }, positions, (int64_t) input.size());

    for (const int engine : { 2, -1 })
    {
        params.engine = engine;
        EXPECT_EQ (render ({ input }, positions, (int64_t) input.size()), own) << engine;
    }
}

TEST_F (RenderWarped, ReportsProgressAsAFractionOfTheGrains)
{
    // Grains of 22 samples, 20047 of them: reports at grains 0, 4096, .. 16384, then 1.
    params.hopSec = 0.0005;
    const std::vector<float> input (441000, 0.0f);
    std::vector<double> fractions;
    const auto output = render ({ input }, identityCurve (framesFor (input.size())), (int64_t) input.size(), nullptr,
                                [&] (double fraction, const char* stage)
                                {
                                    EXPECT_STREQ (stage, "stretch");
                                    fractions.push_back (fraction);
                                });

    const double grains = 441000 / 22 + 2;
    expectFractions (fractions, { 0.0, 4096 / grains, 8192 / grains, 12288 / grains, 16384 / grains, 1.0 });
}

TEST_F (RenderWarped, PrintsEveryPoorEntrySeamWhenAskedTo)
{
    // Noise has no continuation to find: every entry into a rate-1 passage is a poor seam.
    warpedvoice::Random random (9);
    std::vector<float> noise (88200);

    for (auto& x : noise)
        x = (float) random.between (-0.3, 0.3);

    // Passages of 60 frames, alternately at rate 1.3 and at rate 1.
    std::vector<double> positions (600, 0.0);

    for (size_t j = 1; j < positions.size(); ++j)
        positions[j] = positions[j - 1] + ((j - 1) / 60 % 2 == 0 ? 1.3 : 1.0);

    const auto numSamples = (int64_t) ((positions.size() - 1) * hop);
    const char* const set = std::getenv ("TALIGN_DEBUG");
    const std::optional<std::string> before = set != nullptr ? std::optional<std::string> (set) : std::nullopt;

    ::unsetenv ("TALIGN_DEBUG");
    ::testing::internal::CaptureStdout();
    const auto quiet = render ({ noise }, positions, numSamples);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");

    ::setenv ("TALIGN_DEBUG", "", 1);
    talign::RenderStats stats;
    ::testing::internal::CaptureStdout();
    const auto printed = render ({ noise }, positions, numSamples, &stats);
    const auto text = ::testing::internal::GetCapturedStdout();

    if (before)
        ::setenv ("TALIGN_DEBUG", before->c_str(), 1);
    else
        ::unsetenv ("TALIGN_DEBUG");

    EXPECT_EQ (printed, quiet);
    EXPECT_LT (stats.minEntrySimilarity, 0.5);

    // Every line reads back into three numbers that print as the same line.
    const char* format = "    入口のつなぎ目 %.3fs：似ている度合い %.2f、大きさ %.1fdB（平均比）";
    const char* pattern = "    入口のつなぎ目 %lfs：似ている度合い %lf、大きさ %lfdB（平均比）";
    std::istringstream lines (text);
    size_t count = 0;

    for (std::string line; std::getline (lines, line); ++count)
    {
        double timeSec = 0, similarity = 0, levelDb = 0;
        ASSERT_EQ (std::sscanf (line.c_str(), pattern, &timeSec, &similarity, &levelDb), 3) << line;
        char reprinted[256];
        std::snprintf (reprinted, sizeof (reprinted), format, timeSec, similarity, levelDb);
        EXPECT_EQ (line, reprinted);
        EXPECT_LT (similarity, 0.5);
        const double grain = timeSec * rate / 551.0; // printed to the millisecond
        EXPECT_NEAR (grain, std::round (grain), 0.05);
    }

    EXPECT_GT (count, 0u);
    EXPECT_EQ (text.back(), '\n');
}

//==============================================================================

// The whole path on the generated demo takes: analysis, warp map, phrase edits, rendering.
class AlignedDemoTakes : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        takes = demotakes::makeDemoTakes ({});
        analysis = talign::analyze (takes.guide.data(), (long) takes.guide.size(), takes.dub.data(), (long) takes.dub.size(),
                                    takes.sampleRate, corvane::alignParams(), {});
        warp = talign::warpPositions (analysis, 1.0, corvane::alignParams());
    }

    static void TearDownTestSuite()
    {
        takes = {};
        analysis = {};
        warp.clear();
    }

    static double gapFrames() { return 0.02 / (analysis.hop / analysis.sampleRate); }

    std::vector<float> renderDouble (const std::vector<double>& positions) const
    {
        return talign::renderWarped ({ takes.dub }, analysis.sampleRate, positions, analysis.hop, (int64_t) takes.dub.size(),
                                     corvane::stretchParams(), {}, nullptr)[0];
    }

    static demotakes::DemoTakes takes;
    static talign::Analysis analysis;
    static std::vector<double> warp;
};

demotakes::DemoTakes AlignedDemoTakes::takes;
talign::Analysis AlignedDemoTakes::analysis;
std::vector<double> AlignedDemoTakes::warp;

TEST_F (AlignedDemoTakes, TheRenderedDoubleSingsOnTheGuidesOnsets)
{
    ASSERT_TRUE (analysis.ok) << analysis.error;
    const auto output = renderDouble (talign::applyPhraseShifts (warp, analysis, {}, gapFrames(), nullptr, {}));
    const auto guideOnsets = testsupport::detectOnsetsSec (takes.guide.data(), takes.guide.size(), takes.sampleRate);
    const auto errors = testsupport::onsetErrorsSec (testsupport::detectOnsetsSec (output.data(), output.size(), takes.sampleRate),
                                                     guideOnsets, 0.05);
    std::vector<double> ms;

    for (const double e : errors)
    {
        ASSERT_FALSE (std::isnan (e)) << "an onset of the guide is missing from the rendering";
        ms.push_back (std::abs (e) * 1000.0);
    }

    // The unaligned double is off by up to 80 ms per note; a few notes may stay off where the
    // warp map had to limit the rate between two close landmarks.
    std::sort (ms.begin(), ms.end());
    EXPECT_LE (ms[ms.size() / 2], 2.0);
    EXPECT_LE (ms[ms.size() * 9 / 10], 5.0);
}

TEST_F (AlignedDemoTakes, APhraseEditOfTwentyMillisecondsMovesOnlyThatPhrase)
{
    std::vector<talign::PhraseSpan> spans;
    const auto unedited = talign::applyPhraseShifts (warp, analysis, {}, gapFrames(), &spans, {});
    ASSERT_GE (spans.size(), 5u);
    const auto& edited = spans[spans.size() / 2];
    const double move = 0.02 / (analysis.hop / analysis.sampleRate);
    const auto before = renderDouble (unedited);
    const auto after = renderDouble (talign::applyPhraseShifts (warp, analysis, { { (double) edited.start, move, 0.0, 0.0 } },
                                                                gapFrames(), nullptr, {}));

    // The lag, within +-25 ms, at which the edited rendering best matches the unedited one over
    // the output frames [from, to) (at most 0.3 s of them).
    auto lagOf = [&] (double fromFrame, double toFrame)
    {
        const auto from = (long) (fromFrame * analysis.hop);
        const auto to = std::min ((long) (toFrame * analysis.hop), from + (long) (0.3 * analysis.sampleRate));

        auto score = [&] (long lag)
        {
            double dot = 0, energy = 0;

            for (long t = from; t < to; ++t)
            {
                const float x = t + lag >= 0 && t + lag < (long) after.size() ? after[(size_t) (t + lag)] : 0.0f;
                dot += (double) before[(size_t) t] * x;
                energy += (double) x * x;
            }

            return dot / std::sqrt (energy + 1e-20);
        };

        auto bestIn = [&] (long first, long last, long step)
        {
            long best = first;
            double bestScore = score (first);

            for (long lag = first + step; lag <= last; lag += step)
            {
                const double s = score (lag);

                if (s > bestScore)
                {
                    bestScore = s;
                    best = lag;
                }
            }

            return best;
        };

        const long coarse = bestIn (-1102, 1102, 2);
        return (double) bestIn (coarse - 1, coarse + 1, 1) * 1000.0 / analysis.sampleRate;
    };

    // Moved by 20 ms give or take the entry search; the phrases before and after stay in place.
    // (Measured inside each phrase: a grain's start depends on the one before it, so the
    // rendering of the pause after the edit may take a few grains to fall back into step.)
    EXPECT_NEAR (lagOf (edited.outStart + 10, edited.outEnd - 10), 20.0, 3.0);

    for (const auto& other : { spans[spans.size() / 2 - 2], spans[spans.size() / 2 + 2] })
        EXPECT_NEAR (lagOf (other.outStart + 10, other.outEnd - 10), 0.0, 0.1);
}

//==============================================================================

class RenderWarpedEdges : public RenderWarped, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override { params.engine = GetParam(); }
};

TEST_P (RenderWarpedEdges, EmptyInputsGiveSilence)
{
    const std::vector<float> input (4410, 0.5f);
    const auto curve = identityCurve (41);

    EXPECT_TRUE (render ({}, curve, 4410).empty());
    EXPECT_EQ (render ({ input, input }, curve, 0), Channels (2));
    EXPECT_EQ (render ({ input }, {}, 100), Channels { std::vector<float> (100, 0.0f) });
    EXPECT_EQ (render ({ {}, input }, curve, 100), Channels (2, std::vector<float> (100, 0.0f)));
}

TEST_P (RenderWarpedEdges, ReadsNoChannelPastItsEnd)
{
    // The second channel is half as long as the first, the third longer (and loud beyond the
    // first's end): each plays what it has up to the first channel's length, and silence after.
    const auto full = voice (1.2);
    const std::vector<float> half (full.begin(), full.begin() + (long) full.size() / 2);
    auto longer = full;
    longer.resize (full.size() + 20000, 0.9f);
    const auto curve = curveOf (framesFor (full.size()), [] (int j) { return 1.25 * j; });
    const auto output = render ({ full, half, longer }, curve, (int64_t) full.size());

    ASSERT_EQ (output.size(), 3u);
    const size_t margin = 8192;

    for (const auto& [channel, played] : { std::pair { 1, half.size() }, std::pair { 2, full.size() } })
    {
        SCOPED_TRACE (channel);
        const auto& out = output[(size_t) channel];
        const size_t past = (size_t) ((double) played / 1.25) + margin;
        ASSERT_EQ (out.size(), full.size());
        EXPECT_LT (testsupport::rmsDb (out.data() + past, out.size() - past), -90.0);

        if (GetParam() == 0)
        {
            EXPECT_TRUE (std::all_of (out.begin() + (long) past, out.end(), [] (float x) { return x == 0.0f; }));
        }
    }
}

TEST_P (RenderWarpedEdges, StretchesToTheRequestedLengthAndKeepsThePitch)
{
    // A held note at 196 Hz played 25 % slower.
    const std::vector<warpedvoice::Note> note { { 0.1, 1.9, 196.0, -12.0, 0 } };
    const auto input = warpedvoice::render (note, {}, 2.0, rate, 4);
    const auto curve = curveOf (framesFor (input.size()), [] (int j) { return 0.8 * j; });
    const int64_t numSamples = (int64_t) (2.3 * rate);
    const auto output = render ({ input }, curve, numSamples);

    ASSERT_EQ (output[0].size(), (size_t) numSamples);
    const double hz = testsupport::pitchInSec (output[0], rate, 0.7, 2.2);
    EXPECT_NEAR (testsupport::centsBetween (hz, 196.0), 0.0, 10.0) << hz;
}

// A double that sings one loud note from its first sample to its last: whatever a rendering
// puts beyond its edges can only come from grains or windows that straddle them.
std::vector<float> noteToTheEdges (double seconds)
{
    const std::vector<warpedvoice::Note> note { { -1.0, seconds + 1.0, 220.0, -10.0, 1 } };
    return warpedvoice::render (note, {}, seconds, rate, 5);
}

TEST_P (RenderWarpedEdges, NothingSoundsBeyondTheDoublesEdges)
{
    // The double enters 60 frames into the output and runs out before its end, at rates that
    // stretch, copy and squeeze it: the output outside the fades is exactly silent, and the
    // double sounds right up to them.
    const auto input = noteToTheEdges (1.0);
    const auto n = (double) input.size();

    for (const double sourceRate : { 0.7, 1.0, 1.3 })
    {
        SCOPED_TRACE (sourceRate);
        const double enter = 60.0 * hop;
        const auto numSamples = (int64_t) (enter + n / sourceRate + 0.2 * rate);
        const auto curve = curveOf ((int) (numSamples / hop) + 2, [sourceRate] (int j) { return sourceRate * (j - 60.0); });
        const auto output = render ({ input }, curve, numSamples)[0];

        size_t sounding = 0;
        for (int64_t t = 0; t < numSamples; ++t)
        {
            const double source = talign::positionAt (curve, (double) t / hop) * hop;
            if ((source < 0.0 || source >= n) && output[(size_t) t] != 0.0f)
                ++sounding;
        }
        EXPECT_EQ (sounding, 0u);

        const auto fadeIn = (size_t) enter + 441, fadeOut = (size_t) std::ceil (enter + n / sourceRate) - 441;
        const auto span = (size_t) (0.02 * rate);
        EXPECT_GT (testsupport::rmsDb (output.data() + fadeIn, span), -25.0);
        EXPECT_GT (testsupport::rmsDb (output.data() + fadeOut - span, span), -25.0);
    }
}

TEST_P (RenderWarpedEdges, AHoldKeepsSounding)
{
    // The curve stands still for 0.2 s in the middle of a held note: the note goes on sounding
    // through the hold, at about its level, and plays on after it.
    const auto input = noteToTheEdges (1.5);
    const int holdFrom = 300, holdFrames = (int) (0.2 / frameSec);
    const auto curve = curveOf (framesFor (input.size()) + holdFrames,
                                [=] (int j) { return j < holdFrom ? j : std::max (holdFrom, j - holdFrames); });
    const auto output = render ({ input }, curve, (int64_t) input.size())[0];

    // Every 10 ms from shortly before the hold to shortly after it, against the note before it.
    const auto block = (size_t) (0.01 * rate);
    const auto holdStart = (size_t) (holdFrom * hop), holdEnd = holdStart + (size_t) (holdFrames * hop);
    const double levelBefore = testsupport::rmsDb (output.data() + holdStart - 25 * block, 15 * block);
    double quietest = 0.0;
    for (size_t t = holdStart - 10 * block; t + block <= holdEnd + 5 * block; t += block)
        quietest = std::min (quietest, testsupport::rmsDb (output.data() + t, block) - levelBefore);
    EXPECT_GT (quietest, -6.0);
}

TEST_P (RenderWarpedEdges, PositionsFarOutsideTheDoubleGiveSilence)
{
    // Curves that start a million or a billion frames away (or beyond what a sample index can
    // hold) play nothing and end at once; one that comes forward into the double from far before
    // it plays it.
    const auto input = voice (1.0);
    const auto frames = framesFor (input.size());

    for (const double first : { 1.0e6, -1.0e6, 1.0e9, -1.0e9, 1.0e17, -1.0e17, 1.0e300, -1.0e300 })
    {
        SCOPED_TRACE (first);
        const auto output = render ({ input, input }, identityCurve (frames, first), (int64_t) input.size());
        ASSERT_EQ (output.size(), 2u);
        for (const auto& channel : output)
        {
            ASSERT_EQ (channel.size(), input.size());
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return x == 0.0f; }));
        }

        if (first > 0.0)
            continue;

        auto back = identityCurve (frames);
        for (int j = 0; j < 40; ++j)
            back[(size_t) j] = first + j;
        const auto returned = render ({ input }, back, (int64_t) input.size())[0];
        const auto from = (size_t) (0.3 * rate);
        EXPECT_NEAR (testsupport::rmsDb (returned.data() + from, returned.size() - from),
                     testsupport::rmsDb (input.data() + from, input.size() - from), 1.5);
    }
}

TEST_P (RenderWarpedEdges, BadParametersAreMended)
{
    // Each row breaks one input; it renders as the row says, silence or the mended value.
    const auto input = voice (0.5);
    const auto numSamples = (int64_t) input.size();
    const auto curve = curveOf (framesFor (input.size()), [] (int j) { return 0.9 * j; });
    const auto reference = render ({ input }, curve, numSamples);
    const Channels silence { std::vector<float> ((size_t) numSamples, 0.0f) };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    struct Row
    {
        const char* what;
        std::function<Channels()> rendering;
        const Channels& expected;
    };

    auto withCurveValue = [&] (double value)
    {
        auto broken = curve;
        broken[broken.size() / 2] = value;
        return broken;
    };

    auto withChunk = [&] (int chunkSamples)
    {
        auto changed = params;
        changed.chunkSamples = chunkSamples;
        return talign::renderWarped ({ input }, rate, curve, hop, numSamples, changed, {}, nullptr);
    };

    const auto chunkOfOne = withChunk (1);
    const Row rows[] {
        { "hop 0", [&] { return talign::renderWarped ({ input }, rate, curve, 0, numSamples, params, {}, nullptr); }, silence },
        { "hop -110", [&] { return talign::renderWarped ({ input }, rate, curve, -110, numSamples, params, {}, nullptr); }, silence },
        { "rate 0", [&] { return talign::renderWarped ({ input }, 0.0, curve, hop, numSamples, params, {}, nullptr); }, silence },
        { "rate -44100", [&] { return talign::renderWarped ({ input }, -rate, curve, hop, numSamples, params, {}, nullptr); }, silence },
        { "rate NaN", [&] { return talign::renderWarped ({ input }, nan, curve, hop, numSamples, params, {}, nullptr); }, silence },
        { "NaN position", [&] { return render ({ input }, withCurveValue (nan), numSamples); }, silence },
        { "infinite position", [&] { return render ({ input }, withCurveValue (inf), numSamples); }, silence },
        { "chunk 0", [&] { return withChunk (0); }, GetParam() == 1 ? chunkOfOne : reference },
        { "chunk -64", [&] { return withChunk (-64); }, GetParam() == 1 ? chunkOfOne : reference },
    };

    ASSERT_NE (reference, silence);
    for (const auto& row : rows)
        EXPECT_EQ (row.rendering(), row.expected) << row.what;
}

INSTANTIATE_TEST_SUITE_P (BothEngines, RenderWarpedEdges, ::testing::Values (0, 1),
                          [] (const auto& info) { return info.param == 1 ? std::string ("Library") : std::string ("OverlapAdd"); });

//==============================================================================

class LibraryStretcher : public RenderWarped
{
protected:
    void SetUp() override { params.engine = 1; }
};

TEST_F (LibraryStretcher, RendersTheSameLengthAsTheOwnStretcher)
{
    // A note that sounds to the double's last sample, played at rate 1.1 from 20 frames before
    // the double's start: at every requested length the library's output follows the own
    // stretcher's to the end, sound where it has sound (its latency compensated, its last
    // chunks not cut off) and silence where it has none.
    const auto input = noteToTheEdges (1.0);
    const auto curve = curveOf (framesFor (input.size()), [] (int j) { return 1.1 * j - 20.0; });
    const auto block = (size_t) (0.01 * rate);

    for (const int64_t numSamples : { (int64_t) 1, (int64_t) 1000, (int64_t) 30000, (int64_t) input.size() + 12345 })
    {
        SCOPED_TRACE (numSamples);
        const auto library = render ({ input, input }, curve, numSamples);
        params.engine = 0;
        const auto own = render ({ input, input }, curve, numSamples);
        params.engine = 1;

        ASSERT_EQ (library.size(), own.size());

        for (size_t c = 0; c < own.size(); ++c)
        {
            ASSERT_EQ (library[c].size(), own[c].size());

            for (size_t t = 0; t + block <= own[c].size(); t += block)
            {
                const double ownDb = testsupport::rmsDb (own[c].data() + t, block);
                const double libraryDb = testsupport::rmsDb (library[c].data() + t, block);

                if (ownDb < -100.0 || libraryDb < -100.0)
                {
                    EXPECT_EQ (ownDb, libraryDb) << t;
                }
                else if (t > 2 * block && t + 3 * block < own[c].size())
                {
                    EXPECT_NEAR (libraryDb, ownDb, 3.0) << t; // away from the fades
                }
            }
        }
    }
}

TEST_F (LibraryStretcher, TransposesBySemitones)
{
    const std::vector<warpedvoice::Note> note { { 0.1, 1.4, 196.0, -12.0, 0 } };
    const auto input = warpedvoice::render (note, {}, 1.5, rate, 4);
    params.semitones = 12.0;
    const auto output = render ({ input }, identityCurve (framesFor (input.size())), (int64_t) input.size());
    const double hz = testsupport::pitchInSec (output[0], rate, 0.4, 1.3);
    EXPECT_NEAR (testsupport::centsBetween (hz, 392.0), 0.0, 15.0) << hz;
}

TEST_F (LibraryStretcher, ReportsProgressPerChunkBlock)
{
    // Chunks of 8 samples: a report after every 16384 output samples, then 1.
    params.chunkSamples = 8;
    const std::vector<float> input (52920, 0.0f);
    tplatform::Stretcher probe (12345);
    probe.configure (1, 3528, 882, false);
    const double total = 52920.0 + probe.outputLatency();
    std::vector<double> fractions;
    render ({ input }, identityCurve (framesFor (input.size())), (int64_t) input.size(), nullptr,
            [&] (double fraction, const char* stage)
            {
                EXPECT_STREQ (stage, "stretch");
                fractions.push_back (fraction);
            });

    expectFractions (fractions, { 16384 / total, 32768 / total, 49152 / total, 1.0 });
}

} // namespace
