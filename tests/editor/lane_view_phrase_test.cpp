// Phrase drags, cuts, resets and un-cuts, and the hover that previews a cut.
#include "lane_view_fixture.h"

namespace
{
using corvane::LaneView;
using namespace laneviewtest;

constexpr double sec = 1.0 / 82.0; // one pixel at 10 s over 820 pixels

// Builds the expected phrase edit record for the double region. Its fields are the phrase's source
// start, the move of the whole phrase, and the change to its start and end edges, in seconds.
Call phraseEdit (double phraseStart, double offset, double head, double tail)
{
    return { "phraseEdit", { double (doubleRegion), phraseStart, offset, head, tail } };
}

// Builds the expected cut record. It names the phrase by its source start and end, and gives the
// cut time in the same source time.
Call cut (double phraseStart, double phraseEnd, double cutTime)
{
    return { "cut", { double (doubleRegion), phraseStart, phraseEnd, cutTime } };
}

// Builds the expected un-cut record. It names the phrase left of the cut by its source start, and
// gives the time of the cut that is joined.
Call uncut (double leftPhraseStart, double cutTime)
{
    return { "uncut", { double (doubleRegion), leftPhraseStart, cutTime } };
}

// One phrase drag row: the press x, the x of each drag step (at least one), and the exact
// callbacks the release must send.
struct DragCase
{
    const char* name;
    float pressX;
    std::vector<float> dragXs;
    std::vector<Call> onRelease;
};

class PhraseDrag : public LaneViewTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P (PhraseDrag, ReachesTheEditorOnlyOnRelease)
{
    const auto& c = GetParam();
    press ({ c.pressX, doubleLaneY });
    EXPECT_EQ (view.mouseMode, LaneView::phraseGesture);

    // Each drag also moves 7 pixels down. Only horizontal motion shapes the edit, and the vertical
    // drift must not leave the phrase gesture.
    for (const auto x : c.dragXs)
        drag ({ x, doubleLaneY + 7.0f });

    // Before the release the only callback is the selection from the press. The edit is held back
    // until the release.
    EXPECT_EQ (calls, (std::vector<Call> { select (doubleTrack) }));

