// The lane view's frame, hint, ruler, header cards with their chips and hit lists, playhead, scroll
// bar, overview bar and FIT button, checked at pixels that only the right element can have made.
#include "lane_paint_support.h"

namespace lanepainttest
{
namespace
{
    using Rect = juce::Rectangle<float>;

    // The frame's fill over the black ground, away from its outline.
    Rgb frameAt (const juce::Image& image) { return rgbAt (image, 500, 374); }

    // True only when a's channel sum beats b's by more than by, so by 0 means strictly brighter;
    // (200, 200, 200) against (150, 150, 150) passes at 0 but fails at 150, since 600 is not above
    // 600.
    bool brighterThan (Rgb a, Rgb b, int by) { return a.r + a.g + a.b > b.r + b.g + b.b + by; }

    // Scans every pixel of area and keeps the one with the largest channel sum, the first found on
    // a tie; an area that is empty or all black gives black.
    Rgb brightestIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        Rgb best { 0, 0, 0 };
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = rgbAt (image, x, y); c.r + c.g + c.b > best.r + best.g + best.b)
                    best = c;
        return best;
    }

    // Keeps each hit's track in the order paint entered the hits, so a comparison checks the order
    // of the lanes as well as which lanes got chips.
    std::vector<juce::int64> tracksOf (const std::vector<corvane::LaneView::ChipHit>& hits)
    {
        std::vector<juce::int64> tracks;
        for (const auto& hit : hits)
            tracks.push_back (hit.second);
        return tracks;
    }
}

//==============================================================================
class LanePaintHint : public LanePaintTest {};

// Both set-ups lack any lane overview: one has no lanes at all, the other has lanes whose only
// audio is a guide overview. The hit lists are seeded before rendering so that the final checks
// show paint empties them rather than only appending.
TEST_F (LanePaintHint, WithoutDataOnlyTheFrameAndTheHintAreDrawn)
{
    const auto withoutLanes = [] (corvane::LaneView&) {};
    const auto lanesWithoutData = [] (corvane::LaneView& v)
    {
        v.lanes = { lane (guideTrack, true, false), lane (doubleTrack, false, true) };
        v.lanes[1].guideOverviews = { overviewOf (*takeWith (1.0, { { 0.0, 1.0, 0.5f } }), 0) };
    };

    // The same view serves both set-ups; each pass sets again every field it checks, so the first
    // pass's state does not decide the second's result.
    for (const auto& setUp : { std::function<void (corvane::LaneView&)> (withoutLanes), std::function<void (corvane::LaneView&)> (lanesWithoutData) })
    {
        setUp (view);
        view.playhead = 2.5;
        view.guideOverviews = { overviewOf (*takeWith (1.0, { { 0.0, 1.0, 0.5f } }), 0) };
        view.muteChipHits = { { Rect (0, 0, 10, 10), 1 } };
        view.phraseHits.resize (2);

        // Rendering with and without the hint gives a bare frame, so each frame pixel is compared
        // within the same picture it was sampled from.
        view.hint = {};
        const auto blank = render();
        view.hint = "Press GUIDE on the lead vocal track";
        const auto image = render();

        // The hint is grey text in the middle; nothing else differs from the bare frame.
        const auto text = brightestIn (image, { 300, 180, 400, 40 });
        EXPECT_TRUE (brighterThan (text, frameAt (image), 150));
        EXPECT_TRUE (text.b > text.r);
        // x 280 is where the 1 s tick would stand (180 + 100 × 1), x 430 is the playhead at 2.5 s,
        // and y 387 lies inside the overview bar's rows 378..396.
        EXPECT_TRUE (same (rgbAt (blank, 280, 17), frameAt (blank))) << "no ruler tick";
        EXPECT_TRUE (same (rgbAt (blank, 430, 100), frameAt (blank))) << "no playhead";
        EXPECT_TRUE (same (rgbAt (blank, 300, 387), frameAt (blank))) << "no overview bar";

        // Nothing shown, nothing to hit.
        EXPECT_TRUE (view.muteChipHits.empty());
        EXPECT_TRUE (view.phraseHits.empty());
    }
}

TEST_F (LanePaintHint, ALaneWithoutDataGetsItsCardsWhenAnotherHasData)
{
    twoLanes(); // only the guide has an overview
    render();
    // Mute chips are entered top lane first for both lanes, while only the double lane gets a
    // guide chip.
    EXPECT_EQ (tracksOf (view.muteChipHits), (std::vector<juce::int64> { guideTrack, doubleTrack }));
    EXPECT_EQ (tracksOf (view.guideChipHits), std::vector<juce::int64> { doubleTrack });
}

