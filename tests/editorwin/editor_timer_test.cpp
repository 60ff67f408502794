// The window's timer and its fit to the host: the playhead it follows, the ticks that fit and
// refresh, the size log of the first ticks, and the fit to a host container view that changes
// size without telling the plug-in.
#include "editor_window_fixture.h"

#include "../support_gui/invalidation_recorder.h"

#include <cmath>
#include <limits>

#include <fstream>
#include <optional>
#include <sstream>

namespace
{
using namespace editorwin;
using tview::Rect;

//==============================================================================
// The window without ARA: refreshes leave the lane view's timeline and view alone.
class PlayheadFollow : public EditorWindow
{
protected:
    PlayheadFollow()
    {
        open();
        view().timelineStart = 0.0;
        view().timelineEnd = 100.0;
        view().viewStart = 10.0;
        view().viewLength = 10.0;
    }

    void hostReports (double timeSec, bool playing)
    {
        processor->hostTimeSeconds = timeSec;
        processor->hostIsPlaying = playing;
        editor->timerCallback();
    }

    corvane::LaneView& view() { return editor->panel.laneView; }
};

TEST_F (PlayheadFollow, NothingMovesBeforeTheHostReportsATime)
{
    ASSERT_EQ (processor->hostTimeSeconds.load(), -1.0);
    ASSERT_EQ (view().playhead, -1.0);

    for (int tick = 0; tick < 5; ++tick)
        editor->timerCallback();

    EXPECT_EQ (view().playhead, -1.0);
    EXPECT_FALSE (view().playing);
    EXPECT_EQ (view().viewStart, 10.0);
}

TEST_F (PlayheadFollow, PageTurnsWhenThePlayheadLeavesTheView)
{
    // Beyond 98 % of the span: the playhead lands 2 % from the left edge.
    hostReports (19.9, true);
    EXPECT_EQ (view().playhead, 19.9);
    EXPECT_TRUE (view().playing);
    EXPECT_DOUBLE_EQ (view().viewStart, 19.9 - 0.2);
    EXPECT_EQ (view().viewLength, 10.0);
    EXPECT_FALSE (view().userView);

    // Before the view().
    hostReports (5.0, true);
    EXPECT_DOUBLE_EQ (view().viewStart, 4.8);

    // The page stays inside the timeline.
    hostReports (99.5, true);
    EXPECT_EQ (view().viewStart, 90.0);
}

TEST_F (PlayheadFollow, PlayheadAtTheEdgeOrAStoppedHostDoesNotTurnThePage)
{
    const auto edge = view().viewStart + 0.98 * view().viewLength;
    hostReports (edge, true);
    EXPECT_EQ (view().playhead, edge);
    EXPECT_EQ (view().viewStart, 10.0);

    hostReports (30.0, false);
    EXPECT_EQ (view().playhead, 30.0);
    EXPECT_FALSE (view().playing);
    EXPECT_EQ (view().viewStart, 10.0);
}

TEST_F (PlayheadFollow, MovesBelowATenthOfAMillisecondAreIgnored)
{
    hostReports (12.0, true);
    hostReports (12.00009, true);
    EXPECT_EQ (view().playhead, 12.0);

    hostReports (12.00011, true);
    EXPECT_EQ (view().playhead, 12.00011);

    // A change of the play state alone is taken.
    hostReports (12.00011, false);
    EXPECT_FALSE (view().playing);
}

TEST_F (PlayheadFollow, TimesThatAreNoNumberAreIgnoredAndTheNextTimeIsFollowed)
{
    hostReports (1.0, false);

    for (const auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() })
    {
        // On the tick where the play state changes, too: the state is taken, the time is not.
        hostReports (bad, ! view().playing);
        EXPECT_EQ (view().playhead, 1.0);

        for (const auto timeSec : { 1.5, 2.0, 2.5 })
        {
            hostReports (timeSec, true);
            EXPECT_EQ (view().playhead, timeSec);
            EXPECT_TRUE (view().playing);
        }

        hostReports (1.0, false);
    }
}

//==============================================================================
// While the host plays, and as a stopped host jumps, a tick repaints the columns the playhead
// leaves and enters and its marks in the overview bar, nothing else: not the lanes, not the rest
// of the window, also on the ticks that refresh from the controller.
class PlayingTicks : public PlayheadFollow
{
protected:
    PlayingTicks()
    {
        editor->setVisible (true);
        recorder = &guitest::InvalidationRecorder::installOn (*editor);
    }

