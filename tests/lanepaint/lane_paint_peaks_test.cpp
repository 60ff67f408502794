// Peaks of a buffer, and drawing peaks into pixel columns: which buckets a column shows, their
// scale, gaps and outlines.
#include "lane_paint_support.h"

namespace lanepainttest
{
namespace
{
    using corvane::LaneView;

    // Makes one channel per inner vector, each copied at the first vector's length, so the vectors
    // must be equally long; { {} } gives one channel of no samples, and an empty outer list gives
    // no channels.
    std::shared_ptr<const juce::AudioBuffer<float>> bufferOf (std::vector<std::vector<float>> channels)
    {
        const auto length = channels.empty() ? 0 : static_cast<int> (channels[0].size());
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (static_cast<int> (channels.size()), length);
        for (size_t c = 0; c < channels.size(); ++c)
            buffer->copyFrom (static_cast<int> (c), 0, channels[c].data(), length);
        return buffer;
    }

    // a is taken by value, so the result is a fresh vector of a's samples followed by b's.
    std::vector<float> joined (std::vector<float> a, const std::vector<float>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // Evenly spaced values from from to to with both ends included, so ramp (64, -0.5f, -0.1f)
    // steps by 0.4 / 63; the max keeps a length of 1 from dividing by zero and gives just from.
    std::vector<float> ramp (int length, float from, float to)
    {
        std::vector<float> v (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
            v[static_cast<size_t> (i)] = from + (to - from) * static_cast<float> (i) / static_cast<float> (std::max (length - 1, 1));
        return v;
    }
}

TEST (LanePaintPeaks, BucketsOf64SamplesOfTheChannelMean)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<const juce::AudioBuffer<float>> buffer;
        std::vector<float> minima, maxima;
    };