//==============================================================================
class LanePaintRuler : public LanePaintTest {};

TEST_F (LanePaintRuler, TicksStandAtTheStepsInView)
{
    struct Case { double viewStart, viewLength; std::vector<int> ticks; std::vector<int> gaps; };
    // At 100 px/s a 1 s step puts ticks at 180, 280 … 980 (8 s) and none at the half seconds.
    // Starting at 0.25 s moves the 1 s tick to 180 + 75 = 255. The other cases keep ticks 100 px
    // apart: 1.64 s over 820 px is 500 px/s with 0.2 s steps, 16.4 s is 50 px/s with 2 s steps, 82
    // s is 10 px/s with 10 s steps.
    const Case cases[] = {
        { 0.0, 8.2, { 180, 280, 380, 880, 980 }, { 230, 330, 930 } },           // 1 s
        { 0.25, 8.2, { 255, 355, 955 }, { 180, 280, 305 } },                     // first tick at 1 s
        { 0.0, 1.64, { 180, 280, 380, 480, 880, 980 }, { 230, 430 } },           // 0.2 s: 100 px
        { 0.0, 16.4, { 180, 280, 380, 980 }, { 230, 330 } },                     // 2 s: 100 px
        { 0.0, 82.0, { 180, 280, 380, 880 }, { 230, 330 } },                     // 10 s: 100 px
    };

    twoLanes();

    for (const auto& c : cases)
    {
        view.viewStart = c.viewStart;
        view.viewLength = c.viewLength;
        const auto image = render();
        const auto frame = frameAt (image);
        // A tick is the frame fill under 0x40f2f5fa, checked within 3 per channel to allow for
        // rounding.
        const auto tick = over (frame, juce::Colour (0x40f2f5fa));

        for (const auto x : c.ticks)
        {
            EXPECT_TRUE (near (rgbAt (image, x, 17), tick)) << "tick at x " << x << ", view " << c.viewStart << " + " << c.viewLength;
            EXPECT_TRUE (near (rgbAt (image, x, 15), tick));
            EXPECT_TRUE (same (rgbAt (image, x, 14), frame)) << "ticks are 5 px high";
        }

        for (const auto x : c.gaps)
            EXPECT_TRUE (same (rgbAt (image, x, 17), frame)) << "no tick at x " << x << ", view " << c.viewStart << " + " << c.viewLength;
    }
}

TEST_F (LanePaintRuler, LabelsFollowTheirTicks)
{
    twoLanes();
    const auto image = render();

    // "0:01" right of the tick at 280, nothing left of it.
    EXPECT_TRUE (brighterThan (brightestIn (image, { 284, 4, 30, 12 }), frameAt (image), 120));
    EXPECT_TRUE (same (brightestIn (image, { 262, 4, 16, 12 }), frameAt (image)));
}

//==============================================================================
class LanePaintHeaders : public LanePaintTest {};

TEST_F (LanePaintHeaders, ChipsAreDrawnAndEnteredWhereTheyLie)
{
    // The muted double and the soloed guide light one chip each, so both active colours and an
    // idle chip appear in one picture. Chip rows sit 6 px below each card top, 25 + 6 = 31 and 199
    // + 6 = 205, with mute at x 126 and solo 24 px further right at 150.
    twoLanes();
    view.lanes[1].muted = true;
    view.lanes[0].soloed = true;
    const auto image = render();

    ASSERT_EQ (view.muteChipHits.size(), 2u);
    ASSERT_EQ (view.soloChipHits.size(), 2u);
    EXPECT_EQ (view.muteChipHits[0], (corvane::LaneView::ChipHit { Rect (126, 31, 20, 18), guideTrack }));
    EXPECT_EQ (view.muteChipHits[1], (corvane::LaneView::ChipHit { Rect (126, 205, 20, 18), doubleTrack }));
    EXPECT_EQ (view.soloChipHits[0], (corvane::LaneView::ChipHit { Rect (150, 31, 20, 18), guideTrack }));
    EXPECT_EQ (view.soloChipHits[1], (corvane::LaneView::ChipHit { Rect (150, 205, 20, 18), doubleTrack }));

    // Active chips are filled in their own colour, inactive ones barely.
    EXPECT_TRUE (near (rgbAt (image, 128, 214), { 0xff, 0x7a, 0x7a }));
    EXPECT_TRUE (near (rgbAt (image, 152, 40), { 0xff, 0xd1, 0x66 }));
    // (100, 150) lies inside the guide's header card (6..178 by 25..193), away from its chips, so
    // it gives the card colour the idle chip fill is blended over.
    EXPECT_TRUE (near (rgbAt (image, 128, 40), over (rgbAt (image, 100, 150), juce::Colour (0x0ff2f5fa))));
}