    // Where the playhead at timeSec is drawn, in the editor's coordinates: its column over the
    // ruler and the lanes (the triangle reaches 5 px to each side) and its mark in the overview bar.
    juce::RectangleList<int> playheadAreas (double timeSec)
    {
        const auto g = view().geometry();
        const auto origin = view().getBoundsInParent().getPosition() + editor->panel.getBoundsInParent().getPosition();
        const auto x = g.headerWidth + g.laneWidth * (timeSec - view().viewStart) / view().viewLength;
        const auto markX = g.overviewBar.getX() + (timeSec - view().timelineStart) / (view().timelineEnd - view().timelineStart) * g.overviewBar.getWidth();

        juce::RectangleList<int> areas;
        areas.add (juce::Rectangle<int> ((int) std::floor (x) - 8, 0, 17, (int) (g.rulerHeight + g.lanesHeight) + 2) + origin);
        areas.add (juce::Rectangle<int> ((int) markX - 1, (int) g.overviewBar.getY() - 1, 3, (int) g.overviewBar.getHeight() + 2) + origin);
        return areas;
    }

    // What of the playhead at timeSec is on screen: its line with the triangle, 5 px to each side,
    // over the ruler and the lanes, and its mark in the overview bar. A repaint that leaves any of
    // it out leaves an old playhead behind.
    juce::RectangleList<int> playheadDrawn (double timeSec)
    {
        const auto g = view().geometry();
        const auto origin = view().getBoundsInParent().getPosition() + editor->panel.getBoundsInParent().getPosition();
        const auto x = g.headerWidth + g.laneWidth * (timeSec - view().viewStart) / view().viewLength;
        const auto markX = g.overviewBar.getX() + (timeSec - view().timelineStart) / (view().timelineEnd - view().timelineStart) * g.overviewBar.getWidth();

        juce::RectangleList<int> drawn;
        drawn.add (juce::Rectangle<int> ((int) std::floor (x) - 5, 0, 11, (int) (g.rulerHeight + g.lanesHeight)) + origin);
        drawn.add (juce::Rectangle<int> ((int) std::floor (markX), (int) std::ceil (g.overviewBar.getY()), 1,
                                         (int) g.overviewBar.getHeight() - 1) + origin);
        return drawn;
    }

    guitest::InvalidationRecorder* recorder = nullptr;
};

TEST_F (PlayingTicks, RepaintOnlyThePlayheadsOldAndNewPlaces)
{
    hostReports (11.0, true);
    recorder->clear();

    // Ticks of a playing host, past the first second, so the ticks that refresh every fourth tick
    // are among them; then the host stops and jumps, forth and back, where the columns lie apart.
    std::vector<std::pair<double, bool>> moves;

    for (int tick = 1; tick <= 60; ++tick)
        moves.push_back ({ 11.0 + tick / 30.0, true });

    moves.push_back ({ 16.0, false });
    moves.push_back ({ 12.5, false });
    moves.push_back ({ 18.0, false });

    auto timeSec = 11.0;

    for (size_t move = 0; move < moves.size(); ++move)
    {
        const auto before = timeSec;
        timeSec = moves[move].first;
        hostReports (timeSec, moves[move].second);

        auto allowed = playheadAreas (before);
        allowed.add (playheadAreas (timeSec));
        const auto& invalid = recorder->areas();

        EXPECT_FALSE (invalid.isEmpty()) << "move " << move;
        for (const auto& area : invalid)
            EXPECT_TRUE (allowed.containsRectangle (area)) << "move " << move << ": " << area.toString();

        for (const auto& [what, drawn] : { std::pair { "the old", playheadDrawn (before) }, std::pair { "the new", playheadDrawn (timeSec) } })
            for (const auto& area : drawn)
                EXPECT_TRUE (invalid.containsRectangle (area)) << "move " << move << ": " << what << " playhead at " << area.toString();

        recorder->clear();
    }

    ASSERT_EQ (view().viewStart, 10.0);
}

TEST_F (PlayingTicks, TurningThePageRepaintsTheLaneViewOnce)
{
    hostReports (19.0, true);
    recorder->clear();

    hostReports (19.9, true);
    ASSERT_EQ (view().viewStart, 19.9 - 0.2);
    EXPECT_TRUE (recorder->areas().containsRectangle (view().getBoundsInParent() + editor->panel.getPosition()));

    recorder->clear();
    hostReports (19.95, true);
    EXPECT_FALSE (recorder->areas().containsRectangle (view().getBoundsInParent() + editor->panel.getPosition()));
}

