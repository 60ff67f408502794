/*
 * Tests the per-frame weighting and scaling applied to feature matrices before two takes are
 * compared. activity maps each frame's loudness to a weight from 0 to 1 above a floor set from the
 * take's loudness percentiles. normalizePair rewrites the guide and the double together, in place.
 * The tests take activity first and check the rewritten matrices: fully quiet frames lose their
 * first 24 dimensions, every dimension gets the spread of its block, and silent or empty takes
 * stay finite.
 */
#include "frame_features.h"

#include "EngineSettings.h"
#include "warped_voice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Builds features with a zero matrix and zero onsets, 35 dimensions wide, so loudness alone drives
// activity.
talign::Features withLoudness (std::vector<float> loudnessDb)
{
    talign::Features f;
    f.frames = static_cast<int> (loudnessDb.size());
    f.dims = 35;
    f.hop = 110;
    f.sampleRate = 44100.0;
    f.matrix.assign (loudnessDb.size() * 35, 0.0f);
    f.onset.assign (loudnessDb.size(), 0.0f);
    f.loudnessDb = std::move (loudnessDb);
    return f;
}

talign::Features sung (double seconds, uint32_t seed, double gainDb = 0.0)
{
    const auto score = warpedvoice::makeScore (seconds, seed);
    auto x = warpedvoice::render (score, {}, seconds, 44100.0, seed);
    // A gain in decibels becomes an amplitude factor of 10^(dB/20); for example, -6 dB scales by
    // about 0.501.
    for (auto& v : x)
        v *= static_cast<float> (std::pow (10.0, gainDb / 20.0));
    return talign::computeFeatures (x.data(), static_cast<long> (x.size()), 44100.0, corvane::featureParams());
}

float at (const talign::Features& f, size_t t, int k)
{
    // Row-major: frame t's dimension k sits at t * dims + k.
    return f.matrix[t * static_cast<size_t> (f.dims) + static_cast<size_t> (k)];
}

// Weight of each dimension in the distance, by block.
double blockWeight (int k)
{
    // Each block's share is divided by the square root of its size, so the block's dimensions
    // together have the spread of the numerator: twelve dimensions of 1/sqrt(12) combine to
    // sqrt(12 / 12) = 1.
    if (k < 12) return 1.0 / std::sqrt (12.0);
    if (k < 24) return 0.6 / std::sqrt (12.0);
    if (k == 24) return 0.8;
    if (k == 25) return 0.6;
    if (k < 32) return 1.2 / std::sqrt (6.0);
    return 0.9 / std::sqrt (3.0);
}

