// The buckets of an overview: per 64 samples the smallest and largest channel mean, widened to
// take in 0, the last bucket as short as the audio leaves it.
#include "Overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

// Collects one data pointer per channel and takes the sample count from the first channel, so an
// empty channel list gives 0 samples; the vectors must outlive the call because only their
// pointers are passed.
corvane::Overview overviewOf (const std::vector<std::vector<float>>& channels)
{
    std::vector<const float*> pointers;

    for (const auto& channel : channels)
        pointers.push_back (channel.data());

    const auto numSamples = channels.empty() ? 0 : (int) channels.front().size();
    return corvane::makeOverview (pointers.data(), (int) channels.size(), numSamples);
}

std::vector<float> constant (size_t n, float value) { return std::vector<float> (n, value); }

TEST (OverviewBuckets, MinimaAndMaximaOfTheChannelMean)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<float>> channels;
        std::vector<float> minima, maxima;
    };

    // i / 64 - 0.625: negative up to sample 39, then positive.
    std::vector<float> ramp (100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = ((float) i - 40.0f) / 64.0f;

    // The mean at sample 70 is (-1 + -0.5) / 2 = -0.75, in the second bucket (64 to 127); every
    // other sample averages (0.25 + 0.5) / 2 = 0.375.
    auto spikeLeft = constant (128, 0.25f), spikeRight = constant (128, 0.5f);
    spikeLeft[70] = -1.0f;
    spikeRight[70] = -0.5f;

    // Sample 64 opens a bucket alone: its minimum is -0.125 and its maximum is widened from -0.125
    // up to 0.
    auto lastAlone = constant (65, 0.5f);
    lastAlone[64] = -0.125f;

    const std::vector<float> a { 0.1f, -0.7f }, b { 0.2f, 0.3f }, c { 0.3f, -0.9f };
    // The expected values repeat the sum order and the single scaling because EXPECT_EQ compares
    // floats exactly.
    const auto third = 1.0f / 3.0f;

    // Ramp trace: bucket 0 runs from -40/64 to 23/64; bucket 1 holds samples 64 to 99, values
    // 24/64 to 59/64, so its minimum is widened down to 0.
    const std::vector<Case> cases {
        { "100 samples: a full bucket and one of 36, all positive", { ramp }, { -0.625f, 0.0f }, { 23.0f / 64.0f, 59.0f / 64.0f } },
        { "channels of +0.5 and -0.5 cancel", { constant (130, 0.5f), constant (130, -0.5f) }, { 0, 0, 0 }, { 0, 0, 0 } },
        { "silence", { constant (64, 0.0f) }, { 0.0f }, { 0.0f } },
        { "stereo mean with a dip in the second bucket", { spikeLeft, spikeRight }, { 0.0f, -0.75f }, { 0.375f, 0.375f } },
        { "65 samples: the last bucket holds one", { lastAlone }, { 0.0f, -0.125f }, { 0.5f, 0.0f } },
        { "three channels: summed in order, scaled once", { a, b, c },
          { (((-0.7f + 0.3f) + -0.9f) * third) }, { ((0.1f + 0.2f) + 0.3f) * third } },
        { "no samples, no buckets", { std::vector<float>() }, {}, {} },
    };

    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.what);
        const auto overview = overviewOf (t.channels);
        EXPECT_EQ (overview.numSamples, (int64_t) t.channels.front().size());
        EXPECT_EQ (overview.samplesPerBucket, 64);
        EXPECT_EQ (overview.minima, t.minima);
        EXPECT_EQ (overview.maxima, t.maxima);
    }
}

TEST (OverviewBuckets, BucketCountIsTheCeilingOfTheLengthOverSixtyFour)
{
    // Lengths on both sides of each bucket edge; for example, 65 samples need (65 + 63) / 64 = 2
    // buckets.
    for (int numSamples : { 1, 63, 64, 65, 127, 128, 129, 44100 })
    {
        const auto overview = overviewOf ({ constant ((size_t) numSamples, -0.25f) });
        const auto expected = (size_t) ((numSamples + 63) / 64);
        ASSERT_EQ (overview.minima.size(), expected) << numSamples;
        ASSERT_EQ (overview.maxima.size(), expected) << numSamples;
        // A constant negative signal still reaches 0 in the last bucket, however short that bucket
        // is.
        EXPECT_EQ (overview.minima.back(), -0.25f);
        EXPECT_EQ (overview.maxima.back(), 0.0f);
    }
}

// A damaged sample must not make a bucket that no longer takes in 0.
TEST (OverviewBuckets, NotANumberIsPassedOver)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // With both NaNs skipped, the bucket spans -0.25 to 0.5.
    const auto overview = overviewOf ({ { nan, 0.5f, -0.25f, nan } });
    EXPECT_EQ (overview.minima, std::vector<float> { -0.25f });
    EXPECT_EQ (overview.maxima, std::vector<float> { 0.5f });
}

} // namespace
