// The lane layer that paint keeps between passes on a screen of another pixel density: drawn again
// at the new scale, never stretched from the old one.
#include "lane_paint_support.h"
#include "../support_gui/image_difference.h"

namespace lanepainttest
{
namespace
{
    using guitest::differingPixels;

    juce::Image renderAtScale (corvane::LaneView& v, float scale)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (W * scale), juce::roundToInt (H * scale), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.addTransform (juce::AffineTransform::scale (scale));
        v.paint (g);
        return image;
    }
}

class LanePaintLayer : public LanePaintTest
{
};

TEST_F (LanePaintLayer, IsDrawnAgainForAnotherDisplayScale)
{
    twoLanes (resultAt1s (takeWith (4.0, { { 0.5, 1.5, 0.4f }, { 2.0, 3.0, 0.3f } })));
    view.lanes[1].results[0] = [&]
    {
        auto r = std::make_shared<corvane::RegionResult> (*view.lanes[1].results[0]);
        r->phrases = { phrase (0.4, 1.6, 0.012), phrase (1.9, 3.1, 0.0, 0.004, 0.0, true) };
        return r;
    }();
    view.playhead = 2.0;

    renderAtScale (view, 1.0f);
    const auto paints = view.layerPaints;

    for (const auto scale : { 2.0f, 1.5f })
    {
        const auto picture = renderAtScale (view, scale);
        EXPECT_GT (view.layerPaints, paints) << scale;

        corvane::LaneView fresh;
        fresh.setSize (W, H);
        fresh.sampleRate = view.sampleRate;
        fresh.timelineStart = view.timelineStart;
        fresh.timelineEnd = view.timelineEnd;
        fresh.viewStart = view.viewStart;
        fresh.viewLength = view.viewLength;
        fresh.lanes = view.lanes;
        fresh.playhead = view.playhead;
        EXPECT_EQ (differingPixels (picture, renderAtScale (fresh, scale)), 0) << scale;

        // The same scale again finds the layer as it left it.
        const auto again = view.layerPaints;
        renderAtScale (view, scale);
        EXPECT_EQ (view.layerPaints, again) << scale;
    }
}

} // namespace lanepainttest
