// Presses, drags, hovering and the lane view's requests as the panel passes them to the editor.
#include "panel_support.h"

#include <gtest/gtest.h>

namespace
{

using Calls = std::vector<std::string>;
using corvane::CorvanePanel;
using corvane::Role;

// At 980 x 560: GUIDE (22, 66, 461, 64), ALIGN TO GUIDE (497, 66, 461, 64), TIGHTNESS (22, 498, 345, 46),
// PITCH (395, 498, 345, 46), toggle (768, 504, 190, 34) with its middle at x 863.
class PanelInput : public ::testing::Test
{
protected:
    // LoggedPanel records each editor callback as a string in calls, with its arguments;
    // dereferencing it gives the panel.
    paneltest::LoggedPanel logged;
    CorvanePanel& panel = *logged;

    // Each test starts from a double's state, in which the sliders and the toggle take presses,
    // unless the test changes the role.
    void SetUp() override { panel.state = paneltest::doubleState(); }

    // Clears the log first, so the result holds only this press's calls; drags and releases made
    // afterwards add to logged.calls.
    Calls pressAt (float x, float y)
    {
        logged.calls.clear();
        paneltest::press (panel, x, y);
        return logged.calls;
    }
};

// expected is the whole ordered list of callback strings; an empty list means the press must reach
// no callback at all.
struct PressCase
{
    float x, y;
    Role role;
    Calls expected;
};

class PanelPress : public PanelInput, public ::testing::WithParamInterface<PressCase>
{
};

TEST_P (PanelPress, CallsExactlyTheControlsCallbackOnce)
{
    const auto& c = GetParam();
    // Set for each case because only Role::Double lets the toggle take presses, while the buttons
    // answer under any role.
    panel.state.role = c.role;
    EXPECT_EQ (pressAt (c.x, c.y), c.expected) << "press at " << c.x << ", " << c.y;
    // a press on a button or the toggle starts no slider drag
    EXPECT_FALSE (panel.draggingTightness || panel.draggingPitch);
}

// The points follow from the 980 x 560 layout above: GUIDE covers x 22 up to 483 (22 + 461) and y
// 66 up to 130, so 482.99, 129.99 is inside and 483 is not. The toggle covers 768 up to 958, so
// its middle is 768 + 190 / 2 = 863.
INSTANTIATE_TEST_SUITE_P (
    ButtonsAndToggle, PanelPress,
    ::testing::Values (
        // buttons: top-left corner inside, right and bottom edges outside (half-open)
        PressCase { 22, 66, Role::None, { "guide" } },
        PressCase { 482.99f, 129.99f, Role::None, { "guide" } },
        PressCase { 483, 100, Role::None, {} },          // the gap between the buttons
        PressCase { 496.99f, 100, Role::None, {} },
        PressCase { 497, 100, Role::None, { "align" } },
        PressCase { 957.99f, 66, Role::Guide, { "align" } }, // drawn disabled, still reaches the editor
        PressCase { 958, 100, Role::None, {} },
        PressCase { 300, 130, Role::None, {} },          // the status line below
        PressCase { 21.99f, 100, Role::None, {} },
        PressCase { 300, 65.99f, Role::Guide, {} },      // header band above
        PressCase { 300, 66, Role::Guide, { "guide" } },
        // the toggle splits at its middle: the middle itself is AFTER
        PressCase { 863, 520, Role::Double, { "beforeAfter after" } },
        PressCase { 862, 520, Role::Double, { "beforeAfter before" } },
        PressCase { 768, 504, Role::Double, { "beforeAfter before" } },
        PressCase { 957.99f, 537.99f, Role::Double, { "beforeAfter after" } },
        PressCase { 958, 520, Role::Double, {} },
        PressCase { 800, 538, Role::Double, {} },
        // only a double's toggle takes presses
        PressCase { 800, 520, Role::Guide, {} },
        PressCase { 900, 520, Role::None, {} }));

// Even with no aligned regions, a press left of the toggle's middle at x 863 is still reported as
// before.
TEST_F (PanelInput, ToggleOfADoubleWithoutAlignedRegionsStillTakesPresses)
{
    panel.state = paneltest::doubleState (0);
    EXPECT_EQ (pressAt (800, 520), Calls { "beforeAfter before" });
}

TEST_F (PanelInput, EmptyCallbacksAreNeverCalled)
{
    // A panel built without LoggedPanel has empty callbacks; the clicks on GUIDE, ALIGN and the
    // toggle only need to return.
    CorvanePanel bare;
    bare.setSize (980, 560);
    bare.state = paneltest::doubleState();
    for (const auto& [x, y] : { std::pair { 100.0f, 100.0f }, std::pair { 600.0f, 100.0f }, std::pair { 800.0f, 520.0f } })
        paneltest::click (bare, x, y);

    // the slider drag still runs without a listener, and shows its value
    paneltest::press (bare, 22.0f + 0.25f * 345.0f, 520.0f);
    EXPECT_TRUE (bare.draggingTightness);
    // The release at 0, 0 does not move the value: the state takes the pending 0.25, and pending
    // goes back to -1, the mark that no drag is under way.
    bare.mouseUp (paneltest::mouseAt (bare, 0, 0));
    EXPECT_FALSE (bare.draggingTightness);
    EXPECT_DOUBLE_EQ (bare.state.tightness, 0.25);
    EXPECT_EQ (bare.pendingTightness, -1.0);
}

// ---- sliders

TEST_F (PanelInput, SliderValueReachesTheEditorOnlyOnRelease)
{
    const float left = panel.tightnessBounds.getX(), width = panel.tightnessBounds.getWidth();

    // The press itself calls nothing; it starts the drag and sets the pending value to the
    // fraction under the pointer, 0.5.
    EXPECT_TRUE (pressAt (left + 0.5f * width, 520).empty());
    EXPECT_TRUE (panel.draggingTightness);
    EXPECT_DOUBLE_EQ (panel.pendingTightness, 0.5);

    for (const float fraction : { 0.6f, 0.2f, 0.75f })
    {
        panel.mouseDrag (paneltest::mouseAt (panel, left + fraction * width, 100.0f)); // only x counts
        EXPECT_DOUBLE_EQ (panel.pendingTightness, (double) fraction);
    }
    EXPECT_TRUE (logged.calls.empty());
    EXPECT_DOUBLE_EQ (panel.state.tightness, 1.0); // the state keeps its value during the drag

    panel.mouseUp (paneltest::mouseAt (panel, left + 0.75f * width, 100.0f));
    // The release sends the last pending value once, formatted as "tightness 0.75", and copies it
    // into the state.
    EXPECT_EQ (logged.calls, Calls { "tightness 0.75" });
    EXPECT_FALSE (panel.draggingTightness);
    EXPECT_DOUBLE_EQ (panel.state.tightness, 0.75);
    EXPECT_EQ (panel.pendingTightness, -1.0);

    // a release without a drag sends nothing
    panel.mouseUp (paneltest::mouseAt (panel, 0, 0));
    // A second release with no drag under way adds nothing, so the log still holds one call.
    EXPECT_EQ (logged.calls.size(), 1u);
}

TEST_F (PanelInput, DragPastEitherEndHoldsTheValueAndReleasesOnce)
{
    const auto& bounds = panel.pitchBounds;
    // Pressing on the top edge, 10 px in from the left, is inside the slider and starts a pitch
    // drag.
    pressAt (bounds.getX() + 10.0f, bounds.getY());
    ASSERT_TRUE (panel.draggingPitch);

    // 300 px past the right end holds the value at 1.0; -50 px holds it at 0.0, and y 900 does not
    // matter once the drag has started.
    panel.mouseDrag (paneltest::mouseAt (panel, bounds.getRight() + 300.0f, 0));
    EXPECT_EQ (panel.pendingPitch, 1.0);
    panel.mouseDrag (paneltest::mouseAt (panel, -50.0f, 900.0f));
    EXPECT_EQ (panel.pendingPitch, 0.0);
    panel.mouseUp (paneltest::mouseAt (panel, -50.0f, 900.0f));
    // Only the release reports, once, with the last held value, which prints as "pitch 0".
    EXPECT_EQ (logged.calls, Calls { "pitch 0" });
    EXPECT_EQ (panel.state.pitchAmount, 0.0);
    EXPECT_EQ (panel.pendingPitch, -1.0);
}

TEST_F (PanelInput, ReleaseAtAnUnchangedValueStillReportsIt)
{
    panel.state.tightness = 1.0;
    // Pressed a hair inside the right end because the edge itself is outside; the value is then
    // about 1.0, which the state already holds.
    pressAt (panel.tightnessBounds.getRight() - 0.001f, 520);
    panel.mouseDrag (paneltest::mouseAt (panel, 5000.0f, 520));
    panel.mouseUp (paneltest::mouseAt (panel, 5000.0f, 520));
    // It is sent even though the state already held 1.0.
    EXPECT_EQ (logged.calls, Calls { "tightness 1" });
}

TEST_F (PanelInput, SliderGripReachesEightPixelsAboveAndBelow)
{
    const auto& t = panel.tightnessBounds;
    const float x = t.getX() + 100.0f;
    struct Case { float y; bool starts; };
    // The grip reaches 8 px above (8 starts a drag, 9 does not) but below it stops short of 8
    // (7.99 starts, 8 does not).
    for (const auto c : { Case { t.getY() - 7.0f, true }, Case { t.getY() - 8.0f, true }, Case { t.getY() - 9.0f, false },
                          Case { t.getBottom() + 7.99f, true }, Case { t.getBottom() + 8.0f, false } })
    {
        // Cleared before each case, since a case that started a drag would otherwise carry its
        // flag into the next.
        panel.draggingTightness = false;
        pressAt (x, c.y);
        EXPECT_EQ (panel.draggingTightness, c.starts) << "y offset " << c.y - t.getY();
    }
    // and not to the right: the edge itself belongs outside
    panel.draggingTightness = false;
    // The right edge is half-open like the buttons, so a press exactly on it starts nothing.
    pressAt (t.getRight(), t.getCentreY());
    EXPECT_FALSE (panel.draggingTightness);
}

TEST_F (PanelInput, SlidersMoveOnlyForADouble)
{
    for (const auto role : { Role::None, Role::Guide })
    {
        panel.state.role = role;
        pressAt (panel.tightnessBounds.getCentreX(), panel.tightnessBounds.getCentreY());
        pressAt (panel.pitchBounds.getCentreX(), panel.pitchBounds.getCentreY());
        EXPECT_FALSE (panel.draggingTightness || panel.draggingPitch);
        // -1 shows that no press set a pending value either.
        EXPECT_EQ (panel.pendingTightness, -1.0);
        EXPECT_EQ (panel.pendingPitch, -1.0);
    }
}

TEST_F (PanelInput, PitchSliderLockedOnlyWhileNoPlanSucceededAndOneFailed)
{
    struct Case { int ok, failed; bool draggable; };
    // The slider is locked only when no plan succeeded and at least one failed, as in 0 ok and 1
    // failed; with nothing tried, or with any success, it moves.
    for (const auto c : { Case { 0, 1, false }, Case { 0, 0, true }, Case { 1, 3, true }, Case { 2, 0, true } })
    {
        panel.state.numPitchOk = c.ok;
        panel.state.numPitchFailed = c.failed;
        // Cleared between cases so that each press is judged on its own.
        panel.draggingPitch = false;
        pressAt (panel.pitchBounds.getCentreX(), panel.pitchBounds.getCentreY());
        EXPECT_EQ (panel.draggingPitch, c.draggable) << c.ok << " ok, " << c.failed << " failed";
    }
}

TEST_F (PanelInput, RefreshDuringADragDoesNotEndIt)
{
    // A press at the left end starts a tightness drag at 0.
    pressAt (panel.tightnessBounds.getX(), 520);
    auto fresh = paneltest::doubleState();
    fresh.tightness = 0.9;
    // Replacing the whole state mid-drag, as a refresh does, leaves draggingTightness set.
    panel.state = fresh;
    panel.mouseDrag (paneltest::mouseAt (panel, panel.tightnessBounds.getX() + 0.4f * panel.tightnessBounds.getWidth(), 520));
    panel.mouseUp (paneltest::mouseAt (panel, 0, 0));
    ASSERT_EQ (logged.calls.size(), 1u);
    // The released value overrides the refreshed 0.9; it is compared as (double) 0.4f because the
    // fraction was computed in float.
    EXPECT_DOUBLE_EQ (panel.state.tightness, (double) 0.4f);
}

// ---- hover

TEST_F (PanelInput, HoverFollowsThePointerAndClearsOnExit)
{
    struct Case { float x, y; int id; };
    // x 490 lies in the 14 px gap between the buttons (483 up to 497), and 100, 520 is on
    // TIGHTNESS; neither gives a hover id.
    for (const auto c : { Case { 100, 100, CorvanePanel::hoverGuideButton }, Case { 600, 100, CorvanePanel::hoverAlignButton },
                          Case { 862, 520, CorvanePanel::hoverBefore }, Case { 863, 520, CorvanePanel::hoverAfter },
                          Case { 490, 100, CorvanePanel::hoverNone }, Case { 100, 520, CorvanePanel::hoverNone } })
    {
        panel.mouseMove (paneltest::mouseAt (panel, c.x, c.y));
        EXPECT_EQ (panel.hoverId, c.id) << c.x << ", " << c.y;
    }
    panel.mouseMove (paneltest::mouseAt (panel, 100, 100));
    // Leaving the panel clears the hover even when the pointer last stood on a button.
    panel.mouseExit (paneltest::mouseAt (panel, 100, 100));
    EXPECT_EQ (panel.hoverId, CorvanePanel::hoverNone);
    // Hovering alone calls nothing in the editor.
    EXPECT_TRUE (logged.calls.empty());
}

// ---- the wheel and the lane view's requests

TEST_F (PanelInput, WheelOutsideTheLaneViewGoesNowhere)
{
    // JUCE's default mouseWheelMove passes the event to the parent, so Parent counts what the
    // panel lets through; the event goes to the panel itself, not to its lane-view child.
    struct Parent : juce::Component
    {
        int wheels = 0;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
    } parent;
    parent.addAndMakeVisible (panel);

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    panel.mouseWheelMove (paneltest::mouseAt (panel, 100, 300), wheel);
    EXPECT_EQ (parent.wheels, 0);
    // Detached before parent, a local of this test, is destroyed, so the panel keeps no pointer to
    // a component that is gone.
    parent.removeChildComponent (&panel);
}

TEST_F (PanelInput, LaneViewRequestsAreForwardedWithTheirArguments)
{
    auto& lanes = panel.laneView;
    // Each call goes through the forwarder the panel set on the lane view, which logs its name and
    // arguments; doubles print in shortest form, so 2.0 is logged as "2".
    lanes.onSelectTrack (11);
    lanes.onChooseGuide (12);
    lanes.onMute (13);
    lanes.onSolo (14);
    lanes.onPhraseEdit (15, 1.5, corvane::PhraseEdit { 0.25, -0.125, 0.5 });
    lanes.onResetEdits (16);
    lanes.onCut (17, 2.0, 3.0, 2.5);
    lanes.onUncut (18, 4.0, 4.75);
    // false is logged as "stay" and true as "play".
    lanes.onSeek (5.5, false);
    lanes.onSeek (6.5, true);

    EXPECT_EQ (logged.calls, (Calls { "selectTrack 11", "chooseGuide 12", "mute 13", "solo 14",
                                      "phraseEdit 15 1.5 0.25 -0.125 0.5", "resetEdits 16", "cut 17 2 3 2.5",
                                      "uncut 18 4 4.75", "seek 5.5 stay", "seek 6.5 play" }));
}

TEST (PanelForwarders, DoNothingWhileThePanelsCallbacksAreEmpty)
{
    CorvanePanel panel;
    auto& lanes = panel.laneView;
    // The panel sets every forwarder even while its own callbacks are empty, so the lane view can
    // call them without a check; the calls below must then do nothing and return.
    ASSERT_TRUE (lanes.onSelectTrack && lanes.onChooseGuide && lanes.onMute && lanes.onSolo && lanes.onPhraseEdit
                 && lanes.onResetEdits && lanes.onCut && lanes.onUncut && lanes.onSeek);
    lanes.onSelectTrack (1);
    lanes.onChooseGuide (1);
    lanes.onMute (1);
    lanes.onSolo (1);
    lanes.onPhraseEdit (1, 0.0, {});
    lanes.onResetEdits (1);
    lanes.onCut (1, 0.0, 1.0, 0.5);
    lanes.onUncut (1, 0.0, 0.5);
    lanes.onSeek (1.0, true);
}

} // namespace