TEST_F (LanePaintHeaders, HeaderColumnFollowsTheWidth)
{
    struct Case { int width; float cardWidth; };
    // Each card width is the header column less 8, as 172 is at the 180 column of width 1000. The
    // numbers fit a column of 0.18 of the width held within 150..230: 936 × 0.18 = 168.48 gives
    // 160.48, 700 gives 126 raised to 150 for 142, and 1500 gives 270 cut to 230 for 222.
    const Case cases[] = { { 936, 160.48f }, { 700, 142.0f }, { 1500, 222.0f } };

    twoLanes();

    for (const auto& c : cases)
    {
        view.setSize (c.width, H);
        // Paint is what fills the hit lists, so each width needs a render before its hits are
        // read.
        render();
        ASSERT_EQ (view.soloChipHits.size(), 2u);
        // The chip row starts at 14 and stops 8 px before the header card's right edge.
        EXPECT_NEAR (view.soloChipHits[0].first.getRight(), 6.0f + c.cardWidth - 8.0f, 1.0e-3f) << c.width;
    }
}

TEST_F (LanePaintHeaders, GuideChipIsOrangeUntilAGuideIsChosen)
{
    twoLanes();

    struct Case { const char* guide; juce::uint32 fill; bool orange; };
    // The text colour is judged by the brightest pixel in the chip's label box: red above blue
    // counts as orange.
    const Case cases[] = { { "", 0x4c8cc8ff, true }, { "Lead", 0x298cc8ff, false } };

    for (const auto& c : cases)
    {
        view.lanes[1].guideName = c.guide;
        const auto image = render();

        // Double lane: title row 205..223, role row ..239, guide-chip row 239..256.
        ASSERT_EQ (view.guideChipHits.size(), 1u);
        const auto chip = view.guideChipHits[0].first;
        EXPECT_EQ (view.guideChipHits[0].second, doubleTrack);
        EXPECT_FLOAT_EQ (chip.getX(), 18.0f);
        EXPECT_FLOAT_EQ (chip.getY(), 240.0f);
        EXPECT_FLOAT_EQ (chip.getHeight(), 15.0f);

        // (20, 330) is deep in the double's header card, below all its rows, so it is the plain
        // card colour the chip fill is blended over.
        const auto card = rgbAt (image, 20, 330);
        EXPECT_TRUE (near (rgbAt (image, 20, 247), over (card, juce::Colour (c.fill)))) << c.guide;

        const auto text = brightestIn (image, { 23, 241, 40, 13 });
        EXPECT_EQ (text.r > text.b, c.orange) << c.guide;
    }
}

TEST_F (LanePaintHeaders, ResetChipNeedsAnEditAndRoomBelowTheStatus)
{
    struct Case { int lanes; int editedLane; int edits; bool shown; float y; };
    // Tracks are 0x100 + i, only lane 0 is the guide and only it has an overview, so every other
    // lane is a double without data that still gets its cards. With 4 lanes each slot is 348 / 4 =
    // 87 px and each card 81 px, so the double's extra rows leave no room for the chip that fits
    // under the guide's rows.
    const Case cases[] = {
        { 2, 1, 2, true, 199.0f + 6.0f + 67.0f + 1.0f },   // double: rows of 18, 16, 17, 16 above
        { 2, 1, 0, false, 0.0f },
        { 4, 0, 1, true, 25.0f + 6.0f + 50.0f + 1.0f },     // 81-px card: 19 px left below a guide's rows
        { 4, 1, 1, false, 0.0f },                           // the double's guide chip leaves 2 px
    };

    for (const auto& c : cases)
    {
        view.lanes.clear();
        for (int i = 0; i < c.lanes; ++i)
            view.lanes.push_back (lane (0x100 + i, i == 0, i != 0));
        view.lanes[0].overviews = { overviewOf (*takeWith (1.0, {}), 0) };
        view.lanes[static_cast<size_t> (c.editedLane)].editCount = c.edits;

        const auto image = render();
        ASSERT_EQ (view.resetChipHits.size(), c.shown ? 1u : 0u) << c.lanes << " lanes, lane " << c.editedLane;

        if (c.shown)
        {
            const auto chip = view.resetChipHits[0].first;
            EXPECT_EQ (view.resetChipHits[0].second, 0x100 + c.editedLane);
            EXPECT_FLOAT_EQ (chip.getX(), 18.0f);
            EXPECT_FLOAT_EQ (chip.getY(), c.y);
            EXPECT_FLOAT_EQ (chip.getHeight(), 14.0f);
            EXPECT_GT (chip.getWidth(), 60.0f);
            // x 160 on the chip's middle row is further right on the same card, giving the ground
            // that the chip fill 0x1af2f5fa is blended over.
            const auto card = rgbAt (image, 160, static_cast<int> (c.y) + 7);
            EXPECT_TRUE (near (rgbAt (image, 20, static_cast<int> (c.y) + 7), over (card, juce::Colour (0x1af2f5fa))));
        }
    }
}

