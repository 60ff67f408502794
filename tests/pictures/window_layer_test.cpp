// The whole window over time: what a re-render, a resize or a playing host does to what is shown.
// A window that lived through a change must look exactly like a window made fresh in the state
// after it, so every change that moves what the lanes show draws their kept layer again, and one
// that moves nothing of it (the playhead) does not.
#include "picture_compare.h"
#include "window_scenes.h"
#include "../support_gui/image_difference.h"

#include <algorithm>
#include <functional>

namespace picturetest
{
namespace
{
    using guitest::differingPixels;

    // The pixels of r in the lane view, in the window's coordinates.
    int differingPixelsIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> r)
    {
        return differingPixels (a.getClippedImage (r), b.getClippedImage (r));
    }

    // A new object for the same region with the same content, as a refresh brings after a re-render.
    void reRender (corvane::Lane& lane)
    {
        lane.results = { std::make_shared<corvane::RegionResult> (*lane.results[0]) };
    }
}

// The drag preview of the edited double's last phrase, in the window's coordinates.
TEST (WindowDrag, PreviewSurvivesAReRenderThatArrivesWhileDragging)
{
    Window window;
    window.show (guideWithTwoDoubles());
    auto& view = window.panel->laneView;
    dragAndCutPreview (view);
    view.cutPreviewX = -1.0f;

    const auto& hit = view.phraseHits;
    const auto before = window.render();
    ASSERT_FALSE (hit.empty());
    const auto dragged = std::find_if (hit.begin(), hit.end(), [&] (const corvane::LaneView::PhraseHit& h)
    {
        return h.result == view.dragHit.result && h.sourceStart == view.dragHit.sourceStart;
    });
    ASSERT_NE (dragged, hit.end());
    const auto block = (dragged->block.withWidth (dragged->block.getWidth() + 60.0f).getSmallestIntegerContainer()
                        + view.getPosition()).getIntersection (window.panel->getLocalBounds());

    // Without the drag the block looks different: the preview is there to lose.
    const auto drag = view.mouseMode;
    view.mouseMode = corvane::LaneView::noGesture;
    EXPECT_GT (differingPixelsIn (window.render(), before, block), 800);
    view.mouseMode = drag;

    reRender (view.lanes[1]);
    const auto after = window.render();
    EXPECT_EQ (differingPixelsIn (after, before, block), 0);

    // The drag goes on with the phrase of the new result; once sent, that result's re-render
    // ends the preview.
    EXPECT_EQ (view.dragHit.result, view.lanes[1].results[0].get());
    view.mouseMode = corvane::LaneView::noGesture;
    view.editCommitted = true;
    EXPECT_EQ (differingPixelsIn (window.render(), before, block), 0);
    reRender (view.lanes[1]);
    EXPECT_GT (differingPixelsIn (window.render(), before, block), 800);
}

// At 640 x 400 three lanes overflow the lane area by 94 px; at 980 x 560 they fit.
TEST (WindowResize, EnlargingClampsTheScrollAtOnce)
{
    Window window (640, 400);
    window.show (guideWithTwoDoubles());
    auto& view = window.panel->laneView;
    view.vScroll = 1000.0f;
    view.clampView();
    ASSERT_NEAR (view.vScroll, 94.0f, 0.5f);
    window.render();

    window.panel->setSize (980, 560);
    EXPECT_EQ (view.vScroll, 0.0f);

    Window fresh;
    fresh.show (guideWithTwoDoubles());
    EXPECT_EQ (differingPixels (window.render(), fresh.render()), 0) << "the guide lane is back in view";
}

//==============================================================================
struct LayerChange
{
    const char* name;
    std::function<void (Window&)> apply;
};

class WindowLayer : public ::testing::TestWithParam<LayerChange>
{
};

TEST_P (WindowLayer, IsDrawnAgainAfterAChangeAndMatchesAFreshWindow)
{
    const auto& change = GetParam();

    Window lived;
    lived.show (guideWithTwoDoubles());
    lived.render();
    const auto paints = lived.panel->laneView.layerPaints;

    change.apply (lived);
    const auto picture = lived.render();
    EXPECT_EQ (lived.panel->laneView.layerPaints, paints + 1);

    Window fresh;
    fresh.show (guideWithTwoDoubles());
    change.apply (fresh);

    // The re-rendered result is the same object in both windows.
    fresh.panel->laneView.lanes = lived.panel->laneView.lanes;
    EXPECT_EQ (differingPixels (picture, fresh.render()), 0);
}

INSTANTIATE_TEST_SUITE_P (Changes, WindowLayer, ::testing::Values (
    LayerChange { "Zoom", [] (Window& w) { auto& v = w.panel->laneView; v.userView = true; v.viewStart = 1.5; v.viewLength = 4.0; } },
    LayerChange { "Mute", [] (Window& w) { w.panel->laneView.lanes[0].muted = true; } },
    LayerChange { "Resize", [] (Window& w) { w.panel->setSize (1100, 620); } },
    LayerChange { "NewResult", [] (Window& w)
    {
        auto& lane = w.panel->laneView.lanes[2];
        auto result = std::make_shared<corvane::RegionResult> (*lane.results[0]);
        result->renderedAudio = sungTake (0.25, 0.6f);
        lane.results = { result };
    } },
    LayerChange { "Scroll", [] (Window& w) { w.panel->setSize (640, 400); w.panel->laneView.vScroll = 40.0f; } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (WindowLayer, PlayheadMovesOverTheKeptLayer)
{
    Window lived;
    lived.show (guideWithTwoDoubles());
    lived.render();
    const auto paints = lived.panel->laneView.layerPaints;

    lived.panel->laneView.followHost (2.0, true);
    const auto picture = lived.render();
    lived.panel->laneView.followHost (2.5, true);
    lived.render();
    EXPECT_EQ (lived.panel->laneView.layerPaints, paints);

    Window fresh;
    fresh.show (guideWithTwoDoubles());
    fresh.panel->laneView.followHost (2.0, true);
    EXPECT_EQ (differingPixels (picture, fresh.render()), 0);
}

} // namespace picturetest
