// Where the panel puts its controls and the lane view, at the sizes the window can take.
#include "panel_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using Rect = juce::Rectangle<float>;

// Each edge is compared within a thousandth of a pixel, since the layout's float arithmetic need
// not land exactly on the table's whole numbers.
void expectRect (const Rect& actual, Rect expected, const char* what)
{
    constexpr float tolerance = 1.0e-3f;
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << what;
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << what;
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance) << what;
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance) << what;
}

// The expected rectangles for one panel size; lanes is an integer rectangle because the lane view
// is a component with integer bounds.
struct KnownLayout
{
    int width, height;
    Rect guide, align, tightness, pitch, toggle;
    juce::Rectangle<int> lanes;
};

class PanelLayoutAtKnownSize : public ::testing::TestWithParam<KnownLayout>
{
};

TEST_P (PanelLayoutAtKnownSize, PlacesEveryControl)
{
    const auto& known = GetParam();
    corvane::CorvanePanel panel;
    panel.setSize (known.width, known.height);

    expectRect (panel.guideButtonBounds, known.guide, "GUIDE");
    expectRect (panel.alignButtonBounds, known.align, "ALIGN TO GUIDE");
    expectRect (panel.tightnessBounds, known.tightness, "TIGHTNESS");
    expectRect (panel.pitchBounds, known.pitch, "PITCH");
    expectRect (panel.beforeAfterBounds, known.toggle, "BEFORE/AFTER");
    EXPECT_EQ (panel.laneView.getBounds(), known.lanes);
    EXPECT_EQ (panel.laneView.getParentComponent(), &panel);
    EXPECT_TRUE (panel.laneView.isVisible());
}

// At 980 the content is 936 wide: two 461 px buttons with a 14 px gap, and below them 345 + 28 +
// 345 + 28 + 190 for the sliders and the toggle. At 640 the same rows give 596 = 291 * 2 + 14 =
// 175 + 28 + 175 + 28 + 190. The lanes are 560 - 244 = 316 and 400 - 244 = 156 high.
INSTANTIATE_TEST_SUITE_P (
    InitialAndMinimum, PanelLayoutAtKnownSize,
    ::testing::Values (
        KnownLayout { 980, 560, { 22, 66, 461, 64 }, { 497, 66, 461, 64 }, { 22, 498, 345, 46 }, { 395, 498, 345, 46 },
                      { 768, 504, 190, 34 }, { 22, 168, 936, 316 } },
        KnownLayout { 640, 400, { 22, 66, 291, 64 }, { 327, 66, 291, 64 }, { 22, 338, 175, 46 }, { 225, 338, 175, 46 },
                      { 428, 344, 190, 34 }, { 22, 168, 596, 156 } }));

class PanelLayoutAtAnySize : public ::testing::TestWithParam<std::pair<int, int>>
{
};

// Between the window's limits: every control inside the content area, none on top of another,
// the lane view between the status line and the bottom strip.
TEST_P (PanelLayoutAtAnySize, KeepsControlsApartAndInside)
{
    const auto [width, height] = GetParam();
    corvane::CorvanePanel panel;
    panel.setSize (width, height);

    // The content is the panel less 22 px at each side and 16 at top and bottom; at 980 x 560 that
    // is 22, 16, 936, 528.
    const Rect content (22.0f, 16.0f, (float) width - 44.0f, (float) height - 32.0f);
    const Rect header (22.0f, 16.0f, content.getWidth(), 34.0f);
    // The status line is 18 px high, 10 px below the buttons, and spans both of them.
    const Rect status (panel.guideButtonBounds.getX(), panel.guideButtonBounds.getBottom() + 10.0f,
                       panel.alignButtonBounds.getRight() - panel.guideButtonBounds.getX(), 18.0f);
    const Rect lanes = panel.laneView.getBounds().toFloat();

    const std::vector<std::pair<const char*, Rect>> parts {
        { "header", header }, { "GUIDE", panel.guideButtonBounds }, { "ALIGN", panel.alignButtonBounds },
        { "status", status }, { "lanes", lanes }, { "TIGHTNESS", panel.tightnessBounds },
        { "PITCH", panel.pitchBounds }, { "toggle", panel.beforeAfterBounds }
    };

    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_GT (parts[i].second.getWidth(), 0.0f) << parts[i].first;
        EXPECT_GT (parts[i].second.getHeight(), 0.0f) << parts[i].first;
        // Each part must lie wholly inside the content; intersects needs an overlap of some area,
        // so parts may share an edge.
        EXPECT_TRUE (content.contains (parts[i].second)) << parts[i].first << " at " << width << " x " << height;
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE (parts[i].second.intersects (parts[j].second)) << parts[i].first << " / " << parts[j].first;
    }

    // what the window adds in height goes to the lanes; the rows above and below keep theirs
    EXPECT_EQ (lanes.getHeight(), (float) height - 244.0f);
    // The two sliders share the row's width equally, the bottom row sits on the content's lower
    // edge, and the toggle is flush with its right edge.
    EXPECT_FLOAT_EQ (panel.tightnessBounds.getWidth(), panel.pitchBounds.getWidth());
    EXPECT_FLOAT_EQ (panel.tightnessBounds.getBottom(), content.getBottom());
    EXPECT_FLOAT_EQ (panel.beforeAfterBounds.getRight(), content.getRight());
}