//==============================================================================
TEST (Activity, RisesFromTheFloorOverFifteenDecibels)
{
    // The expectations follow floor = max(min(p98 - 20, p10 + 6), p98 - 50) and activity =
    // clamp((dB - floor) / 15, 0, 1). With constant loudness of -30, the floor is -50, so every
    // frame sits 20 dB above it and gets 1.
    struct Case { const char* what; std::vector<float> loudnessDb; std::vector<float> expected; };

    // Ten frames: p98 is the largest value, p10 the smallest.
    const Case cases[] = {
        { "constant loudness", std::vector<float> (10, -30.0f), std::vector<float> (10, 1.0f) },
        { "digital silence", std::vector<float> (10, -120.0f), std::vector<float> (10, 1.0f) },
        // A background less than 26 dB down: floor = p98 - 20 = -30.
        { "20 dB under the loudest",
          { -35, -32, -30, -22.5f, -15, -10, -10, -10, -10, -10 },
          { 0, 0, 0, 0.5f, 1, 1, 1, 1, 1, 1 } },
        // A quieter background lowers the floor to p10 + 6 = -34.
        { "6 dB over the quietest tenth",
          { -40, -37, -34, -26.5f, -19, -10, -10, -10, -10, -10 },
          { 0, 0, 0, 0.5f, 1, 1, 1, 1, 1, 1 } },
        // Digital silence in the background: the floor goes no lower than p98 - 50 = -60.
        { "never more than 50 dB under the loudest",
          { -120, -60, -52.5f, -45, -10, -10, -10, -10, -10, -10 },
          { 0, 0, 0.5f, 1, 1, 1, 1, 1, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        const auto act = talign::activity (withLoudness (c.loudnessDb));
        ASSERT_EQ (act.size(), c.expected.size()) << c.what;
        for (size_t t = 0; t < act.size(); ++t)
            EXPECT_FLOAT_EQ (act[t], c.expected[t]) << c.what << ", frame " << t;
    }

    EXPECT_TRUE (talign::activity (withLoudness ({})).empty());
}

//==============================================================================
// A sung take with pauses: frames at or under the activity floor lose their spectral detail
// entirely, but keep loudness, onsets and level.
TEST (NormalizePair, QuietFramesKeepNoSpectralDetail)
{
    auto guide = sung (6.0, 11);
    // A shorter take, 6 dB quieter and from another seed, so the pair differs in length and level.
    auto dub = sung (5.0, 12, -6.0);
    const auto guideAct = talign::activity (guide);
    const auto dubAct = talign::activity (dub);

    talign::normalizePair (guide, dub, corvane::featureParams());

    for (const auto& [f, act] : { std::pair { &guide, &guideAct }, std::pair { &dub, &dubAct } })
    {
        int inactive = 0;
        for (size_t t = 0; t < act->size(); ++t)
        {
            for (int k = 0; k < 35; ++k)
                ASSERT_TRUE (std::isfinite (at (*f, t, k))) << "frame " << t << " dim " << k;

            // Only frames whose activity is exactly 0 are checked for zeroed detail.
            if ((*act)[t] != 0.0f)
                continue;

            ++inactive;
            for (int k = 0; k < 24; ++k)
                ASSERT_EQ (at (*f, t, k), 0.0f) << "frame " << t << " dim " << k;
            // Dimension 24 must still hold a value in these frames, unlike the 24 dimensions
            // before it.
            ASSERT_NE (at (*f, t, 24), 0.0f) << "frame " << t;
        }
        // The rendered pauses must give more than 100 silent frames; otherwise the checks above
        // never run.
        EXPECT_GT (inactive, 100);
    }
}

// Two takes of noise whose level swells by 12 dB, so every frame is active to some degree. Undoing
// the activity factor, each dimension has a weighted mean of 0 and a spread equal to its block
// weight over both takes; the centred dimensions have the same activity-weighted mean in each take.
TEST (NormalizePair, GivesEveryBlockItsWeight)
{
    // Makes 1.5 s of uniform noise whose level swings 6 dB either side at swellHz, 12 dB from
    // trough to peak.
    const auto swellingNoise = [] (uint32_t seed, double gain, double swellHz)
    {
        warpedvoice::Random random (seed);
        std::vector<float> x (66150);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double db = 6.0 * std::sin (2.0 * 3.14159265358979 * swellHz * static_cast<double> (i) / 44100.0);
            x[i] = static_cast<float> (gain * std::pow (10.0, db / 20.0) * random.between (-1.0, 1.0));
        }
        return talign::computeFeatures (x.data(), static_cast<long> (x.size()), 44100.0, corvane::featureParams());
    };

    auto guide = swellingNoise (1, 0.3, 1.3);
    auto dub = swellingNoise (2, 0.05, 2.1);
    const auto guideAct = talign::activity (guide);
    const auto dubAct = talign::activity (dub);
    // Every activity above 0.1 keeps the division in scaled away from zero.
    for (const auto* act : { &guideAct, &dubAct })
        ASSERT_GT (*std::min_element (act->begin(), act->end()), 0.1f);

    talign::normalizePair (guide, dub, corvane::featureParams());

    struct Take { const talign::Features* f; const std::vector<float>* act; };
    const Take takes[] = { { &guide, &guideAct }, { &dub, &dubAct } };
    const auto scaled = [] (const Take& take, size_t t, int k)
    {
        const double v = at (*take.f, t, k);
        // The first 24 dimensions carry the activity factor; dividing by it recovers the values
        // the block weights describe.
        return k < 24 ? v / (*take.act)[t] : v;
    };

    for (int k = 0; k < 35; ++k)
    {
        double weights = 0.0, sum = 0.0, squares = 0.0;
        double takeMean[2] {};
        for (int i = 0; i < 2; ++i)
        {
            double actSum = 0.0;
            for (size_t t = 0; t < static_cast<size_t> (takes[i].f->frames); ++t)
            {
                // Each frame counts with its activity plus 0.05, so even the quietest frame has
                // some weight in the pooled mean and spread.
                const double w = (*takes[i].act)[t] + 0.05;
                const double v = scaled (takes[i], t, k);
                weights += w;
                sum += w * v;
                squares += w * v * v;
                takeMean[i] += (*takes[i].act)[t] * v;
                actSum += (*takes[i].act)[t];
            }
            takeMean[i] /= actSum;
        }

        EXPECT_NEAR (sum / weights, 0.0, 1e-4) << "dim " << k;
        EXPECT_NEAR (std::sqrt (squares / weights), blockWeight (k), 1e-3) << "dim " << k;
        // Only these dimensions are expected to share an activity-weighted mean between the takes;
        // the others are checked on the pooled figures alone.
        if (k < 12 || k == 24 || k == 32)
        {
            EXPECT_NEAR (takeMean[0], takeMean[1], 1e-4) << "dim " << k;
        }
    }
}

TEST (NormalizePair, SilentTakesStayFiniteAndFlat)
{
    // A tenth of a second of zeros, and a take with no samples at all; both must come out with
    // every value near 0.
    auto guide = talign::computeFeatures (std::vector<float> (4410, 0.0f).data(), 4410, 44100.0, corvane::featureParams());
    auto dub = talign::computeFeatures (nullptr, 0, 44100.0, corvane::featureParams());

    talign::normalizePair (guide, dub, corvane::featureParams());

    for (const auto* f : { &guide, &dub })
        for (float v : f->matrix)
        {
            ASSERT_TRUE (std::isfinite (v));
            ASSERT_NEAR (v, 0.0f, 1e-3f);
        }
}

} // namespace
