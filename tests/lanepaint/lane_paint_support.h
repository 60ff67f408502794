// Shared by the lane-painting tests: a lane view of 1000 × 400 pixels rendered into an image on an
// opaque black ground, hand-made takes, results and overviews, and pixel comparisons.
//
// Geometry at this size: header column hw = 180, lane width lw = 820, ruler 22 high, lane area
// 22..370, overview bar (180, 378, 774, 18), FIT (960, 378, 40, 18). With two lanes of weight 1 each
// slot is 174 high: cards at y 25 and 199, 168 high; header cards (6, top, 172, 168); body cards
// (180, top, 814, 168); wave areas (186, top + 6, 802, 156). The view shows 0..8.2 s of a 0..20 s
// timeline: 100 pixels per second, x = 180 + 100 t, in the lanes and in every wave area.
#pragma once

#include "LaneView.h"
#include "demo_region.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace lanepainttest
{

constexpr int W = 1000;
constexpr int H = 400;
constexpr float hw = 180.0f;
constexpr double pxPerSec = 100.0;
constexpr double rate = 48000.0;

constexpr juce::int64 guideTrack = 0x1000;
constexpr juce::int64 doubleTrack = 0x2000;
constexpr juce::int64 doubleRegion = 0x3000;

inline float xAt (double seconds) { return hw + static_cast<float> (pxPerSec * seconds); }

// Card tops and wave areas of lane i of n lanes of weight 1 in the 348-pixel lane area.
inline float cardTop (int i, int n = 2) { return 22.0f + static_cast<float> (i) * std::max (66.0f, 348.0f / static_cast<float> (n)) + 3.0f; }
inline juce::Rectangle<float> waveArea (int i, int n = 2)
{
    const auto slot = std::max (66.0f, 348.0f / static_cast<float> (n));
    return { 186.0f, cardTop (i, n) + 6.0f, 802.0f, slot - 18.0f };
}

// ---- audio
struct Burst
{
    double startSec, endSec;
    float amplitude;
};

// Silence with steady bursts of a constant value (a rectangle on the waveform), in every channel.
inline std::shared_ptr<const juce::AudioBuffer<float>> takeWith (double seconds, std::vector<Burst> bursts, int channels = 1)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, static_cast<int> (seconds * rate));
    buffer->clear();

    for (const auto& b : bursts)
        for (int c = 0; c < channels; ++c)
            for (auto i = static_cast<int> (b.startSec * rate); i < static_cast<int> (b.endSec * rate); ++i)
                buffer->setSample (c, i, b.amplitude);

    return buffer;
}

inline std::shared_ptr<const corvane::Overview> overviewOf (const juce::AudioBuffer<float>& audio, juce::int64 playStart)
{
    return overviewOf (audio, playStart, rate);
}

inline corvane::RegionResult::Phrase phrase (double outStart, double outEnd, double offset = 0.0, double head = 0.0, double tail = 0.0,
                                             bool startsAtCut = false, bool endsAtCut = false)
{
    corvane::RegionResult::Phrase p;
    p.outStart = outStart;
    p.outEnd = outEnd;
    p.sourceStart = outStart + 0.1;
    p.sourceEnd = outEnd + 0.1;
    p.offset = offset;
    p.head = head;
    p.tail = tail;
    p.startsAtCut = startsAtCut;
    p.endsAtCut = endsAtCut;
    return p;
}

// A double region placed at 1 s whose takes are 4 s of silence unless given.
inline std::shared_ptr<corvane::RegionResult> resultAt1s (std::shared_ptr<const juce::AudioBuffer<float>> rendered = takeWith (4.0, {}),
                                                          std::shared_ptr<const juce::AudioBuffer<float>> unaligned = takeWith (4.0, {}))
{
    auto r = std::make_shared<corvane::RegionResult>();
    r->region = fakeIdentity<const ara::ARAPlaybackRegion*> (doubleRegion);
    r->playStart = static_cast<int64_t> (rate);
    r->sampleRate = rate;
    r->unalignedAudio = std::move (unaligned);
    r->renderedAudio = std::move (rendered);
    return r;
}

inline corvane::Lane lane (juce::int64 track, bool isGuide, bool isDouble)
{
    corvane::Lane l;
    l.track = fakeIdentity<ara::ARARegionSequence*> (track);
    l.name = isGuide ? "Lead" : "Double";
    l.isGuide = isGuide;
    l.isDouble = isDouble;
    l.status = "ready";
    return l;
}

// ---- pixels
struct Rgb
{
    int r, g, b;
};

inline Rgb rgbAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return { c.getRed(), c.getGreen(), c.getBlue() };
}

// What an opaque pixel becomes when colour is drawn over it with full coverage.
inline Rgb over (Rgb ground, juce::Colour colour)
{
    const auto a = colour.getFloatAlpha();
    const auto mix = [a] (int under, int top) { return static_cast<int> (std::lround (under + (top - under) * a)); };
    return { mix (ground.r, colour.getRed()), mix (ground.g, colour.getGreen()), mix (ground.b, colour.getBlue()) };
}

inline ::testing::AssertionResult near (Rgb actual, Rgb expected, int tolerance = 3)
{
    if (std::abs (actual.r - expected.r) <= tolerance && std::abs (actual.g - expected.g) <= tolerance
        && std::abs (actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << actual.r << ", " << actual.g << ", " << actual.b << ") expected ("
                                         << expected.r << ", " << expected.g << ", " << expected.b << ") within " << tolerance;
}

inline bool same (Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class LanePaintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setSize (W, H);
        view.sampleRate = rate;
        view.timelineStart = 0.0;
        view.timelineEnd = 20.0;
        view.viewStart = 0.0;
        view.viewLength = 8.2;
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, W, H, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        view.paint (g);
        return image;
    }

    // The whole pass drawn straight onto the ground, without the kept lane layer.
    juce::Image renderUncached()
    {
        juce::Image image (juce::Image::ARGB, W, H, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        view.paintUncached (g);
        return image;
    }

    // A guide lane above a double lane; the double holds result when given.
    void twoLanes (std::shared_ptr<const corvane::RegionResult> result = nullptr)
    {
        view.lanes = { lane (guideTrack, true, false), lane (doubleTrack, false, true) };
        view.lanes[0].overviews = { overviewOf (*takeWith (4.0, {}), 0) };
        if (result != nullptr)
            view.lanes[1].results = { result };
    }

    corvane::LaneView view;
};

} // namespace lanepainttest