TEST_F (LanePaintHeaders, LanesScrolledOutOfTheAreaEnterNoHits)
{
    struct Case { float vScroll; std::vector<juce::int64> drawn; };
    // Eight lanes get the 66-px minimum, since 348 / 8 = 43.5 is below it, so lane i spans 66 px
    // from 22 + 66 i − vScroll and counts while it overlaps 22..370. At 0 lane 5 (352..418)
    // overlaps and lane 6 (from 418) does not; at 180 lane 2 spans −26..40 and lane 7 ends at 370;
    // at 200 lane 2 ends at 20, above the area.
    const Case cases[] = {
        { 0.0f, { 0, 1, 2, 3, 4, 5 } },       // lane 6 starts below the lane area
        { 180.0f, { 2, 3, 4, 5, 6, 7 } },     // lane 2 still reaches into it
        { 200.0f, { 3, 4, 5, 6, 7 } },
    };

    // Eight lanes of 66 px in a 348-px area.
    view.lanes.clear();
    for (int i = 0; i < 8; ++i)
        view.lanes.push_back (lane (i, false, false));
    view.lanes[0].overviews = { overviewOf (*takeWith (1.0, {}), 0) };

    for (const auto& c : cases)
    {
        view.vScroll = c.vScroll;
        render();
        EXPECT_EQ (tracksOf (view.muteChipHits), c.drawn) << c.vScroll;
        EXPECT_EQ (tracksOf (view.soloChipHits), c.drawn) << c.vScroll;
    }
}

TEST_F (LanePaintHeaders, ScrollBarShowsWhenTheLanesOverflow)
{
    struct Case { int lanes; bool bar; };
    // At height 252 the lane area is 200 px: four lanes at the 66-px minimum need 264 and
    // overflow, while three get 66.67 each and fit.
    const Case cases[] = { { 4, true }, { 3, false } }; // 264 > 201; 3 × 66.67 fit

    view.setSize (W, 252); // a lane area of 200 px

    for (const auto& c : cases)
    {
        view.lanes.clear();
        for (int i = 0; i < c.lanes; ++i)
            view.lanes.push_back (lane (i, false, false));
        view.lanes[0].overviews = { overviewOf (*takeWith (1.0, {}), 0) };

        const auto image = render();
        const auto ground = rgbAt (image, 997, 226); // between the lane area and the FIT button
        const auto expected = c.bar ? over (ground, juce::Colour (0x59f2f5fa)) : ground;
        EXPECT_TRUE (near (rgbAt (image, 997, 100), expected)) << c.lanes; // bar: 22 .. 22 + 200 × 200 / 264
        // x 995 staying ground keeps the bar within the last few columns at the right edge.
        EXPECT_TRUE (same (rgbAt (image, 995, 100), ground)) << c.lanes;
    }
}

//==============================================================================
class LanePaintBottom : public LanePaintTest {};