//==============================================================================
// The window inside a host's container view, in a window.
class HostFit : public EditorWindow
{
protected:
    HostFit()
    {
        open();
        hosted.embed (*editor);
        container.bounds = { 0.0, 0.0, 980.0, 560.0 };
        container.frame = container.bounds;
        container.className = "HostContainerView";
        hosted.superview = &container;
        hosted.window = &hostWindow;
    }

    ~HostFit() override
    {
        hosted.removeAllChildren();
    }

    juce::Rectangle<int> size() const { return { editor->getWidth(), editor->getHeight() }; }

    tview::HostedView hosted;
    tview::ContainerView container;
    tview::Window hostWindow;
};

TEST_F (HostFit, WindowFollowsAContainerThatTheHostResizedBehindItsBack)
{
    ASSERT_EQ (hosted.getWidth(), 980);
    ASSERT_EQ (hosted.frame.width, 980.0);

    container.bounds = { 0.0, 0.0, 800.0, 500.0 };
    editor->timerCallback();

    EXPECT_EQ (size(), juce::Rectangle<int> (800, 500));
    EXPECT_EQ (editor->panel.getBounds(), juce::Rectangle<int> (0, 0, 800, 500));
    EXPECT_EQ (hosted.getWidth(), 800);           // the wrapper follows the window
    EXPECT_EQ (hosted.frame.height, 500.0);       // and its view follows the wrapper
    EXPECT_EQ (hosted.displayRequests, 0);

    // In a window the visible part of the view caps the target, so the window grows only with
    // a view outside any window.
    container.bounds = { 0.0, 0.0, 1300.0, 700.0 };
    editor->timerCallback();
    EXPECT_EQ (size(), juce::Rectangle<int> (800, 500));

    hosted.window = nullptr;
    editor->timerCallback();
    EXPECT_EQ (size(), juce::Rectangle<int> (1300, 700));
}

struct FitCase
{
    const char* name;
    Rect containerBounds;
    std::optional<Rect> visible;
    bool inWindow;
    bool flipped;
    int width, height; // the window's size after the fit
};

class ContainerFit : public HostFit, public ::testing::WithParamInterface<FitCase>
{
};

