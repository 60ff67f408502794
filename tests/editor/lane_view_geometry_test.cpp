/*
 * Checks LaneView's layout arithmetic without painting. It covers how the header column, ruler,
 * lanes and bottom strip divide the component, the half-open hit test, and the head, move and tail
 * zones of a phrase block. It also covers time-to-pixel conversion and the clamping of the visible
 * time range and vertical scroll. Most tests are parameterised, so each row of numbers is one
 * traced case. Every view is sized with setSize before geometry() is read, except in the last
 * test, which checks a view that was never sized.
 */
#include "lane_view_fixture.h"

namespace
{
using corvane::LaneView;
using namespace laneviewtest;

struct HeaderCase
{
    int width;
    float headerWidth;
    float laneWidth;
};

class HeaderColumn : public ::testing::TestWithParam<HeaderCase> {};

// The header takes 18% of the width, held between 150 and 230, and the lanes get the rest but
// never fewer than 10 pixels. 980 × 0.18 = 176.4, and 833 × 0.18 = 149.94 rises to 150. At a width
// of 100 the header stays 150 while the lanes keep 10, so together they overrun the width.
TEST_P (HeaderColumn, TakesEighteenPercentBetween150And230)
{
    LaneView view;
    view.setSize (GetParam().width, 300);
    const auto g = view.geometry();
    EXPECT_FLOAT_EQ (g.headerWidth, GetParam().headerWidth);
    EXPECT_FLOAT_EQ (g.laneWidth, GetParam().laneWidth);
}

INSTANTIATE_TEST_SUITE_P (Widths, HeaderColumn, ::testing::Values (
    HeaderCase { 980, 176.4f, 803.6f },
    HeaderCase { 700, 150.0f, 550.0f },
    HeaderCase { 833, 150.0f, 683.0f },    // 149.94: still the lower limit
    HeaderCase { 834, 150.12f, 683.88f },
    HeaderCase { 1278, 230.0f, 1048.0f },  // 230.04: the upper limit
    HeaderCase { 1400, 230.0f, 1170.0f },
    HeaderCase { 100, 150.0f, 10.0f }));   // the lanes keep 10 pixels

struct BandCase
{
    int height;
    float rulerHeight;
    float lanesHeight;
    float strip;
};

class VerticalBands : public ::testing::TestWithParam<BandCase> {};

// The ruler takes up to 22 pixels and the strip up to 26, each capped by the height. The lanes get
// what is left after both and 4 more, never below 0: 316 − 22 − 26 − 4 = 264, and 53 − 52 = 1. At
// a height of 10, ruler and strip each get the whole 10.
TEST_P (VerticalBands, RulerLanesAndStripShareTheHeight)
{
    LaneView view;
    view.setSize (980, GetParam().height);
    const auto g = view.geometry();
    EXPECT_FLOAT_EQ (g.rulerHeight, GetParam().rulerHeight);
    EXPECT_FLOAT_EQ (g.lanesHeight, GetParam().lanesHeight);
    EXPECT_FLOAT_EQ (g.strip, GetParam().strip);
    // The lane area spans the full width, header column included, starting at the ruler's bottom.
    EXPECT_EQ (g.laneArea, juce::Rectangle<float> (0.0f, g.rulerHeight, 980.0f, g.lanesHeight));
}

INSTANTIATE_TEST_SUITE_P (Heights, VerticalBands, ::testing::Values (
    BandCase { 316, 22.0f, 264.0f, 26.0f },
    BandCase { 53, 22.0f, 1.0f, 26.0f },
    BandCase { 40, 22.0f, 0.0f, 26.0f },
    BandCase { 10, 10.0f, 0.0f, 10.0f },
    BandCase { 0, 0.0f, 0.0f, 0.0f }));

TEST (LaneViewGeometry, OverviewBarAndFitButtonShareTheBottomStrip)
{
    LaneView view;
    view.setSize (980, 560);
    const auto g = view.geometry();

    // The bar starts at the header's edge and 22 pixels above the bottom, 560 − 22 = 538. It ends
    // at 176.4 + 757.6 = 934, 6 pixels left of the FIT button, which sits against the right edge
    // at 980 − 40.
    EXPECT_FLOAT_EQ (g.overviewBar.getX(), 176.4f);
    EXPECT_FLOAT_EQ (g.overviewBar.getY(), 538.0f);
    EXPECT_FLOAT_EQ (g.overviewBar.getWidth(), 757.6f);
    EXPECT_FLOAT_EQ (g.overviewBar.getHeight(), 18.0f);
    EXPECT_EQ (g.fitButton, juce::Rectangle<float> (940.0f, 538.0f, 40.0f, 18.0f));

    // At 180 by 6, widths and heights stop at 0 instead of going negative; the button keeps its
    // 40-pixel width with no height.
    view.setSize (180, 6); // too small for either: nothing inverted
    const auto small = view.geometry();
    EXPECT_FLOAT_EQ (small.overviewBar.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (small.overviewBar.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ (small.fitButton.getWidth(), 40.0f);
    EXPECT_FLOAT_EQ (small.fitButton.getHeight(), 0.0f);
}

TEST (LaneViewGeometry, HitTestsAreHalfOpen)
{
    const juce::Rectangle<float> r (10.0f, 20.0f, 30.0f, 40.0f);

    // Left and top edges are inside, right and bottom edges outside, so 10 + 30 = 40 and 20 + 40 =
    // 60 miss; a zero-width rectangle contains nothing.
    EXPECT_TRUE (LaneView::contains (r, { 10.0f, 20.0f }));
    EXPECT_TRUE (LaneView::contains (r, { 39.99f, 59.99f }));
    EXPECT_FALSE (LaneView::contains (r, { 40.0f, 30.0f }));
    EXPECT_FALSE (LaneView::contains (r, { 20.0f, 60.0f }));
    EXPECT_FALSE (LaneView::contains (r, { 9.99f, 30.0f }));
    EXPECT_FALSE (LaneView::contains ({ 10.0f, 20.0f, 0.0f, 40.0f }, { 10.0f, 30.0f }));
}

struct ZoneCase
{
    float blockWidth;
    float x;             // from the block's left edge
    LaneView::Zone zone;
};

class PhraseZones : public ::testing::TestWithParam<ZoneCase> {};

// Each edge band is a quarter of the block's width but at most 8 pixels: 20 gives 5, 100 gives 8,
// and 3 gives 0.75. A point on a band's inner border still belongs to the edge, so 5.0 is head and
// 15.0 = 20 − 5 is tail.
TEST_P (PhraseZones, EdgeBandsAreAQuarterOfTheBlockUpToEightPixels)
{
    LaneView::PhraseHit hit;
    hit.block = { 100.0f, 0.0f, GetParam().blockWidth, 50.0f };
    EXPECT_EQ (LaneView::zoneOf (hit, 100.0f + GetParam().x), GetParam().zone);
}

INSTANTIATE_TEST_SUITE_P (Bands, PhraseZones, ::testing::Values (
    ZoneCase { 20.0f, 5.0f, LaneView::headZone },     // exactly at the 5-pixel border
    ZoneCase { 20.0f, 5.01f, LaneView::moveZone },
    ZoneCase { 20.0f, 14.99f, LaneView::moveZone },
    ZoneCase { 20.0f, 15.0f, LaneView::tailZone },
    ZoneCase { 100.0f, 8.0f, LaneView::headZone },
    ZoneCase { 100.0f, 8.5f, LaneView::moveZone },
    ZoneCase { 100.0f, 92.0f, LaneView::tailZone },
    ZoneCase { 100.0f, 91.5f, LaneView::moveZone },
    ZoneCase { 3.0f, 1.5f, LaneView::moveZone },      // 0.75-pixel bands leave a middle
    ZoneCase { 3.0f, 0.7f, LaneView::headZone }));

// Painting places t at hw + lw × (t − viewStart) / viewLength; xToTime must take it back.
TEST (LaneViewGeometry, TimeAndPixelRoundTripAtEveryZoom)
{
    LaneView view;
    view.setSize (980, 560);
    const auto g = view.geometry();

    for (const auto& [start, length] : { std::pair { 0.0, 0.05 }, std::pair { 3.25, 1.0 },
                                        std::pair { 12.0, 37.5 }, std::pair { 100.0, 600.0 } })
    {
        view.viewStart = start;
        view.viewLength = length;

        // The lane column's left edge gives viewStart exactly, with no tolerance.
        EXPECT_EQ (view.xToTime (g.headerWidth), start);
        EXPECT_NEAR (view.xToTime (g.headerWidth + g.laneWidth), start + length, 1.0e-12 * length);

        // Fractions below 0 and above 1 test points left of the lanes and past their right edge,
        // where the same linear mapping must still hold.
        for (const auto fraction : { -0.25, 0.0, 0.1, 0.5, 0.999, 1.3 })
        {
            const auto t = start + fraction * length;
            const auto x = static_cast<float> (g.headerWidth + g.laneWidth * (t - start) / length);
            // A float pixel near 1000 is exact to about 1e-4 pixel.
            EXPECT_NEAR (view.xToTime (x), t, 2.0e-4 * length / g.laneWidth) << start << " " << length << " " << fraction;
        }
    }
}

struct ClampCase
{
    const char* name;
    double timelineStart, timelineEnd;
    double viewStart, viewLength;
    double expectedStart, expectedLength;
};

class ClampView : public ::testing::TestWithParam<ClampCase> {};

TEST_P (ClampView, KeepsTheVisibleRangeOnTheTimeline)
{
    const auto& c = GetParam();
    LaneView view;
    view.setSize (980, 560);
    view.timelineStart = c.timelineStart;
    view.timelineEnd = c.timelineEnd;
    view.viewStart = c.viewStart;
    view.viewLength = c.viewLength;

    // clampView keeps the length between 0.05 s and the timeline's length, and it moves the start
    // so the view stays on the timeline: 9.5 + 1 past an end of 10 pulls the start back to 9. On a
    // timeline shorter than 0.05 s the minimum length wins. A view starting inside then ends at
    // the timeline's end (−0.03 + 0.05 = 0.02), while one starting before the timeline starts at
    // 0.
    view.clampView();

    EXPECT_NEAR (view.viewStart, c.expectedStart, 1.0e-12);
    EXPECT_NEAR (view.viewLength, c.expectedLength, 1.0e-12);
}

INSTANTIATE_TEST_SUITE_P (Ranges, ClampView, ::testing::Values (
    ClampCase { "Inside", 0.0, 10.0, 2.0, 3.0, 2.0, 3.0 },
    ClampCase { "TooShort", 0.0, 10.0, 2.0, 0.01, 2.0, 0.05 },
    ClampCase { "LongerThanTimeline", 0.0, 10.0, 2.0, 25.0, 0.0, 10.0 },
    ClampCase { "BeforeStart", 5.0, 10.0, 4.0, 2.0, 5.0, 2.0 },
    ClampCase { "PastEnd", 0.0, 10.0, 9.5, 1.0, 9.0, 1.0 },
    ClampCase { "AtEnd", 0.0, 10.0, 9.0, 1.0, 9.0, 1.0 },
    // A timeline shorter than the smallest view: the view starts before the timeline.
    ClampCase { "TinyTimelineFromInside", 0.0, 0.02, 0.01, 1.0, -0.03, 0.05 },
    ClampCase { "TinyTimelineFromBefore", 0.0, 0.02, -1.0, 1.0, 0.0, 0.05 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The lanes get 252 − 22 − 26 − 4 = 200 pixels, the area every test here divides.
class LaneHeights : public ::testing::Test
{
protected:
    // A lane area of exactly 200 pixels.
    void SetUp() override { view.setSize (980, 252); }

    void addLanes (int count)
    {
        // Replaces every lane with a default one of weight 1, so each call leaves exactly count
        // lanes.
        view.lanes.assign (static_cast<size_t> (count), corvane::Lane {});
    }

    LaneView view;
};

TEST_F (LaneHeights, LanesFillTheAreaUntilTheyReachTheirMinimum)
{
    ASSERT_FLOAT_EQ (view.geometry().lanesHeight, 200.0f);
    // With no lanes the unit height is the 66-pixel minimum.
    EXPECT_FLOAT_EQ (view.unitHeight(), 66.0f);

    addLanes (3);
    // Three lanes of weight 1 fit, and each gets a third of 200.
    EXPECT_FLOAT_EQ (view.unitHeight(), 200.0f / 3.0f);
    EXPECT_FLOAT_EQ (view.totalLaneHeight(), 200.0f);

    addLanes (4);
    // Four lanes would get 50 each, below the minimum, so each keeps 66 and together they overrun
    // the area: 4 × 66 = 264.
    EXPECT_FLOAT_EQ (view.unitHeight(), 66.0f);
    EXPECT_FLOAT_EQ (view.totalLaneHeight(), 264.0f);

    // The lightest lane keeps 66 pixels.
    addLanes (3);
    view.lanes[0].heightWeight = 0.5f;
    // The unit is chosen so the 0.5 lane still gets 66: 66 / 0.5 = 132, and the total is 132 ×
    // (0.5 + 1 + 1) = 330.
    EXPECT_FLOAT_EQ (view.unitHeight(), 132.0f);
    EXPECT_FLOAT_EQ (view.totalLaneHeight(), 330.0f);
}

TEST_F (LaneHeights, ScrollStaysWithinTheOverflow)
{
    addLanes (4); // 264 pixels in 200

    // The scroll range is 0 to 264 − 200 = 64, and values outside it are pulled to its ends.
    for (const auto& [scroll, expected] : { std::pair { -5.0f, 0.0f }, std::pair { 30.0f, 30.0f },
                                           std::pair { 64.0f, 64.0f }, std::pair { 500.0f, 64.0f } })
    {
        view.vScroll = scroll;
        view.clampView();
        EXPECT_FLOAT_EQ (view.vScroll, expected) << scroll;
    }

    addLanes (2);
    view.vScroll = 10.0f;
    view.clampView();
    // Two lanes fit in 200, so there is nothing to scroll and any offset returns to 0.
    EXPECT_FLOAT_EQ (view.vScroll, 0.0f);
}

TEST (LaneViewState, StartsAsTheEditorExpects)
{
    // The view is never sized, so only initial member values are read.
    const LaneView view;

    EXPECT_EQ (view.sampleRate, 48000.0);
    EXPECT_EQ (view.timelineStart, 0.0);
    EXPECT_EQ (view.timelineEnd, 1.0);
    EXPECT_EQ (view.viewStart, 0.0);
    EXPECT_EQ (view.viewLength, 1.0);
    EXPECT_EQ (view.vScroll, 0.0f);
    EXPECT_FALSE (view.userView);
    EXPECT_EQ (view.cutPreviewX, -1.0f);
    EXPECT_EQ (view.mousePosition, juce::Point<float> (-1.0f, -1.0f));
    EXPECT_EQ (view.playhead, -1.0);
    EXPECT_FALSE (view.playing);
    EXPECT_EQ (view.mouseMode, LaneView::noGesture);
    EXPECT_EQ (view.dragZone, LaneView::moveZone);
    EXPECT_EQ (view.dragHit.result, nullptr);
    EXPECT_EQ (view.pressViewLength, 1.0);
    EXPECT_FALSE (view.editCommitted || view.dragStarted);
    EXPECT_TRUE (view.lanes.empty() && view.phraseHits.empty() && view.peakCache.empty());
}
} // namespace