TEST_F (LanePaintBottom, PlayheadIsDrawnOnlyInView)
{
    twoLanes();
    const auto without = render();

    view.playhead = 2.5; // x 430
    const auto image = render();
    // The ground comes from the picture without a playhead, 6 px right of the line, where neither
    // line nor glow reaches.
    const auto ground = rgbAt (without, 436, 150);

    EXPECT_TRUE (brighterThan (rgbAt (image, 429, 150), { 150, 150, 150 }, 0)) << "the line, 1.4 px about x 430";
    EXPECT_TRUE (brighterThan (rgbAt (image, 430, 150), { 150, 150, 150 }, 0));
    EXPECT_TRUE (near (rgbAt (image, 428, 150), over (rgbAt (without, 428, 150), juce::Colour (0x2ef2f5fa)))) << "the glow";
    EXPECT_TRUE (near (rgbAt (image, 432, 300), over (rgbAt (without, 432, 300), juce::Colour (0x2ef2f5fa))));
    EXPECT_TRUE (same (rgbAt (image, 436, 150), ground));
    EXPECT_TRUE (brighterThan (rgbAt (image, 426, 0), { 150, 150, 150 }, 0)) << "the triangle";
    EXPECT_TRUE (same (rgbAt (image, 430, 375), rgbAt (without, 430, 375))) << "stops at the lane area";

    // Outside the view the lanes show no playhead, only the overview bar's mark.
    view.playhead = 9.0;
    const auto outside = render();
    // 9 s lies past the view's end at 8.2 s. Every 7th row and 3rd column above y 370 is sampled,
    // covering ruler and lanes while keeping the loop short.
    for (int y = 0; y < 370; y += 7)
        for (int x = 0; x < W; x += 3)
            ASSERT_TRUE (same (rgbAt (outside, x, y), rgbAt (without, x, y))) << x << ", " << y;
}

TEST_F (LanePaintBottom, OverviewBarShowsTheViewWindowTheGuideAndThePlayhead)
{
    twoLanes();
    view.guideOverviews = { overviewOf (*takeWith (20.0, { { 10.0, 12.0, 0.5f } }), 0) };
    view.playhead = 15.0;
    const auto image = render();

    // Bar (180, 378, 774, 18); 0..8.2 s of 20 s gives the window (180, 378, 317.3, 18).
    const auto ground = rgbAt (image, 500, 375);
    const auto bar = over (ground, juce::Colour (0x55000000));
    // x 900 lies right of the view window, so only the bar's dark fill shows; x 300 lies inside
    // and adds the window's tint.
    EXPECT_TRUE (near (rgbAt (image, 900, 392), bar));
    EXPECT_TRUE (near (rgbAt (image, 300, 392), over (bar, juce::Colour (0x24f2f5fa))));
    EXPECT_TRUE (brighterThan (rgbAt (image, 497, 387), over (bar, juce::Colour (0x24f2f5fa)), 150)) << "the window's right outline";

    // The guide's waveform: inner (182, 380, 770, 14), 38.5 px/s, 10..12 s at x 567..644.
    EXPECT_TRUE (near (rgbAt (image, 600, 384), over (bar, juce::Colour (0x598cc8ff))));
    // x 540 is at (540 − 182) / 38.5 = 9.3 s, before the burst, and y 384 is above the inner
    // area's middle row 387, so silence leaves only the bar there.
    EXPECT_TRUE (near (rgbAt (image, 540, 384), bar));

    // The playhead mark at 180 + 15 / 20 × 774 = 760.5, truncated.
    EXPECT_TRUE (near (rgbAt (image, 760, 384), over (bar, juce::Colour (0xe6f2f5fa))));
    EXPECT_TRUE (near (rgbAt (image, 761, 384), bar));
}

TEST_F (LanePaintBottom, ViewWindowIsAtLeast12PixelsWide)
{
    twoLanes();
    view.viewStart = 10.0;
    view.viewLength = 0.05; // 1.9 px of the bar
    const auto image = render();

    const auto bar = over (rgbAt (image, 500, 375), juce::Colour (0x55000000));
    const auto window = over (bar, juce::Colour (0x24f2f5fa));
    // A 12-px window from 567 covers x 573 but not x 583, so these two pixels bound its width.
    EXPECT_TRUE (near (rgbAt (image, 567 + 6, 392), window)); // starts at 180 + 10 / 20 × 774 = 567
    EXPECT_TRUE (near (rgbAt (image, 567 + 16, 392), bar));
}

TEST_F (LanePaintBottom, FitButtonBrightensOnceTheUserMovedTheView)
{
    twoLanes();

    for (const auto userView : { false, true })
    {
        view.userView = userView;
        const auto image = render();
        // FIT spans x 960..1000 over rows 378..396, so x 957 is the ground left of it and x 962 is
        // inside; the fill is 0x2ef2f5fa once userView is set and 0x0ff2f5fa before.
        const auto ground = rgbAt (image, 957, 387);
        EXPECT_TRUE (near (rgbAt (image, 962, 387), over (ground, juce::Colour (userView ? 0x2ef2f5fa : 0x0ff2f5fa)))) << userView;

        const auto text = brightestIn (image, { 968, 381, 24, 12 });
        EXPECT_EQ (brighterThan (text, { 150, 150, 150 }, 0), userView) << "the label: 0xe6 when bright, 0x66 when dim";
    }
}

} // namespace lanepainttest