TEST_P (ContainerFit, SizesTheWindowToTheContainer)
{
    const auto& c = GetParam();
    container.bounds = c.containerBounds;
    hosted.visibleRect = c.visible;
    hosted.flipped = c.flipped;
    hosted.window = c.inWindow ? &hostWindow : nullptr;

    editor->fitToHostContainer();

    EXPECT_EQ (size(), juce::Rectangle<int> (c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P (Cases, ContainerFit, ::testing::Values (
    FitCase { "SmallContainerGivesTheSmallestWindow", { 0, 0, 630, 380 }, std::nullopt, true, true, 640, 400 },
    FitCase { "HugeContainerGivesTheLargestWindow", { 0, 0, 5000, 3200 }, std::nullopt, false, true, 4000, 3000 },
    FitCase { "TwoPixelsOffKeepsTheSize", { 0, 0, 982, 562 }, std::nullopt, false, true, 980, 560 },
    FitCase { "ThreePixelsOffResizes", { 0, 0, 983, 560 }, std::nullopt, false, true, 983, 560 },
    FitCase { "HalvesRoundAwayFromZero", { 0, 0, 700.5, 450.5 }, std::nullopt, true, true, 701, 451 },
    FitCase { "InAWindowTheWholeVisibleViewCapsTheTarget", { 0, 0, 1300, 700 }, std::nullopt, true, true, 980, 560 },
    FitCase { "TargetThatRoundsToNothingIsIgnored", { 0, 0, 0.4, 500 }, std::nullopt, true, true, 980, 560 },
    FitCase { "VisibleRectOfFiftyPointsIsIgnored", { 0, 0, 1200, 800 }, Rect { 0, 0, 50, 300 }, true, true, 1200, 800 },
    FitCase { "VisibleRectOfFiftyOnePointsNarrows", { 0, 0, 1200, 800 }, Rect { 0, 0, 51, 300 }, true, true, 640, 400 },
    FitCase { "FlippedViewEndsAtTheVisibleBottom", { 0, 0, 1200, 800 }, Rect { 100, 40, 900, 600 }, true, true, 1000, 640 },
    FitCase { "UnflippedViewMeasuresFromItsTop", { 0, 0, 1200, 800 }, Rect { 100, 40, 900, 600 }, true, false, 1000, 520 },
    FitCase { "OutsideAWindowTheVisibleRectIsIgnored", { 0, 0, 1200, 800 }, Rect { 100, 40, 900, 600 }, false, true, 1200, 800 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HostFit, ViewThatTheHostResizedIsPutBackFirst)
{
    container.bounds = { 0.0, 0.0, 900.0, 500.0 };

    // 1.4 points off: the view keeps its frame and the window follows the container.
    hosted.frame.width = 978.6;
    editor->fitToHostContainer();
    EXPECT_EQ (hosted.frame.width, 900.0); // the wrapper's resize took it along
    EXPECT_EQ (size(), juce::Rectangle<int> (900, 500));
    EXPECT_EQ (hosted.displayRequests, 0);

    // 1.5 points off: the view is put back to the window's size, and that is all.
    container.bounds = { 0.0, 0.0, 800.0, 450.0 };
    hosted.frame.height = 498.5;
    editor->fitToHostContainer();
    EXPECT_EQ (hosted.frame.width, 900.0);
    EXPECT_EQ (hosted.frame.height, 500.0);
    EXPECT_EQ (hosted.displayRequests, 1);
    EXPECT_EQ (size(), juce::Rectangle<int> (900, 500));

    hosted.frame.width = 901.5;
    editor->fitToHostContainer();
    EXPECT_EQ (hosted.frame.width, 900.0);
    EXPECT_EQ (hosted.displayRequests, 2);
    EXPECT_EQ (size(), juce::Rectangle<int> (900, 500));

    // Matching again, the next call fits.
    editor->fitToHostContainer();
    EXPECT_EQ (size(), juce::Rectangle<int> (800, 450));
}

TEST_F (HostFit, NothingToFitWithoutAViewOrAContainer)
{
    container.bounds = { 0.0, 0.0, 700.0, 450.0 };

    hosted.superview = nullptr;
    editor->fitToHostContainer();
    EXPECT_EQ (size(), juce::Rectangle<int> (980, 560));

    hosted.superview = &container;
    hosted.hasNativeView = false;
    hosted.frame.width = 500.0;
    editor->fitToHostContainer();
    EXPECT_EQ (size(), juce::Rectangle<int> (980, 560));
    EXPECT_EQ (hosted.frame.width, 500.0);

    // A window on no peer at all.
    hosted.removeAllChildren();
    editor->fitToHostContainer();
    EXPECT_EQ (size(), juce::Rectangle<int> (980, 560));
}

TEST_F (HostFit, FirstTwentyNineTicksFitAndRefreshThenEveryFourth)
{
    for (int tick = 0; tick < 64; ++tick)
    {
        // Each tick the host has squeezed the view, and the panel shows something stale.
        hosted.frame.width = hosted.getWidth() - 10.0;
        editor->panel.state.trackName = "stale";

        editor->timerCallback();

        const auto expected = tick < 29 || tick % 4 == 3;
        EXPECT_EQ (hosted.frame.width == (double) hosted.getWidth(), expected) << "tick " << tick;
        EXPECT_EQ (editor->panel.state.trackName != "stale", expected) << "tick " << tick;
    }

    EXPECT_EQ (editor->tickCount, 64);
}

TEST_F (HostFit, SizeLogHasALineForEachOfTheFirstFortyTicks)
{
    // A size no other window of any test has, to find this window's lines.
    editor->setSize (971, 467);
    const juce::File log ("/tmp/track-corvane-size.log");
    const auto offset = log.getSize();

    for (int tick = 0; tick < 50; ++tick)
        editor->timerCallback();

    // The log starts afresh when it is full; then only the lines after the restart are left.
    const auto restarted = log.getSize() < offset;
    std::ifstream in (log.getFullPathName().toStdString(), std::ios::binary);
    in.seekg (restarted ? 0 : (std::streamoff) offset);
    std::stringstream appended;
    appended << in.rdbuf();

    int tickLines = 0;
    std::string line;

    while (std::getline (appended, line))
    {
        if (line.find ("  tick  editor=971x467  top=971x467") != std::string::npos)
        {
            ++tickLines;
            EXPECT_EQ (line.back(), '\r');
        }
    }

    if (restarted)
    {
        EXPECT_LE (tickLines, 40);
    }
    else
    {
        EXPECT_EQ (tickLines, 40);
    }
}

} // namespace