    // Buckets hold 64 samples, so 100 samples make 64 + 36 and 70 make 64 + 6, two buckets each. A
    // minimum is never above 0 and a maximum never below 0. Channels are averaged sample by sample
    // before the extremes are taken, so 0.5 and −0.5 cancel and 0.2 with 0.6 gives 0.4. No
    // channels but 100 samples still yields two zero buckets.
    const Case cases[] = {
        { "null buffer", nullptr, {}, {} },
        { "empty buffer", bufferOf ({ {} }), {}, {} },
        { "64 samples", bufferOf ({ std::vector<float> (64, 0.25f) }), { 0.0f }, { 0.25f } },
        { "100 samples, a short last bucket", bufferOf ({ joined (ramp (64, -0.5f, -0.1f), ramp (36, 0.1f, 0.49f)) }), { -0.5f, 0.0f }, { 0.0f, 0.49f } },
        { "positive samples keep a minimum of 0", bufferOf ({ ramp (64, 0.1f, 0.7f) }), { 0.0f }, { 0.7f } },
        { "negative samples keep a maximum of 0", bufferOf ({ ramp (64, -0.3f, -0.1f) }), { -0.3f }, { 0.0f } },
        { "opposite channels cancel", bufferOf ({ std::vector<float> (64, 0.5f), std::vector<float> (64, -0.5f) }), { 0.0f }, { 0.0f } },
        { "two channels averaged", bufferOf ({ std::vector<float> (70, 0.2f), std::vector<float> (70, 0.6f) }), { 0.0f, 0.0f }, { 0.4f, 0.4f } },
        { "no channels", std::make_shared<juce::AudioBuffer<float>> (0, 100), { 0.0f, 0.0f }, { 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        // 4321 is not a multiple of 64, so equality shows startSample is passed through as given.
        const auto peaks = LaneView::makePeaks (c.buffer, 4321);
        EXPECT_EQ (peaks.startSample, 4321) << c.name;
        EXPECT_EQ (peaks.samplesPerBucket, 64) << c.name;
        ASSERT_EQ (peaks.minima.size(), c.minima.size()) << c.name;
        ASSERT_EQ (peaks.maxima.size(), c.maxima.size()) << c.name;

        for (size_t i = 0; i < c.minima.size(); ++i)
        {
            EXPECT_NEAR (peaks.minima[i], c.minima[i], 1.0e-6f) << c.name << ", bucket " << i;
            EXPECT_NEAR (peaks.maxima[i], c.maxima[i], 1.0e-6f) << c.name << ", bucket " << i;
        }
    }
}

//==============================================================================
// 128 columns over 0..1 s at 8192 Hz: every column is exactly one bucket of 64 samples. The area is
// 100 high: zero line at y 50, full scale 46 px.
class LanePaintRaw : public ::testing::Test
{
protected:
    // At 8192 Hz the 0..1 s span is 8192 samples, 128 buckets of 64, one per column of the
    // 128-wide image.
    void SetUp() override { view.sampleRate = 8192.0; }

    // Draws count buckets, cut to the vectors' size, from startSample in white on a transparent
    // image, so each pixel's alpha shows coverage; filled picks solid columns rather than
    // outlines.
    juce::Image draw (bool filled, juce::int64 startSample = 0, size_t count = 128)
    {
        juce::Image image (juce::Image::ARGB, 128, 100, true);
        juce::Graphics g (image);
        view.drawRaw (g, { 0.0f, 0.0f, 128.0f, 100.0f }, minima.data(), maxima.data(), std::min (count, minima.size()),
                      startSample, 64, juce::Colours::white, filled, 0.0, 1.0);
        return image;
    }

    static int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

    LaneView view;
    std::vector<float> minima = std::vector<float> (128, 0.0f);
    std::vector<float> maxima = std::vector<float> (128, 0.0f);
};

TEST_F (LanePaintRaw, AColumnShowsItsBucketsScaledBy1Point6)
{
    maxima[37] = 0.7f;      // samples of 0.1 .. 0.7: clamped to full scale, down to the zero line
    maxima[90] = 0.3125f;   // half scale
    minima[90] = -0.625f;   // full scale down
    const auto image = draw (true);

    EXPECT_EQ (alphaAt (image, 37, 4), 255);
    EXPECT_EQ (alphaAt (image, 37, 49), 255);
    EXPECT_EQ (alphaAt (image, 37, 3), 0);
    EXPECT_EQ (alphaAt (image, 37, 52), 0);
    EXPECT_EQ (alphaAt (image, 36, 20), 0);
    EXPECT_EQ (alphaAt (image, 38, 20), 0);

    EXPECT_EQ (alphaAt (image, 90, 27), 255);
    EXPECT_EQ (alphaAt (image, 90, 26), 0);
    EXPECT_EQ (alphaAt (image, 90, 95), 255);
    EXPECT_EQ (alphaAt (image, 90, 96), 0);

    // A silent column is a line one pixel high at zero.
    EXPECT_EQ (alphaAt (image, 10, 50), 255);
    EXPECT_EQ (alphaAt (image, 10, 49), 0);
    EXPECT_EQ (alphaAt (image, 10, 51), 0);
}

TEST_F (LanePaintRaw, ColumnsOutsideThePeaksAreGaps)
{
    // The peaks begin half a second in and hold 32 buckets: columns 64 .. 95.
    const auto image = draw (true, 64 * 64, 32);

    EXPECT_EQ (alphaAt (image, 63, 50), 0);
    EXPECT_EQ (alphaAt (image, 64, 50), 255);
    EXPECT_EQ (alphaAt (image, 95, 50), 255);
    EXPECT_EQ (alphaAt (image, 96, 50), 0);
}

TEST_F (LanePaintRaw, AColumnOfManyBucketsShowsTheirExtremes)
{
    maxima[5] = 0.625f;
    minima[9] = -0.3125f;

    juce::Image image (juce::Image::ARGB, 16, 100, true);
    juce::Graphics g (image);
    // 16 columns over 0..1 s: 8 buckets per column.
    view.drawRaw (g, { 0.0f, 0.0f, 16.0f, 100.0f }, minima.data(), maxima.data(), 128, 0, 64, juce::Colours::white, true, 0.0, 1.0);

    EXPECT_EQ (alphaAt (image, 0, 4), 255);
    EXPECT_EQ (alphaAt (image, 0, 52), 0);
    EXPECT_EQ (alphaAt (image, 1, 72), 255);
    EXPECT_EQ (alphaAt (image, 1, 40), 0);
}

TEST_F (LanePaintRaw, OutlineFollowsTopsAndBottomsAndBreaksAtGaps)
{
    // Tops at y 27.5 over columns 70 .. 89, so the 1.1-px stroke covers row 27 fully.
    for (int i = 70; i < 90; ++i)
        maxima[static_cast<size_t> (i - 64)] = 22.5f / 46.0f / 1.6f;

    const auto image = draw (false, 64 * 64, 64);

    EXPECT_GT (alphaAt (image, 80, 27), 240);
    EXPECT_EQ (alphaAt (image, 80, 35), 0) << "not filled";
    // Column 100 reads silent bucket 36, whose outline runs along the zero line; column 30 comes
    // before the first bucket.
    EXPECT_GT (alphaAt (image, 100, 50), 100) << "the zero line of silent columns";
    EXPECT_EQ (alphaAt (image, 30, 50), 0) << "nothing before the peaks begin";
}

TEST_F (LanePaintRaw, NothingWithoutBuckets)
{
    maxima[10] = 1.0f;
    // A count of 0 draws nothing, even with a full-scale peak in the vectors; every 4th column and
    // 2nd row is sampled.
    const auto image = draw (true, 0, 0);

    for (int x = 0; x < 128; x += 4)
        for (int y = 0; y < 100; y += 2)
            ASSERT_EQ (alphaAt (image, x, y), 0);
}

} // namespace lanepainttest
