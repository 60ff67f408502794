// The numbers and texts of the lane view's painting: ruler step and labels, chip texts, phrase edit
// labels, drag tooltips and where a drag preview lies.
#include "LanePainting.h"
#include "LaneView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace lp = corvane::lanepainting;
using corvane::LaneView;

// rulerStepSeconds(width in px, view length in s) returns the first step whose ticks, step × width
// / length pixels apart, reach 70 px. For example, 699 px over 10 s is 69.9 px per second, so 1 s
// fails and 2 s (139.8 px) is taken, while 700 px over 300 s puts 30 s exactly on 70 px. When no
// step reaches 70 px, 60 comes back.
TEST (LanePaintText, TickStepIsTheFirstThatKeepsTicks70PixelsApart)
{
    struct Case { double laneWidth, viewLength, step; };
    const Case cases[] = {
        { 700.0, 10.0, 1.0 },     // 10 ticks of 70 px exactly
        { 699.0, 10.0, 2.0 },
        { 820.0, 8.2, 1.0 },
        { 700.0, 0.05, 0.01 },
        { 700.0, 0.2, 0.02 },
        { 700.0, 4.0, 0.5 },
        { 700.0, 120.0, 15.0 },
        { 700.0, 300.0, 30.0 },
        { 700.0, 301.0, 60.0 },   // nothing in the list qualifies
        { 700.0, 5000.0, 60.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (lp::rulerStepSeconds (c.laneWidth, c.viewLength), c.step) << c.laneWidth << " px, " << c.viewLength << " s";
}

// Labels read minutes:seconds with as many decimals as the step has: 0.5 gives one, 0.05 two and
// whole steps none. Minutes never wrap into hours, so 3599.9999 at step 30 reads "60:00".
TEST (LanePaintText, RulerLabelsPadSecondsToTheStep)
{
    struct Case { double t, step; const char* text; };
    // The time is rounded to the step's decimals before it is split into minutes and seconds. So
    // 59.996 at 0.01 becomes 60.00 and reads 1:00.00, while 59.994 stays 0:59.99.
    const Case cases[] = {
        { 65.5, 0.5, "1:05.5" },
        { 3.25, 0.05, "0:03.25" },
        { 124.0, 2.0, "2:04" },
        { 75.0, 15.0, "1:15" },
        { 0.0, 1.0, "0:00" },
        { 5.5, 0.5, "0:05.5" },
        { 59.0, 1.0, "0:59" },
        { 600.0, 30.0, "10:00" },
        { 0.07, 0.01, "0:00.07" },
        { 12.3, 0.1, "0:12.3" },
        // Tick times accumulated to just below or above a whole minute carry into the minute.
        { 59.99999999999, 0.1, "1:00.0" },
        { 119.9999999, 0.5, "2:00.0" },
        { 179.99999, 0.2, "3:00.0" },
        { 59.996, 0.01, "1:00.00" },
        { 59.994, 0.01, "0:59.99" },
        { 59.99999999, 1.0, "1:00" },
        { 119.6, 2.0, "2:00" },
        { 3599.9999, 30.0, "60:00" },
        { 60.00000001, 0.5, "1:00.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lp::rulerLabel (c.t, c.step), juce::String (c.text)) << c.t << " at step " << c.step;
}

TEST (LanePaintText, RulerLabelsOfAccumulatedTicksNeverShowSixtySeconds)
{
    for (const auto step : { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0 })
    {
        // The ruler adds the step to the tick time, as the paint pass does, over three minutes.
        for (auto t = 0.0; t < 185.0; t += step)
        {
            const auto label = lp::rulerLabel (t, step);
            // The 1e-6 nudge counts a sum that drifted just under a minute, such as 59.9999999, as
            // that minute, matching the carry rulerLabel makes.
            const auto expectedMinutes = static_cast<int> (std::floor (t / 60.0 + 1.0e-6));
            // fromFirstOccurrenceOf drops the colon, so this checks that the seconds part itself
            // never reads 60.
            ASSERT_FALSE (label.fromFirstOccurrenceOf (":", false, false).startsWith ("60")) << label << " at step " << step;
            ASSERT_EQ (label.upToFirstOccurrenceOf (":", false, false).getIntValue(), expectedMinutes) << label << " at t " << t;
        }
    }
}

TEST (LanePaintText, HeaderTexts)
{
    // The first flag wins over the second, and the third flag adds "(this event)" after three
    // spaces.
    EXPECT_EQ (lp::roleText (true, false, false), "GUIDE");
    EXPECT_EQ (lp::roleText (false, true, false), "ALIGNED");
    EXPECT_EQ (lp::roleText (false, false, false), "NOT ALIGNED");
    EXPECT_EQ (lp::roleText (false, true, true), "ALIGNED   (this event)");

    // An empty name gets the prompt; any other name, UTF-8 included, is prefixed with the arrow.
    EXPECT_EQ (lp::guideChipText ({}), "-> choose a guide");
    EXPECT_EQ (lp::guideChipText (juce::String::fromUTF8 ("リード")), juce::String::fromUTF8 ("-> リード"));

    // Only a count of 1 takes the singular EDIT.
    EXPECT_EQ (lp::resetChipText (1), "RESET 1 EDIT");
    EXPECT_EQ (lp::resetChipText (2), "RESET 2 EDITS");
    EXPECT_EQ (lp::resetChipText (12), "RESET 12 EDITS");
}

TEST (LanePaintText, PhraseEditLabelShowsEditsOfHalfAMillisecondOrMore)
{
    struct Case { double offset, head, tail; const char* text; };
    // Offset, head and tail are in seconds and show as signed milliseconds with one decimal. The
    // offset takes " ms", the head opens with "[", the tail closes with "]", and parts stand two
    // spaces apart. A part below 0.5 ms in size is left out, so 0.0004 s shows nothing.
    const Case cases[] = {
        { 0.01234, 0.0, 0.0, "+12.3 ms" },
        { -0.003, 0.004, 0.0, "-3.0 ms  [+4.0" },
        { -0.003, 0.004, 0.0004, "-3.0 ms  [+4.0" },      // a tail below the threshold adds nothing
        { 0.0, 0.004, -0.0025, "[+4.0  -2.5]" },
        { 0.0, 0.004, 0.0, "[+4.0" },
        { 0.0, 0.0, -0.0025, "-2.5]" },
        { 0.0005, 0.0, 0.0, "+0.5 ms" },                  // the threshold itself counts
        { 0.0, 0.0, 0.0, "" },
        { 0.02, -0.01, 0.03, "+20.0 ms  [-10.0  +30.0]" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (lp::phraseEditLabel (c.offset, c.head, c.tail), juce::String (c.text)) << c.offset << " " << c.head << " " << c.tail;
        // showsEdit must agree with whether the label is non-empty.
        EXPECT_EQ (lp::showsEdit (c.offset, c.head, c.tail), juce::String (c.text).isNotEmpty());
    }

    // All three values are just under 0.5 ms in size, the negative head included, so there is
    // nothing to show.
    EXPECT_FALSE (lp::showsEdit (0.0004, -0.0004, 0.0004999));
}

TEST (LanePaintText, DragTooltipNamesTheEdgeAndItsStretch)
{
    // The move zone shows only the signed shift in ms. The head and tail zones name their edge and
    // add the stretch factor with two decimals after "x".
    EXPECT_EQ (lp::dragTooltip (LaneView::moveZone, 0.0125, 1.0), "+12.5 ms");
    EXPECT_EQ (lp::dragTooltip (LaneView::moveZone, -0.5, 1.0), "-500.0 ms");
    EXPECT_EQ (lp::dragTooltip (LaneView::headZone, 0.6, 0.7), "HEAD +600.0 ms  x0.70");
    EXPECT_EQ (lp::dragTooltip (LaneView::tailZone, 0.8, 1.4), "TAIL +800.0 ms  x1.40");
    EXPECT_EQ (lp::dragTooltip (LaneView::tailZone, -0.2, 0.9), "TAIL -200.0 ms  x0.90");
}

TEST (LanePaintText, DragPreviewKeepsFourPixelsOfPhrase)
{
    struct Case { int zone; float x0, w, d; float x, width; };
    const Case cases[] = {
        { LaneView::moveZone, 100.0f, 50.0f, 20.0f, 120.0f, 50.0f },
        { LaneView::moveZone, 100.0f, 50.0f, -30.0f, 70.0f, 50.0f },
        { LaneView::headZone, 100.0f, 50.0f, 15.0f, 115.0f, 35.0f },  // +30 %: stretch 0.70
        { LaneView::headZone, 100.0f, 50.0f, -20.0f, 80.0f, 70.0f },
        { LaneView::headZone, 100.0f, 6.0f, 5.0f, 102.0f, 4.0f },     // stops 4 px before the end
        { LaneView::tailZone, 100.0f, 50.0f, 20.0f, 100.0f, 70.0f },  // +40 %: stretch 1.40
        { LaneView::tailZone, 100.0f, 6.0f, -5.0f, 100.0f, 4.0f },    // stops 4 px after the start
        { LaneView::tailZone, 100.0f, 3.0f, -10.0f, 100.0f, 4.0f },
    };

    for (const auto& c : cases)
    {
        // After the zone come x0, the width and the pixel shift d; 10 and 40 are the y and height,
        // which pass through unchanged. Move shifts x by d. Head moves the start by d and shrinks
        // the width by d. Tail keeps x and adds d to the width. The width never falls below 4 px:
        // a head drag with w 6 and d 5 would leave 1 px, so it keeps 4 and x becomes 106 − 4 =
        // 102.
        const auto r = lp::dragPreview (c.zone, c.x0, c.w, c.d, 10.0f, 40.0f);
        EXPECT_FLOAT_EQ (r.getX(), c.x) << "zone " << c.zone << " d " << c.d;
        EXPECT_FLOAT_EQ (r.getWidth(), c.width) << "zone " << c.zone << " d " << c.d;
        EXPECT_FLOAT_EQ (r.getY(), 10.0f);
        EXPECT_FLOAT_EQ (r.getHeight(), 40.0f);
    }
}

TEST (LanePaintText, EditLabelFormsShortenToTheFirstPartAndItsNumber)
{
    struct Case { double offset, head, tail; std::vector<const char*> forms; };
    // Forms run from longest to shortest: the full label, then its first part, then that part's
    // bare number when the part ends in " ms". An equal form is not repeated, so a lone tail gives
    // just "-2.5]". An edit below the threshold gives no forms.
    const Case cases[] = {
        { -0.003, 0.004, -0.0025, { "-3.0 ms  [+4.0  -2.5]", "-3.0 ms", "-3.0" } },
        { 0.0123, 0.0, 0.0, { "+12.3 ms", "+12.3" } },
        { 0.0, 0.004, -0.0025, { "[+4.0  -2.5]", "[+4.0" } },
        { 0.0, 0.0, -0.0025, { "-2.5]" } },
        { 0.0004, 0.0, 0.0, {} },
    };

    for (const auto& c : cases)
    {
        juce::StringArray expected;
        for (const auto* form : c.forms)
            expected.add (form);
        EXPECT_EQ (lp::phraseEditLabelForms (c.offset, c.head, c.tail), expected) << c.offset << ", " << c.head << ", " << c.tail;
    }
}

// Widths of 6 px per character stand in for the font.
TEST (LanePaintText, EditLabelsTakeTheRoomTheirLaneLeavesThem)
{
    const auto widthOf = [] (const juce::String& text) { return 6.0f * static_cast<float> (text.length()); };
    const auto forms = [] (std::initializer_list<const char*> texts)
    {
        juce::StringArray a;
        for (const auto* t : texts)
            a.add (t);
        return a;
    };
    const auto full = forms ({ "-3.0 ms  [+4.0  -2.5]", "-3.0 ms", "-3.0" }); // 126, 42 and 24 px

    struct Case
    {
        const char* name;
        std::vector<lp::EditLabelSlot> slots;
        float previousEnd;
        std::vector<const char*> placed;
        float endAfter;
    };

    const auto lowest = std::numeric_limits<float>::lowest();
    // Each slot is a start x with its forms. A label gets the longest form that fits between its
    // start and the next labelled slot's start, less a gap. A label with no next slot is still
    // held to 150 px. For example, slots at 10 and 70 leave under 60 px, so the 126-px full form
    // fails and the 42-px "-3.0 ms" fits. Slots without forms get "" and do not bound the room of
    // the slot before them.
    const Case cases[] = {
        { "room for every whole label", { { 10.0f, full }, { 200.0f, full } }, lowest, { "-3.0 ms  [+4.0  -2.5]", "-3.0 ms  [+4.0  -2.5]" }, 326.0f },
        { "a label without a next one still stops at 150 px", { { 10.0f, forms ({ "0123456789012345678901234567" }) } }, lowest, { "" }, lowest },
        { "shortened so the next label keeps its start", { { 10.0f, full }, { 70.0f, full } }, lowest, { "-3.0 ms", "-3.0 ms  [+4.0  -2.5]" }, 196.0f },
        { "down to the number", { { 10.0f, full }, { 40.0f, full } }, lowest, { "-3.0", "-3.0 ms  [+4.0  -2.5]" }, 166.0f },
        { "none where not even the number fits", { { 10.0f, full }, { 30.0f, full } }, lowest, { "", "-3.0 ms  [+4.0  -2.5]" }, 156.0f },
        { "unlabelled phrases between leave their room", { { 10.0f, full }, { 30.0f, {} }, { 200.0f, full } }, lowest,
          { "-3.0 ms  [+4.0  -2.5]", "", "-3.0 ms  [+4.0  -2.5]" }, 326.0f },
        { "not over the lane's previous label", { { 10.0f, full }, { 200.0f, full } }, 20.0f, { "", "-3.0 ms  [+4.0  -2.5]" }, 326.0f },
        { "clear of it by the gap", { { 24.0f, full } }, 20.0f, { "-3.0 ms  [+4.0  -2.5]" }, 150.0f },
    };

    for (const auto& c : cases)
    {
        // end carries the right edge of the lane's previous label in, and the last placed label's
        // right edge (start + width) out. A label must start past end by the gap, which is at most
        // 4 px since a start at 24 clears an end at 20. When nothing is placed, end stays as it
        // was, as in the second case.
        auto end = c.previousEnd;
        const auto placed = lp::placeEditLabels (c.slots, end, widthOf);
        // There is one placed text per slot, empty where no form fits.
        ASSERT_EQ (placed.size(), c.placed.size()) << c.name;

        for (size_t i = 0; i < placed.size(); ++i)
            EXPECT_EQ (placed[i], juce::String (c.placed[i])) << c.name << ", label " << i;

        EXPECT_EQ (end, c.endAfter) << c.name;
    }
}