    // The selection is cleared so the release can be checked on its own.
    calls.clear();
    release ({ c.dragXs.back(), doubleLaneY });
    EXPECT_EQ (calls, c.onRelease);
    // editCommitted follows exactly whether the release sent an edit. A drag that ends at zero or
    // under the threshold leaves it false.
    EXPECT_EQ (view.editCommitted, ! c.onRelease.empty());
    EXPECT_EQ (view.mouseMode, LaneView::noGesture);
}

// A drag only starts after more than three pixels. The four pixels up to 348 are not counted, so
// 354 gives 6 pixels. Edges are limited to a share of the phrase length, 40 % outward and 30 %
// inward (0.8 and 0.6 of 2 s), while a move of the whole phrase has no limit. For phrase 3 the new
// offset adds to the 10 ms already stored.
INSTANTIATE_TEST_SUITE_P (Drags, PhraseDrag, ::testing::Values (
    DragCase { "ThreePixelsDoNothing", 344.0f, { 347.0f }, {} },
    DragCase { "BackAndForthUnderTheThreshold", 344.0f, { 347.0f, 341.0f, 344.0f }, {} },
    DragCase { "PixelsUpToTheThresholdDoNotCount", 344.0f, { 348.0f, 354.0f }, { phraseEdit (0.1, 6 * sec, 0, 0) } },
    DragCase { "Leftwards", 344.0f, { 340.0f, 330.0f }, { phraseEdit (0.1, -10 * sec, 0, 0) } },
    DragCase { "BackToWhereItStartedSendsNothing", 344.0f, { 348.0f, 354.0f, 348.0f }, {} },
    DragCase { "MoveHasNoLimit", 344.0f, { 340.0f, 40.0f }, { phraseEdit (0.1, -300 * sec, 0, 0) } },
    // Phrase 0 lasts 2 s: its start edge moves within -0.8..+0.6 s, its end edge within -0.6..+0.8 s.
    DragCase { "HeadLimitEarlier", 264.0f, { 260.0f, 0.0f }, { phraseEdit (0.1, 0, -0.8, 0) } },
    DragCase { "HeadLimitLater", 264.0f, { 268.0f, 900.0f }, { phraseEdit (0.1, 0, 0.6, 0) } },
    DragCase { "HeadInsideLimits", 264.0f, { 268.0f, 290.0f }, { phraseEdit (0.1, 0, 22 * sec, 0) } },
    DragCase { "TailLimitEarlier", 424.0f, { 420.0f, 0.0f }, { phraseEdit (0.1, 0, 0, -0.6) } },
    DragCase { "TailLimitLater", 424.0f, { 428.0f, 999.0f }, { phraseEdit (0.1, 0, 0, 0.8) } },
    // An end edge on a cut is the start edge of the phrase after it (1 s long: at most +0.3 s).
    DragCase { "TailOnACutDragsTheNextHead", 670.0f, { 674.0f, 684.0f }, { phraseEdit (5.1, 0, 10 * sec, 0) } },
    DragCase { "PressOnTheCutIsTheNextPhrase", 672.0f, { 676.0f, 686.0f }, { phraseEdit (5.1, 0, 10 * sec, 0) } },
    DragCase { "NextHeadKeepsItsOwnLimit", 670.0f, { 674.0f, 999.0f }, { phraseEdit (5.1, 0, 0.3, 0) } },
    // Phrase 3 was already moved by 10 ms; its edit grows from there.
    DragCase { "ExistingEditIsTheBase", 844.0f, { 848.0f, 850.0f }, { phraseEdit (7.1, 0.01 + 2 * sec, 0, 0) } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Only the step made with alt held is scaled to a tenth. 348 → 358 with alt adds 1 pixel, and 358
// → 368 without alt adds 10, for a total of 11.
TEST_F (LaneViewTest, AltMakesOnlyItsOwnStepsFine)
{
    press ({ 344.0f, doubleLaneY });
    drag ({ 348.0f, doubleLaneY });
    drag ({ 358.0f, doubleLaneY }, alt);
    drag ({ 368.0f, doubleLaneY });
    release ({ 368.0f, doubleLaneY });

    EXPECT_EQ (calls, (std::vector<Call> { select (doubleTrack), phraseEdit (0.1, 11 * sec, 0, 0) }));
}

TEST_F (LaneViewTest, DragsBelowTwoTenthsOfAMillisecondAreDropped)
{
    // Zooms in so that a pixel (0.05 / 820 s) is about 61 µs, small enough for the 0.2 ms limit to
    // fall between 3 and 4 pixels.
    view.viewLength = 0.05; // a pixel is 61 µs

    for (const auto& [lastX, sent] : { std::pair { 351.0f, false }, std::pair { 352.0f, true } })
    {
        calls.clear();
        press ({ 344.0f, doubleLaneY });
        drag ({ 348.0f, doubleLaneY });
        drag ({ lastX, doubleLaneY });
        release ({ lastX, doubleLaneY });

        // The drag starts at 348, so the edit counts only 351 − 348 = 3 pixels (183 µs, dropped)
        // or 4 pixels (244 µs, sent).
        const auto amount = (lastX - 348.0) * 0.05 / 820.0;
        const auto expected = sent ? std::vector<Call> { select (doubleTrack), phraseEdit (0.1, amount, 0, 0) }
                                   : std::vector<Call> { select (doubleTrack) };
        EXPECT_EQ (calls, expected) << amount;
    }
}

// After a committed release the view keeps the drag's zone, phrase and delta, so the edit can
// still be drawn until the editor's new result arrives.
TEST_F (LaneViewTest, CommittedDragStaysShownUntilTheNextPhrasePress)
{
    press ({ 670.0f, doubleLaneY });
    drag ({ 674.0f, doubleLaneY });
    drag ({ 684.0f, doubleLaneY });
    release ({ 684.0f, doubleLaneY });

    EXPECT_TRUE (view.editCommitted);
    // The drag started on the tail band at 670, but it is stored as the head of the next phrase
    // (source start 5.1), matching the edit that was sent.
    EXPECT_EQ (view.dragZone, LaneView::headZone);
    EXPECT_EQ (view.dragHit.sourceStart, 5.1);
    EXPECT_NEAR (view.dragDelta, 10 * sec, 1.0e-9);

    // A plain lane press elsewhere keeps the committed drag shown. Only the next phrase press
    // clears it.
    click ({ 500.0f, 100.0f }); // not a phrase
    EXPECT_TRUE (view.editCommitted);

    press ({ 344.0f, doubleLaneY });
    EXPECT_FALSE (view.editCommitted);
    EXPECT_FALSE (view.dragStarted);
    EXPECT_EQ (view.dragDelta, 0.0);
}

TEST_F (LaneViewTest, DragWithoutListenerIsNotCommitted)
{
    // With no phrase edit listener the drag is still tracked, but nothing is sent and the edit is
    // not marked committed.
    view.onPhraseEdit = nullptr;
    press ({ 344.0f, doubleLaneY });
    drag ({ 348.0f, doubleLaneY });
    drag ({ 400.0f, doubleLaneY });
    release ({ 400.0f, doubleLaneY });
    EXPECT_FALSE (view.editCommitted);
}

TEST_F (LaneViewTest, SecondaryClicksOnAPhraseOnlySelect)
{
    // Right-button presses, with or without command, select the lane but never start a phrase
    // gesture or a cut, so the following drag changes nothing.
    for (const auto mods : { right, right | command })
    {
        calls.clear();
        press ({ 344.0f, doubleLaneY }, mods);
        EXPECT_EQ (view.mouseMode, LaneView::noGesture);
        drag ({ 400.0f, doubleLaneY }, mods);
        release ({ 400.0f, doubleLaneY }, mods);
        EXPECT_EQ (calls, (std::vector<Call> { select (doubleTrack) })) << mods;
    }
}

TEST_F (LaneViewTest, PhraseMustLieInsideItsLanesWaveArea)
{
    auto outside = view.phraseHits[0];
    // The block runs to x 1010 but the lane's wave area ends at 988. Only the part inside the area
    // takes presses.
    outside.block = { 980.0f, waveArea.getY(), 30.0f, waveArea.getHeight() }; // past the area's right edge at 988
    view.phraseHits = { outside };

    press ({ 990.0f, doubleLaneY });
    EXPECT_EQ (view.mouseMode, LaneView::noGesture);
    press ({ 985.0f, doubleLaneY });
    EXPECT_EQ (view.mouseMode, LaneView::phraseGesture);
}

//==============================================================================
TEST_F (LaneViewTest, CommandClickCutsWhereTheDoublesAudioPlays)
{
    // Hovering with command places the cut preview at the pointer x. The assert stops the test
    // early if the preview is missing.
    hover ({ 344.0f, doubleLaneY }, command);
    ASSERT_EQ (view.cutPreviewX, 344.0f);

    click ({ 344.0f, doubleLaneY }, command); // 2 s on the timeline: 1 s into the output, 1.1 s into the take
    click ({ 590.0f, doubleLaneY }, command);

    // Each command click sends the cut first and the selection after it. The cut names the phrase
    // under the pointer: 0.1..2.1 for the first click and 3.1..5.1 for the second.
    EXPECT_EQ (calls, (std::vector<Call> { cut (0.1, 2.1, 1.1), select (doubleTrack),
                                           cut (3.1, 5.1, 4.1), select (doubleTrack) }));
    EXPECT_EQ (view.cutPreviewX, -1.0f);
    EXPECT_EQ (view.mouseMode, LaneView::noGesture);
}

TEST_F (LaneViewTest, CutsOnlyStrictlyInsideThePhrasesSource)
{
    // Computes the cut time the same way the view does: the timeline time at x 344, shifted back 1
    // s, then mapped through the result's dubTimeAt.
    const auto cutTime = result->dubTimeAt (view.xToTime (344.0f) - 1.0);

    // A cut is made only when the cut time is strictly inside the phrase's source span. It is
    // refused when the cut time equals the start or the end, or lies before or after the span, and
    // allowed within a span of ±1 ns around it.
    for (const auto& [sourceStart, sourceEnd, made] : { std::tuple { cutTime, 2.1, false },
                                                       std::tuple { 0.1, cutTime, false },
                                                       std::tuple { cutTime + 0.5, 2.1, false },
                                                       std::tuple { 0.1, cutTime - 0.5, false },
                                                       std::tuple { cutTime - 1.0e-9, cutTime + 1.0e-9, true } })
    {
        calls.clear();
        view.phraseHits[0].sourceStart = sourceStart;
        view.phraseHits[0].sourceEnd = sourceEnd;
        click ({ 344.0f, doubleLaneY }, command);

        const auto expected = made ? std::vector<Call> { cut (sourceStart, sourceEnd, cutTime), select (doubleTrack) }
                                   : std::vector<Call> { select (doubleTrack) };
        EXPECT_EQ (calls, expected) << sourceStart << " " << sourceEnd;
    }
}

TEST_F (LaneViewTest, NoCutThroughAResultTheLanesNoLongerHold)
{
    // Without a result for the lane the cut time cannot be mapped. The click still selects and
    // clears the preview, but sends no cut.
    view.lanes[1].results.clear();
    view.cutPreviewX = 344.0f;
    click ({ 344.0f, doubleLaneY }, command);
    EXPECT_EQ (calls, (std::vector<Call> { select (doubleTrack) }));
    EXPECT_EQ (view.cutPreviewX, -1.0f);
}

//==============================================================================
struct DoubleClickCase
{
    const char* name;
    float x;
    std::vector<Call> expected;
};

class PhraseDoubleClick : public LaneViewTest, public ::testing::WithParamInterface<DoubleClickCase>
{
protected:
    void SetUp() override
    {
        LaneViewTest::SetUp();
        // Gives phrase 3 stored edge edits next to its 10 ms offset, so each reset can be told
        // apart by which values it keeps.
        view.phraseHits[3].head = 0.02;
        view.phraseHits[3].tail = -0.03;
    }
};

TEST_P (PhraseDoubleClick, ResetsTheEdgeOrJoinsTheCut)
{
    // doubleClick returns only the callbacks of the double-click itself, so presses on phrases
    // without edits must give an empty list.
    EXPECT_EQ (doubleClick ({ GetParam().x, doubleLaneY }), GetParam().expected);
}

// On a phrase without edits a double-click sends nothing. The middle resets all three values, and
// an edge band resets only its own edge. On a cut, both the tail of the left phrase (670) and the
// head of the right one (674) join the cut, which is named by the left phrase 3.1 and the cut time
// 5.1.
INSTANTIATE_TEST_SUITE_P (Zones, PhraseDoubleClick, ::testing::Values (
    DoubleClickCase { "MiddleWithoutEdits", 344.0f, {} },
    DoubleClickCase { "HeadWithoutEdits", 264.0f, {} },
    DoubleClickCase { "TailWithoutEdits", 424.0f, {} },
    // Phrase 3 (x 836..852.4, 4.1-pixel bands) has offset 10 ms, head 20 ms, tail -30 ms.
    DoubleClickCase { "MiddleResetsAll", 844.0f, { phraseEdit (7.1, 0, 0, 0) } },
    DoubleClickCase { "HeadResetKeepsOffsetAndTail", 837.0f, { phraseEdit (7.1, 0.01, 0, -0.03) } },
    DoubleClickCase { "TailResetKeepsOffsetAndHead", 851.0f, { phraseEdit (7.1, 0.01, 0.02, 0) } },
    DoubleClickCase { "HeadOnACutJoins", 674.0f, { uncut (3.1, 5.1) } },
    DoubleClickCase { "TailOnACutJoins", 670.0f, { uncut (3.1, 5.1) } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LaneViewTest, EditsBelowHalfAMillisecondAreNoEdits)
{
    // Values below 0.5 ms in size count as zero, so a phrase holding only these has nothing to
    // reset.
    view.phraseHits[0].offset = 0.0004;
    view.phraseHits[0].head = -0.0004;
    EXPECT_TRUE (doubleClick ({ 344.0f, doubleLaneY }).empty());

    // A tail of exactly 0.5 ms counts as an edit, and the reset sets all three values to zero,
    // including the two small ones.
    view.phraseHits[0].tail = 0.0005;
    EXPECT_EQ (doubleClick ({ 344.0f, doubleLaneY }), (std::vector<Call> { phraseEdit (0.1, 0, 0, 0) }));
}

TEST_F (LaneViewTest, UncutNeedsTheCutInTheResult)
{
    // The hit claims a cut that the result's phrases do not have, or names no phrase of the result.
    view.phraseHits[0].startsAtCut = true;   // no phrase before it
    view.phraseHits[3].endsAtCut = true;     // no phrase after it
    EXPECT_TRUE (doubleClick ({ 264.0f, doubleLaneY }).empty());
    EXPECT_TRUE (doubleClick ({ 851.0f, doubleLaneY }).empty());

    // The hit's source start no longer matches any phrase of the result, so the cut cannot be
    // found and nothing is sent.
    view.phraseHits[2].sourceStart = 5.2;
    EXPECT_TRUE (doubleClick ({ 674.0f, doubleLaneY }).empty());

    view.phraseHits[2].sourceStart = 5.1;
    // Without the lane's result an un-cut cannot be checked at all, even for a hit that matches.
    view.lanes[1].results.clear();
    EXPECT_TRUE (doubleClick ({ 674.0f, doubleLaneY }).empty());
}

struct FitCase
{
    const char* name;
    juce::Point<float> at;
    int mods;
    bool fits;
};

class DoubleClickFit : public LaneViewTest, public ::testing::WithParamInterface<FitCase> {};

// When the view is fitted it is reset to 0..20 s and userView is cleared. Otherwise the 3..5 s
// view chosen by the user must survive.
TEST_P (DoubleClickFit, FitsTheLanesAndTheBarOnly)
{
    view.viewStart = 3.0;
    view.viewLength = 2.0;
    view.userView = true;

    EXPECT_TRUE (doubleClick (GetParam().at, GetParam().mods).empty());
    EXPECT_EQ (view.viewStart, GetParam().fits ? 0.0 : 3.0);
    EXPECT_EQ (view.viewLength, GetParam().fits ? 20.0 : 2.0);
    EXPECT_EQ (view.userView, ! GetParam().fits);
}

// Lanes, headers and the overview bar fit. The command phrase fits as well, because its first
// press made a cut rather than a drag. The ruler area and the gap below it keep the view, since
// the ruler's double-click handles seeking.
INSTANTIATE_TEST_SUITE_P (Places, DoubleClickFit, ::testing::Values (
    FitCase { "EmptyLane", { 500.0f, 100.0f }, 0, true },
    FitCase { "LaneHeader", { 50.0f, 300.0f }, 0, true },
    FitCase { "CommandOnAPhrase", { 344.0f, doubleLaneY }, command, true }, // its first press cut
    FitCase { "OverviewBar", { 500.0f, 390.0f }, 0, true },
    FitCase { "AboveTheHeaders", { 100.0f, 10.0f }, 0, false },
    FitCase { "BetweenRulerAndLanes", { 500.0f, 21.0f }, 0, false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct HoverCase
{
    // One hover row: the pointer position and modifiers, the expected cut preview x (−1 means
    // none) and the expected cursor.
    const char* name;
    juce::Point<float> at;
    int mods;
    float preview;
    juce::MouseCursor::StandardCursorType cursor;
};

class Hover : public LaneViewTest, public ::testing::WithParamInterface<HoverCase> {};

TEST_P (Hover, ShowsTheCutPreviewOrTheZonesCursor)
{
    // A hover stores the pointer position and picks the cursor from the phrase zone under it. With
    // command held over a phrase, the cursor is a crosshair and the preview follows the pointer.
    hover (GetParam().at, GetParam().mods);
    EXPECT_EQ (view.mousePosition, GetParam().at);
    EXPECT_EQ (view.cutPreviewX, GetParam().preview);
    EXPECT_TRUE (view.getMouseCursor() == GetParam().cursor);
    EXPECT_TRUE (calls.empty());
}

// Without command the zone picks the cursor: left-right in the middle, and left or right edge at
// the bands. With command held, any point of a phrase, head band included, shows the cut preview.
// Off a phrase, or over a lane without phrases, there is neither a preview nor a special cursor.
INSTANTIATE_TEST_SUITE_P (Places, Hover, ::testing::Values (
    HoverCase { "Middle", { 344.0f, doubleLaneY }, 0, -1.0f, juce::MouseCursor::LeftRightResizeCursor },
    HoverCase { "Head", { 264.0f, doubleLaneY }, 0, -1.0f, juce::MouseCursor::LeftEdgeResizeCursor },
    HoverCase { "Tail", { 424.0f, doubleLaneY }, 0, -1.0f, juce::MouseCursor::RightEdgeResizeCursor },
    HoverCase { "NoPhrase", { 450.0f, doubleLaneY }, 0, -1.0f, juce::MouseCursor::NormalCursor },
    HoverCase { "CommandOverPhrase", { 344.0f, doubleLaneY }, command, 344.0f, juce::MouseCursor::CrosshairCursor },
    HoverCase { "CommandOverHeadBand", { 264.0f, doubleLaneY }, command, 264.0f, juce::MouseCursor::CrosshairCursor },
    HoverCase { "CommandOffPhrase", { 450.0f, doubleLaneY }, command, -1.0f, juce::MouseCursor::NormalCursor },
    HoverCase { "CommandOverOtherLane", { 344.0f, 100.0f }, command, -1.0f, juce::MouseCursor::NormalCursor }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LaneViewTest, CommandKeyAloneTogglesTheCutPreview)
{
    hover ({ 344.0f, doubleLaneY });
    // Pressing command alone, with no mouse movement, uses the stored mouse position to show the
    // preview and switch the cursor.
    view.modifierKeysChanged (keys (command));
    EXPECT_EQ (view.cutPreviewX, 344.0f);
    EXPECT_TRUE (view.getMouseCursor() == juce::MouseCursor::CrosshairCursor);

    // Releasing command removes the preview and restores the cursor for the zone under the stored
    // point.
    view.modifierKeysChanged (keys());
    EXPECT_EQ (view.cutPreviewX, -1.0f);
    EXPECT_TRUE (view.getMouseCursor() == juce::MouseCursor::NormalCursor);
}

TEST_F (LaneViewTest, NoCutPreviewOnceThePointerLeftOrDuringAGesture)
{
    hover ({ 344.0f, doubleLaneY }, command);
    // Leaving the view resets the stored position to (−1, −1), so a later modifier change has no
    // point at which to show a preview.
    view.mouseExit (event ({ 344.0f, doubleLaneY }));
    EXPECT_EQ (view.mousePosition, juce::Point<float> (-1.0f, -1.0f));
    EXPECT_EQ (view.cutPreviewX, -1.0f);

    view.modifierKeysChanged (keys (command));
    EXPECT_EQ (view.cutPreviewX, -1.0f);

    hover ({ 344.0f, doubleLaneY });
    // The ruler press opens a gesture. While it is open, a command press must not show a preview,
    // even though the pointer was over a phrase.
    press ({ 590.0f, 10.0f }); // a ruler gesture is under way
    view.modifierKeysChanged (keys (command));
    EXPECT_EQ (view.cutPreviewX, -1.0f);
}
} // namespace
