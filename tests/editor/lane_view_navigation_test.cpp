// Lane and chip presses, the ruler, the overview bar, FIT, the wheel and the pinch.
#include "lane_view_fixture.h"

namespace
{
using corvane::LaneView;
using namespace laneviewtest;

// One table row for a press test: the label that becomes the test name, the pointer position, and
// the exact list of callback records the press must produce.
struct PressCase
{
    const char* name;
    juce::Point<float> at;
    std::vector<Call> expected;
};

// Shares the fixture with the plain tests, so every row starts from the same two lanes. Lane 0
// spans y 22..196 and lane 1 spans y 196..370 when vScroll is zero.
class LanePress : public LaneViewTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P (LanePress, SelectsTheLaneWhoseSlotHoldsThePress)
{
    // The click must leave mouseMode at noGesture. A press that only selects must not leave a
    // gesture open that later drags would act on.
    click (GetParam().at);
    EXPECT_EQ (calls, GetParam().expected);
    EXPECT_EQ (view.mouseMode, LaneView::noGesture);
}

// The rows test the slot edges. y 195.9 still belongs to the guide lane and 196.0 starts the
// double lane. y 370 is already past the lanes. y 21 lies in the gap between the ruler (y below
// 20) and the first lane. The header column at y 10 counts as neither a lane nor the ruler.
INSTANTIATE_TEST_SUITE_P (Slots, LanePress, ::testing::Values (
    PressCase { "GuideLane", { 500.0f, 100.0f }, { select (guideTrack) } },
    PressCase { "GuideLaneLastRow", { 500.0f, 195.9f }, { select (guideTrack) } },
    PressCase { "DoubleLaneFirstRow", { 500.0f, 196.0f }, { select (doubleTrack) } },
    PressCase { "DoubleLaneHeader", { 100.0f, 369.9f }, { select (doubleTrack) } },
    PressCase { "BelowTheLanes", { 500.0f, 370.0f }, {} },
    PressCase { "BetweenRulerAndLanes", { 500.0f, 21.0f }, {} },
    PressCase { "AboveTheHeaderColumn", { 100.0f, 10.0f }, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// Hit testing has to subtract vScroll. With vScroll 50, y 150 falls in lane 1 (146..320) and y 145
// falls in lane 0, although without the scroll both points would be in lane 0.
TEST_F (LaneViewTest, ScrolledLanesAreFoundWhereTheyAreShown)
{
    view.vScroll = 50.0f; // lane 0 at -28..146, lane 1 at 146..320
    click ({ 500.0f, 150.0f });
    click ({ 500.0f, 145.0f });
    EXPECT_EQ (calls, (std::vector<Call> { select (doubleTrack), select (guideTrack) }));
}

// An empty lane list must not be indexed. A press in the lane area then gives no callback at all.
TEST_F (LaneViewTest, NoLanesNoSelection)
{
    view.lanes.clear();
    click ({ 500.0f, 100.0f });
    EXPECT_TRUE (calls.empty());
}

// Sets up four chip lists over the two lanes. Their rectangles are x, y, width and height. The
// reset chip sits at 20..60 × 60..76, and the second mute chip sits at 120..140 × 204..222, inside
// lane 1.
class ChipPress : public LaneViewTest, public ::testing::WithParamInterface<PressCase>
{
protected:
    void SetUp() override
    {
        LaneViewTest::SetUp();
        view.resetChipHits = { { { 20.0f, 60.0f, 40.0f, 16.0f }, doubleTrack } };
        view.muteChipHits = { { { 120.0f, 30.0f, 20.0f, 18.0f }, guideTrack }, { { 120.0f, 204.0f, 20.0f, 18.0f }, doubleTrack } };
        view.soloChipHits = { { { 144.0f, 30.0f, 20.0f, 18.0f }, guideTrack } };
        view.guideChipHits = { { { 18.0f, 240.0f, 100.0f, 15.0f }, doubleTrack } };
    }
};

// A hit on a chip sends that chip's callback with the chip's lane index. The reset, mute and solo
// chips send no select, while the guide chip sends a select first.
TEST_P (ChipPress, CallsTheChipsCallbackInsteadOfSelecting)
{
    click (GetParam().at);
    EXPECT_EQ (calls, GetParam().expected);
}

// The last two rows press exactly on a right edge (x 60 = 20 + 40) and a bottom edge (y 48 = 30 +
// 18). Those points fall outside the chip, so the press falls through to selecting the lane. This
// shows that chip rectangles exclude their far edges.
INSTANTIATE_TEST_SUITE_P (Chips, ChipPress, ::testing::Values (
    PressCase { "Reset", { 30.0f, 65.0f }, { { "resetEdits", { double (doubleTrack) } } } },
    PressCase { "Mute", { 125.0f, 35.0f }, { { "mute", { double (guideTrack) } } } },
    PressCase { "MuteOfSecondLane", { 120.0f, 221.9f }, { { "mute", { double (doubleTrack) } } } },
    PressCase { "Solo", { 150.0f, 35.0f }, { { "solo", { double (guideTrack) } } } },
    PressCase { "GuideChipSelectsFirst", { 50.0f, 245.0f },
                { select (doubleTrack), { "chooseGuide", { double (doubleTrack) } } } },
    PressCase { "RightOfResetChip", { 60.0f, 65.0f }, { select (guideTrack) } },
    PressCase { "BelowMuteChip", { 125.0f, 48.0f }, { select (guideTrack) } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ChipPress, ChipWithoutCallbackLeavesThePressToTheLane)
{
    // With a null onMute, a press on the mute chip behaves like a plain lane press. A chip only
    // captures the press when it has a callback to call.
    view.onMute = nullptr;
    click ({ 125.0f, 35.0f });
    EXPECT_EQ (calls, (std::vector<Call> { select (guideTrack) }));
}

TEST_F (ChipPress, ChipListsAreTriedInOrder)
{
    // A mute chip under the reset chip: the reset chip wins.
    view.muteChipHits.push_back ({ { 20.0f, 60.0f, 40.0f, 16.0f }, guideTrack });
    // Both chips cover (30, 65), but the reset list is searched before the mute list, so only
    // resetEdits is recorded.
    click ({ 30.0f, 65.0f });
    EXPECT_EQ (calls, (std::vector<Call> { { "resetEdits", { double (doubleTrack) } } }));
}

// Shift+command on a chip does both things: the chip's callback fires once on the press, and the
// press still opens a pan gesture.
TEST_F (ChipPress, ShiftCommandOnAChipStillPressesItAndThenPans)
{
    view.viewStart = 5.0;
    press ({ 125.0f, 35.0f }, shift | command);
    EXPECT_EQ (calls, (std::vector<Call> { { "mute", { double (guideTrack) } } }));
    EXPECT_EQ (view.mouseMode, LaneView::panGesture);

    // Dragging 41 pixels right moves the view 41 / 82 = 0.5 s earlier, from 5.0 to 4.5. The size
    // check afterwards shows the drag and release added no further callback.
    drag ({ 125.0f + 41.0f, 35.0f }, shift | command);
    release ({ 125.0f + 41.0f, 35.0f });
    EXPECT_NEAR (view.viewStart, 4.5, 1.0e-9);
    EXPECT_TRUE (view.userView);
    EXPECT_EQ (calls.size(), 1u);
}

// Eight lanes of 66 pixels (528) overflow the 348-pixel lane area, so a vertical drag has room to
// scroll.
TEST_F (LaneViewTest, ShiftCommandDragPansTimeAndScrollsLanes)
{
    view.lanes.resize (8, view.lanes[0]); // 8 × 66 = 528 pixels in 348
    view.viewStart = 5.0;

    press ({ 600.0f, 100.0f }, shift | command);
    EXPECT_TRUE (calls.empty()); // a pan press selects nothing
    // Moving 82 pixels left shifts the start 1 s later (82 pixels = 1 s at 10 s over 820). Moving
    // 40 pixels up scrolls the lanes 40 pixels down. Both offsets are measured from the press
    // point.
    drag ({ 600.0f - 82.0f, 100.0f - 40.0f }, shift | command);
    EXPECT_NEAR (view.viewStart, 6.0, 1.0e-9);
    EXPECT_FLOAT_EQ (view.vScroll, 40.0f);

    // Back at x 600 the time offset returns to zero, giving 5.0. The 1000-pixel upward move would
    // scroll past the end, so vScroll is clamped to the overflow.
    drag ({ 600.0f, 100.0f - 1000.0f }, shift | command);
    EXPECT_NEAR (view.viewStart, 5.0, 1.0e-9);
    EXPECT_FLOAT_EQ (view.vScroll, 180.0f); // 528 - 348
    EXPECT_TRUE (view.userView);
}

//==============================================================================
TEST_F (LaneViewTest, RulerClickSeeksOnRelease)
{
    // A ruler press only records the gesture; the seek waits for the release. At viewStart 0, x
    // 590 maps to (590 − 180) / 82 = 5 s.
    press ({ 590.0f, 10.0f });
    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (view.mouseMode, LaneView::rulerGesture);

    release ({ 590.0f, 10.0f });
    // The seek sends the time and 0.0 as its second argument, and the view's own playhead follows.
    EXPECT_EQ (calls, (std::vector<Call> { { "seek", { 5.0, 0.0 } } }));
    EXPECT_DOUBLE_EQ (view.playhead, 5.0);
    EXPECT_EQ (view.mouseMode, LaneView::noGesture);
}

// One ruler drag row: the press and release points, the expected callbacks, and the view start,
// length and userView flag that must hold after the release.
struct RulerDragCase
{
    const char* name;
    juce::Point<float> from, to;
    std::vector<Call> expected;
    double viewStart, viewLength;
    bool userView;
};

class RulerDrag : public LaneViewTest, public ::testing::WithParamInterface<RulerDragCase> {};

TEST_P (RulerDrag, SmallMovesSeekLargerOnesZoomAndPan)
{
    const auto& c = GetParam();
    view.viewStart = 5.0;

    // Every row drags in a single step and releases at the same point, so the result depends only
    // on the total offset from the press.
    press (c.from);
    drag (c.to);
    release (c.to);

    EXPECT_EQ (calls, c.expected);
    EXPECT_NEAR (view.viewStart, c.viewStart, 1.0e-9);
    EXPECT_NEAR (view.viewLength, c.viewLength, 1.0e-9);
    EXPECT_EQ (view.userView, c.userView);
}

// Under three pixels in both axes counts as a click. The seek time comes from the release point: 5
// + (592 − 180) / 82. Three horizontal pixels pan instead of seeking. Vertical distance zooms: 60
// pixels down doubles the length and 60 up halves it. The time at the press point stays under it,
// so 10 − 410 × 20 / 820 = 0 and 10 − 410 × 5 / 820 = 7.5. 300 pixels down would pass the 20 s
// timeline, so the length stops at 20.
INSTANTIATE_TEST_SUITE_P (Moves, RulerDrag, ::testing::Values (
    // 2 pixels: the small zoom is undone and the seek uses the release point; the drag already
    // counted as a user view.
    RulerDragCase { "TwoPixelsSeeks", { 590.0f, 10.0f }, { 592.0f, 10.0f }, { { "seek", { 5.0 + 412.0 / 82.0, 0.0 } } }, 5.0, 10.0, true },
    RulerDragCase { "DiagonalUnderThreeSeeks", { 590.0f, 5.0f }, { 592.0f, 7.0f }, { { "seek", { 5.0 + 412.0 / 82.0, 0.0 } } }, 5.0, 10.0, true },
    RulerDragCase { "ThreePixelsPans", { 590.0f, 10.0f }, { 593.0f, 10.0f }, {}, 5.0 - 3.0 / 82.0, 10.0, true },
    // The time under the press point stays: 10 s at x 590.
    RulerDragCase { "SixtyDownDoubles", { 590.0f, 5.0f }, { 590.0f, 65.0f }, {}, 0.0, 20.0, true },
    RulerDragCase { "SixtyUpHalves", { 590.0f, 19.0f }, { 590.0f, -41.0f }, {}, 7.5, 5.0, true },
    RulerDragCase { "ZoomOutStopsAtTheTimeline", { 590.0f, 5.0f }, { 590.0f, 305.0f }, {}, 0.0, 20.0, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// The ruler ends at y 20. A click at 19.9 seeks; a click at 20.0 lands in the gap and records
// nothing.
TEST_F (LaneViewTest, RulerPressesCountOnlyAboveTwentyPixels)
{
    click ({ 590.0f, 19.9f });
    click ({ 590.0f, 20.0f }); // neither ruler nor lane
    EXPECT_EQ (calls, (std::vector<Call> { { "seek", { 5.0, 0.0 } } }));
}

TEST_F (LaneViewTest, RulerSeekNeverGoesBeforeZero)
{
    view.viewStart = -1.0;
    // At viewStart −1, x 221 maps to −1 + 41 / 82 = −0.5 s. The seek is clamped to 0.
    click ({ 221.0f, 10.0f });
    EXPECT_EQ (calls, (std::vector<Call> { { "seek", { 0.0, 0.0 } } }));
}

// Without a seek listener the playhead still moves: x 344 at viewStart 0 maps to (344 − 180) / 82
// = 2 s.
TEST_F (LaneViewTest, RulerClickMovesThePlayheadWithoutListener)
{
    view.onSeek = nullptr;
    click ({ 344.0f, 10.0f });
    EXPECT_DOUBLE_EQ (view.playhead, 2.0);
}

TEST_F (LaneViewTest, RulerDoubleClickSeeksThenStartsPlayback)
{
    // The third argument is the click count. Only the first release, with a count of 1, seeks.
    press ({ 590.0f, 10.0f }, 0, 1);
    release ({ 590.0f, 10.0f }, 0, 1);
    press ({ 590.0f, 10.0f }, 0, 2);
    release ({ 590.0f, 10.0f }, 0, 2); // the second release leaves the seek to the double-click
    // The double-click handler sends a second seek to the same 5 s, now with 1.0 as its second
    // argument where a single click sends 0.0.
    view.mouseDoubleClick (event ({ 590.0f, 10.0f }, 0, 2));

    EXPECT_EQ (calls, (std::vector<Call> { { "seek", { 5.0, 0.0 } }, { "seek", { 5.0, 1.0 } } }));
    EXPECT_DOUBLE_EQ (view.playhead, 5.0);
}

//==============================================================================
TEST_F (LaneViewTest, OverviewBarJumpsToAPlaceOutsideTheViewThenPans)
{
    // The bar spans 180..954 for the 20-second timeline: x 760.5 is 15 s.
    press ({ 760.5f, 385.0f });
    // A press on the overview bar centres the view on the pressed time, then clamps it. With 15 −
    // 5 = 10 and the largest start 20 − 10 = 10, the view starts at 10. pressViewStart saves that
    // start as the base for dragging, and the jump alone does not set userView.
    EXPECT_EQ (view.mouseMode, LaneView::overviewGesture);
    EXPECT_NEAR (view.viewStart, 10.0, 1.0e-9); // 15 − 5, held at the timeline's end
    EXPECT_NEAR (view.pressViewStart, 10.0, 1.0e-9);
    EXPECT_FALSE (view.userView);

    // 77.4 pixels is 2 s on the 774-pixel bar for 20 s, so dragging left moves the start from 10
    // to 8. Only the drag marks the view as chosen by the user.
    drag ({ 760.5f - 77.4f, 385.0f });
    EXPECT_NEAR (view.viewStart, 8.0, 1.0e-5);
    EXPECT_TRUE (view.userView);

    release ({ 683.1f, 385.0f });
    EXPECT_TRUE (calls.empty());
}

// The view covers 2..12 s and the press lands on 180 + 774 × 0.25, which is 5 s. Because that time
// is already visible, the press keeps the start.
TEST_F (LaneViewTest, OverviewBarPressInsideTheViewKeepsIt)
{
    view.viewStart = 2.0;
    press ({ 180.0f + 774.0f * 0.25f, 385.0f }); // 5 s
    EXPECT_EQ (view.viewStart, 2.0);
    release ({ 180.0f + 774.0f * 0.25f, 385.0f });
    EXPECT_TRUE (calls.empty());
}

// The FIT button starts at y 378. A click there resets the view to 0..timelineEnd and clears
// userView without sending any callback.
TEST_F (LaneViewTest, FitButtonShowsTheWholeTimeline)
{
    view.viewStart = 3.0;
    view.viewLength = 2.0;
    view.userView = true;

    click ({ 960.0f, 377.9f }); // just above the button
    EXPECT_EQ (view.viewStart, 3.0);

    click ({ 960.0f, 378.0f });
    EXPECT_EQ (view.viewStart, 0.0);
    EXPECT_EQ (view.viewLength, 20.0);
    EXPECT_FALSE (view.userView);
    EXPECT_TRUE (calls.empty());

    view.timelineEnd = 0.02; // fit keeps the smallest span and does not clamp
    view.viewStart = 1.0;
    // A timeline of only 0.02 s gets a view length of 0.05, the smallest span, and the start still
    // goes to 0.
    click ({ 970.0f, 390.0f });
    EXPECT_EQ (view.viewStart, 0.0);
    EXPECT_EQ (view.viewLength, 0.05);
}

//==============================================================================
struct WheelCase
{
    // One wheel row: the lane count, the wheel deltas and modifiers, and the view start, length,
    // vScroll and userView flag expected afterwards.
    const char* name;
    int lanes;
    float deltaX, deltaY;
    int mods;
    double viewStart, viewLength;
    float vScroll;
    bool userView;
};

class Wheel : public LaneViewTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P (Wheel, ZoomsPansOrScrolls)
{
    const auto& c = GetParam();
    view.lanes.resize (static_cast<size_t> (c.lanes), view.lanes[0]);
    view.viewStart = 5.0;
    view.vScroll = 30.0f;
    // clampView runs before the wheel event. With only two lanes the preset vScroll of 30 is reset
    // to 0, which is why the rows for fitting lanes expect 0.
    view.clampView();

    // With the view at 5..15 s, x 590 sits at 10 s, and each zoom keeps that time under the
    // pointer.
    wheel ({ 590.0f, 250.0f }, c.deltaX, c.deltaY, c.mods); // 10 s under the pointer

    EXPECT_NEAR (view.viewStart, c.viewStart, 1.0e-6); // the deltas are floats
    EXPECT_NEAR (view.viewLength, c.viewLength, 1.0e-6);
    EXPECT_FLOAT_EQ (view.vScroll, c.vScroll);
    EXPECT_EQ (view.userView, c.userView);
    EXPECT_TRUE (calls.empty());
}

INSTANTIATE_TEST_SUITE_P (Deltas, Wheel, ::testing::Values (
    WheelCase { "FittingLanesZoomIn", 2, 0.0f, 0.5f, 0, 7.5, 5.0, 0.0f, true },
    WheelCase { "FittingLanesZoomOut", 2, 0.0f, -0.5f, 0, 0.0, 20.0, 0.0f, true },
    // 6 × 66 = 396 in 348: the lanes overflow by more than a pixel and scroll.
    WheelCase { "OverflowScrollsDown", 6, 0.0f, -0.1f, 0, 5.0, 10.0, 42.0f, false },
    WheelCase { "OverflowScrollStopsAtTheEnd", 6, 0.0f, -1.0f, 0, 5.0, 10.0, 48.0f, false },
    WheelCase { "OverflowScrollsUp", 6, 0.0f, 0.1f, 0, 5.0, 10.0, 18.0f, false },
    WheelCase { "CommandZoomsEvenWhenOverflowing", 6, 0.0f, 0.5f, command, 7.5, 5.0, 30.0f, true },
    WheelCase { "ShiftPansWithVerticalDelta", 2, 0.0f, 0.2f, shift, 4.0, 10.0, 0.0f, true },
    WheelCase { "ShiftPansWithTheLargerDelta", 2, -0.4f, 0.2f, shift, 7.0, 10.0, 0.0f, true },
    WheelCase { "SidewaysPans", 6, 0.3f, 0.1f, 0, 3.5, 10.0, 30.0f, true },
    WheelCase { "PanStopsAtTheTimeline", 2, 0.0f, 2.0f, shift, 0.0, 10.0, 0.0f, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LaneViewTest, LanesScrollOnlyWhenTheyOverflowByMoreThanOnePixel)
{
    view.lanes.resize (2);

    for (const auto& [total, scrolls] : { std::pair { 348.5f, false }, std::pair { 349.5f, true } })
    {
        // Sizes lane 0 so that the two lanes add up to exactly the given total. This assumes lane
        // 1 contributes 66 pixels and lane 0 contributes 66 × (1 + weight).
        view.lanes[0].heightWeight = total / 66.0f - 1.0f;
        ASSERT_NEAR (view.totalLaneHeight(), total, 1.0e-3f);
        view.viewStart = 0.0;
        view.viewLength = 10.0;
        view.vScroll = 0.0f;

        // A negative vertical delta either zooms out to the whole 20 s or scrolls down. Which one
        // happens depends only on whether the overflow is more than one pixel.
        wheel ({ 590.0f, 250.0f }, 0.0f, -0.5f);
        EXPECT_EQ (view.viewLength, scrolls ? 10.0 : 20.0) << total;
        // With a 349.5-pixel total the 60-pixel scroll is clamped to the 1.5-pixel overflow. With
        // 348.5 pixels the half-pixel overflow is ignored and vScroll stays 0.
        EXPECT_NEAR (view.vScroll, scrolls ? total - 348.0f : 0.0f, 1.0e-3f) << total;
    }
}

TEST_F (LaneViewTest, PinchZoomsAboutThePointer)
{
    view.viewStart = 5.0;
    // A factor of 2 halves the length about the pointer's 10 s: 10 − 410 × 5 / 820 = 7.5.
    view.mouseMagnify (event ({ 590.0f, 250.0f }), 2.0f);
    EXPECT_NEAR (view.viewLength, 5.0, 1.0e-9);
    EXPECT_NEAR (view.viewStart, 7.5, 1.0e-9);
    EXPECT_TRUE (view.userView);

    view.userView = false;
    // Factors of zero or below are ignored. The length stays 5 and userView stays false, which
    // shows the view was not touched at all.
    view.mouseMagnify (event ({ 590.0f, 250.0f }), 0.0f);
    view.mouseMagnify (event ({ 590.0f, 250.0f }), -1.0f);
    EXPECT_NEAR (view.viewLength, 5.0, 1.0e-9);
    EXPECT_FALSE (view.userView);
}
} // namespace