// 640 x 400 is the smallest size listed, and 641 x 401 and 1333 x 777 check sizes that do not
// divide evenly.
INSTANTIATE_TEST_SUITE_P (WindowLimits, PanelLayoutAtAnySize,
                          ::testing::Values (std::pair { 640, 400 }, std::pair { 641, 401 }, std::pair { 980, 560 },
                                             std::pair { 1333, 777 }, std::pair { 4000, 3000 }));

// Smaller than the window ever gets (the host may still lay the panel out at such a size while it
// opens): nothing may come out negative or undefined.
TEST (PanelLayout, DegenerateSizesGiveNoNegativeRectangles)
{
    for (const auto& [width, height] : { std::pair { 0, 0 }, std::pair { 30, 20 }, std::pair { 57, 40 }, std::pair { 300, 150 } })
    {
        corvane::CorvanePanel panel;
        panel.setSize (width, height);
        for (const auto& r : { panel.guideButtonBounds, panel.alignButtonBounds, panel.tightnessBounds, panel.pitchBounds })
        {
            // A non-finite x or y would show that a layout step divided by a size of zero or less.
            EXPECT_TRUE (std::isfinite (r.getX()) && std::isfinite (r.getY()));
            EXPECT_GE (r.getWidth(), 0.0f) << width << " x " << height;
            EXPECT_GE (r.getHeight(), 0.0f) << width << " x " << height;
        }
        EXPECT_GE (panel.laneView.getWidth(), 0);
        EXPECT_GE (panel.laneView.getHeight(), 0);
        // a panel that was never given a size is never laid out
        if (width > 0 && height > 0)
        {
            // The toggle keeps its fixed 190 px width even when the panel is too small to hold it.
            EXPECT_EQ (panel.beforeAfterBounds.getWidth(), 190.0f);
            paneltest::render (panel); // painting such a panel must not fail either
        }
    }
}

TEST (PanelLayout, BeforeTheFirstLayoutEveryRectangleIsEmptyAtTheOrigin)
{
    // Built at 0 x 0, the panel has never been given a size, so no layout has run.
    paneltest::LoggedPanel logged (0, 0);
    auto& panel = *logged;
    for (const auto& r : { panel.guideButtonBounds, panel.alignButtonBounds, panel.tightnessBounds, panel.pitchBounds,
                           panel.beforeAfterBounds })
        EXPECT_EQ (r, Rect());

    panel.state = paneltest::doubleState();
    // Clicks at the origin and 7 px above and below it, inside the reach an 8 px grip would have
    // round the empty rectangles there, still start nothing.
    for (const auto& [x, y] : { std::pair { 0.0f, 0.0f }, std::pair { 0.0f, -7.0f }, std::pair { 0.0f, 7.0f } })
        paneltest::click (panel, x, y);
    EXPECT_TRUE (logged.calls.empty());
    EXPECT_FALSE (panel.draggingTightness || panel.draggingPitch);
}

TEST (PanelLayout, LaneViewIsATransparentChildOfAnOpaquePanel)
{
    corvane::CorvanePanel panel;
    // The panel paints every one of its pixels, and the transparent lane view draws over the
    // panel's background.
    EXPECT_TRUE (panel.isOpaque());
    EXPECT_FALSE (panel.laneView.isOpaque());
    // The lane view is the only child; the buttons, sliders and toggle are rectangles that the
    // panel handles itself.
    EXPECT_EQ (panel.getNumChildComponents(), 1);
}

} // namespace
