// What a lane's wave area shows: aligned or raw waveforms, BEFORE, the guide's outline, markers,
// pitch lines, phrase blocks with their edits, cut marks, drag previews, the cut preview, dimming,
// and the peak cache behind it all.
//
// The double lane (lane 1) has the wave area (186, 205, 802, 156): zero line at y 283, full scale
// 71.76 px, so a level of 0.5 (× 1.6 = 0.8) reaches up to y 225.6.
#include "lane_paint_support.h"

#include <limits>

namespace lanepainttest
{
namespace
{
    using corvane::LaneView;

    const auto nan = std::numeric_limits<float>::quiet_NaN();

    bool brighterThan (Rgb a, Rgb b, int by) { return a.r + a.g + a.b > b.r + b.g + b.b + by; }

    // The scene below the wave area's contents: the lanes with silent, phrase-less results.
    std::shared_ptr<corvane::RegionResult> silentLike (const corvane::RegionResult& r)
    {
        auto copy = std::make_shared<corvane::RegionResult> (r);
        copy->renderedAudio = r.renderedAudio == nullptr ? nullptr : takeWith (4.0, {});
        copy->unalignedAudio = takeWith (4.0, {});
        copy->phrases.clear();
        copy->analysis = nullptr;
        copy->pitchOk = false;
        return copy;
    }
}

class LanePaintWave : public LanePaintTest
{
protected:
    // Renders the lanes once as they are and once with the double's result made silent and bare.
    std::pair<juce::Image, juce::Image> renderWithGround (const std::shared_ptr<corvane::RegionResult>& result)
    {
        setResult (silentLike (*result));
        auto ground = render();
        setResult (result);
        auto image = render();
        return { image, ground };
    }

    // As the editor's refresh does: the peaks of results no longer shown go, so that a new result
    // made where a dropped one lived is never mistaken for it.
    void setResult (std::shared_ptr<const corvane::RegionResult> result)
    {
        view.lanes[1].results = { std::move (result) };

        for (auto it = view.peakCache.begin(); it != view.peakCache.end();)
        {
            const auto shown = std::any_of (view.lanes.begin(), view.lanes.end(), [&it] (const corvane::Lane& l)
            {
                return std::any_of (l.results.begin(), l.results.end(), [&it] (const auto& r) { return r.get() == it->first; });
            });
            it = shown ? std::next (it) : view.peakCache.erase (it);
        }
    }
};

//==============================================================================
TEST_F (LanePaintWave, AlignedWaveformReplacesTheRawOverviewOfItsRegion)
{
    // Rendered: a burst at 2.0 s of the region (timeline 3.0 s, x 480); the take: at 1.0 s (x 380).
    struct Case { const char* name; bool rendered; bool before; int drawnAt; int emptyAt; juce::uint32 colour; };
    const Case cases[] = {
        { "aligned", true, false, 482, 382, 0x8c76ecb0 },
        { "failed region: the raw overview", false, false, 382, 482, 0x59b7c0cf },
        { "BEFORE: the unaligned take in orange", true, true, 382, 482, 0x8cffae6b },
    };

    for (const auto& c : cases)
    {
        twoLanes();
        const auto unaligned = takeWith (4.0, { { 1.0, 1.05, 0.5f } });
        auto result = resultAt1s (c.rendered ? takeWith (4.0, { { 2.0, 2.05, 0.5f } }) : nullptr, unaligned);
        view.lanes[1].before = c.before;

        // The ground: the same lanes with silent takes.
        view.lanes[1].overviews = { overviewOf (*takeWith (4.0, {}), result->playStart) };
        setResult (silentLike (*result));
        const auto ground = render();

        view.lanes[1].overviews = { overviewOf (*unaligned, result->playStart) };
        setResult (result);
        const auto image = render();

        EXPECT_TRUE (near (rgbAt (image, c.drawnAt, 250), over (rgbAt (ground, c.drawnAt, 250), juce::Colour (c.colour)))) << c.name;
        EXPECT_TRUE (same (rgbAt (image, c.emptyAt, 250), rgbAt (ground, c.emptyAt, 250))) << c.name;
        EXPECT_TRUE (same (rgbAt (image, c.drawnAt, 220), rgbAt (ground, c.drawnAt, 220))) << c.name << ": above the peak";
    }
}

TEST_F (LanePaintWave, RegionSpanOfARawOverviewIsLit)
{
    twoLanes();
    // A take of 2 s placed at 3 s: x 480 .. 680.
    view.lanes[1].overviews = { overviewOf (*takeWith (2.0, {}), static_cast<juce::int64> (3.0 * rate)) };
    const auto image = render();
    view.lanes[1].overviews.clear();
    view.lanes[0].overviews = { overviewOf (*takeWith (2.0, {}), 0) };
    const auto ground = render();

    EXPECT_TRUE (near (rgbAt (image, 500, 250), over (rgbAt (ground, 500, 250), juce::Colour (0x09f2f5fa)), 1));
    EXPECT_FALSE (same (rgbAt (image, 500, 250), rgbAt (ground, 500, 250)));
    EXPECT_TRUE (same (rgbAt (image, 470, 250), rgbAt (ground, 470, 250)));
    EXPECT_TRUE (same (rgbAt (image, 690, 250), rgbAt (ground, 690, 250)));
}

TEST_F (LanePaintWave, GuideOutlineIsDrawnInDoubleLanesOnly)
{
    twoLanes();
    const auto guide = overviewOf (*takeWith (4.0, { { 2.0, 2.5, 0.5f } }), 0); // x 380 .. 430, top at y 225.6
    const auto ground = render();
    view.lanes[0].guideOverviews = { guide };
    view.lanes[1].guideOverviews = { guide };
    const auto image = render();

    EXPECT_TRUE (near (rgbAt (image, 405, 225), over (rgbAt (ground, 405, 225), juce::Colour (0xd98cc8ff)), 16));
    EXPECT_TRUE (same (rgbAt (image, 405, 250), rgbAt (ground, 405, 250))) << "an outline, not filled";

    // Lane 0 is the guide itself: nothing of it there (its wave area is 31 .. 187, zero line 109).
    for (int y = 40; y < 105; ++y)
        ASSERT_TRUE (same (rgbAt (image, 405, y), rgbAt (ground, 405, y))) << y;
}

TEST_F (LanePaintWave, MarkersStandAtTheLandmarks)
{
    twoLanes();
    auto result = resultAt1s();
    auto analysis = std::make_shared<talign::Analysis>();
    analysis->hop = 480;
    analysis->landmarks = { 150, 2000 }; // 1 + 1.5 s (x 430) and 1 + 20 s, out of view
    result->analysis = analysis;

    const auto [image, ground] = renderWithGround (result);
    EXPECT_TRUE (near (rgbAt (image, 430, 300), over (rgbAt (ground, 430, 300), juce::Colour (0x298cc8ff))));
    EXPECT_TRUE (same (rgbAt (image, 431, 300), rgbAt (ground, 431, 300)));
    EXPECT_EQ (view.peakCache.at (result.get()).markers, (std::vector<double> { 2.5, 21.0 }));
}

//==============================================================================
// Pitch curves of 0.01-s frames from the region's start at 1 s: one frame per pixel from x 280.
// The guide sings 0 cents for 2 s (unvoiced from 1.0 to 1.5 s: x 380 .. 430), then 1000 cents, and
// 3000 cents in its last 0.1 s; the double 150 cents above it. The guide's 5 % and 95 % points are 0 and 1000: the range is -150 ..
// 1150 cents over the pitch box y 220.6 .. 345.4, so 0 cents lies at y 331.0, 150 at 316.6 and 1000
// at 235.0.
class LanePaintPitch : public LanePaintWave
{
protected:
    std::shared_ptr<corvane::RegionResult> pitched (int voicedInView = -1)
    {
        auto r = resultAt1s();
        r->pitchOk = true;
        r->pitchFrameSeconds = 0.01;

        for (int i = 0; i < 400; ++i)
        {
            const auto unvoiced = (i >= 100 && i < 150) || (voicedInView >= 0 && i >= voicedInView);
            const auto cents = i < 200 ? 0.0f : (i < 390 ? 1000.0f : 3000.0f); // a few stray frames above the 95 % point
            r->guidePitchCurve.push_back (unvoiced ? nan : cents);
            r->dubPitchCurve.push_back (i >= 100 && i < 150 ? nan : cents + 150.0f);
        }
        return r;
    }

    static bool lineNear (const juce::Image& image, const juce::Image& ground, int x, float y)
    {
        for (auto row = static_cast<int> (std::floor (y)) - 1; row <= static_cast<int> (std::floor (y)) + 1; ++row)
            if (brighterThan (rgbAt (image, x, row), rgbAt (ground, x, row), 60))
                return true;
        return false;
    }

    static bool untouched (const juce::Image& image, const juce::Image& ground, int x, int fromY, int toY)
    {
        for (int y = fromY; y < toY; ++y)
            if (! same (rgbAt (image, x, y), rgbAt (ground, x, y)))
                return false;
        return true;
    }
};

TEST_F (LanePaintPitch, LinesStandAtTheirCentsInTheGuidesRange)
{
    twoLanes();
    const auto [image, ground] = renderWithGround (pitched());

    EXPECT_TRUE (lineNear (image, ground, 330, 331.0f)) << "guide at 0 cents";
    EXPECT_TRUE (lineNear (image, ground, 330, 316.6f)) << "double at 150 cents";
    EXPECT_TRUE (lineNear (image, ground, 600, 235.0f)) << "guide at 1000 cents";
    EXPECT_TRUE (untouched (image, ground, 330, 240, 312));
    EXPECT_TRUE (untouched (image, ground, 600, 240, 345));

    // The guide is blue, the double green.
    const auto guide = rgbAt (image, 330, 331);
    const auto dub = rgbAt (image, 330, 316);
    EXPECT_GT (guide.b, guide.g);
    EXPECT_GT (dub.g, dub.b);

    // Unvoiced frames break both lines.
    EXPECT_TRUE (untouched (image, ground, 405, 205, 280));
    EXPECT_TRUE (untouched (image, ground, 405, 285, 361));

    // Nothing past the curves' end (5 s, x 680).
    EXPECT_TRUE (untouched (image, ground, 700, 205, 280));
    EXPECT_TRUE (view.pitchResults.empty());
}

TEST_F (LanePaintPitch, NoLinesFromFewerThanEightVoicedGuideFrames)
{
    struct Case { int voiced; bool drawn; };
    const Case cases[] = { { 7, false }, { 8, true } };

    for (const auto& c : cases)
    {
        twoLanes();
        const auto [image, ground] = renderWithGround (pitched (c.voiced));
        EXPECT_EQ (lineNear (image, ground, 330, 316.6f) || lineNear (image, ground, 330, 331.0f) || ! untouched (image, ground, 330, 205, 361),
                   c.drawn) << c.voiced;
    }
}

TEST_F (LanePaintPitch, NoLinesInBeforeOrWithoutAPlan)
{
    struct Case { const char* name; bool before; bool ok; double frame; };
    const Case cases[] = { { "BEFORE", true, true, 0.01 }, { "failed plan", false, false, 0.01 }, { "no frame duration", false, true, 0.0 } };

    for (const auto& c : cases)
    {
        twoLanes();
        auto result = pitched();
        result->pitchOk = c.ok;
        result->pitchFrameSeconds = c.frame;
        view.lanes[1].before = c.before;
        const auto [image, ground] = renderWithGround (result);
        EXPECT_TRUE (untouched (image, ground, 330, 205, 361)) << c.name;
    }
}

//==============================================================================
// Phrases on the timeline (the region starts at 1 s): 1.5 .. 2.5 s (x 330 .. 430); 3.0 .. 3.01 s (one
// pixel wide); 3.5 .. 4.5 s (x 530 .. 630) with an offset of 10 ms, a head of 4 ms and a tail of
// -2.5 ms; 4.5 .. 4.9 s (x 630 .. 670) after a cut; 10 .. 10.5 s, out of view.
class LanePaintPhrases : public LanePaintWave
{
protected:
    void SetUp() override
    {
        LanePaintWave::SetUp();
        result = resultAt1s (takeWith (4.0, { { 0.6, 0.7, 0.5f } })); // x 340 .. 350 inside the first phrase
        result->phrases = { phrase (0.5, 1.5), phrase (2.0, 2.01), phrase (2.5, 3.5, 0.01, 0.004, -0.0025, false, true),
                            phrase (3.5, 3.9, 0.0, 0.0, 0.0, true, false), phrase (9.0, 9.5) };
        twoLanes (result);
    }

    void dragFirstPhrase (int zone, double delta)
    {
        view.mouseMode = LaneView::phraseGesture;
        view.dragStarted = true;
        view.dragHit.region = corvane::identityOf (result->region);
        view.dragHit.result = result.get();
        view.dragHit.sourceStart = result->phrases[0].sourceStart;
        view.dragZone = zone;
        view.dragDelta = delta;
    }

    std::shared_ptr<corvane::RegionResult> result;
};

TEST_F (LanePaintPhrases, EveryPhraseInViewGetsABlockAndAHitRecord)
{
    render();
    ASSERT_EQ (view.phraseHits.size(), 4u);

    const auto wave = waveArea (1);
    const float xs[] = { 330.0f, 480.0f, 530.0f, 630.0f };
    const float ws[] = { 100.0f, 3.0f, 100.0f, 40.0f }; // the one-pixel phrase gets 3

    for (size_t i = 0; i < 4; ++i)
    {
        const auto& hit = view.phraseHits[i];
        const auto& p = result->phrases[i];
        EXPECT_NEAR (hit.block.getX(), xs[i], 1.0e-3f) << i;
        EXPECT_NEAR (hit.block.getWidth(), ws[i], 1.0e-3f) << i;
        EXPECT_EQ (hit.block.getY(), wave.getY());
        EXPECT_EQ (hit.block.getHeight(), wave.getHeight());
        EXPECT_EQ (hit.area, wave);
        EXPECT_EQ (hit.track, doubleTrack);
        EXPECT_EQ (hit.region, doubleRegion);
        EXPECT_EQ (hit.result, result.get());
        EXPECT_DOUBLE_EQ (hit.start, p.outStart + 1.0);
        EXPECT_DOUBLE_EQ (hit.end, p.outEnd + 1.0);
        EXPECT_EQ (hit.sourceStart, p.sourceStart);
        EXPECT_EQ (hit.sourceEnd, p.sourceEnd);
        EXPECT_EQ (hit.offset, p.offset);
        EXPECT_EQ (hit.head, p.head);
        EXPECT_EQ (hit.tail, p.tail);
        EXPECT_EQ (hit.startsAtCut, p.startsAtCut);
        EXPECT_EQ (hit.endsAtCut, p.endsAtCut);
    }

    // A second pass replaces the list rather than adding to it.
    render();
    EXPECT_EQ (view.phraseHits.size(), 4u);
}

TEST_F (LanePaintPhrases, GuideLanesAndBeforeShowNoPhrases)
{
    struct Case { const char* name; bool guide; bool isDouble; bool before; };
    const Case cases[] = { { "BEFORE", false, true, true }, { "guide lane", true, false, false }, { "lane without role", false, false, false } };

    for (const auto& c : cases)
    {
        view.lanes[1].isGuide = c.guide;
        view.lanes[1].isDouble = c.isDouble;
        view.lanes[1].before = c.before;
        const auto [image, ground] = renderWithGround (result);
        EXPECT_TRUE (view.phraseHits.empty()) << c.name;
        // No bar at the bottom of the first phrase.
        EXPECT_TRUE (same (rgbAt (image, 380, 359), rgbAt (ground, 380, 359))) << c.name;
    }
}

TEST_F (LanePaintPhrases, BarsEditMarksAndCutMarks)
{
    const auto [image, ground] = renderWithGround (result);

    // The bar along each block's bottom (358 .. 361).
    EXPECT_TRUE (near (rgbAt (image, 380, 359), over (rgbAt (ground, 380, 359), juce::Colour (0x29f2f5fa))));

    // The edited phrase: head and tail marks two pixels wide, its label along the top.
    const auto mark = [&] (int x) { return over (rgbAt (ground, x, 300), juce::Colour (0x99f2f5fa)); };
    EXPECT_TRUE (near (rgbAt (image, 530, 300), mark (530)));
    EXPECT_TRUE (near (rgbAt (image, 531, 300), mark (531)));
    EXPECT_TRUE (same (rgbAt (image, 533, 300), rgbAt (ground, 533, 300)));
    EXPECT_TRUE (near (rgbAt (image, 628, 300), mark (628)));
    EXPECT_TRUE (near (rgbAt (image, 629, 300), mark (629)));
    EXPECT_TRUE (same (rgbAt (image, 626, 300), rgbAt (ground, 626, 300)));
    EXPECT_TRUE (same (rgbAt (image, 331, 300), rgbAt (ground, 331, 300))) << "no marks without edits";

    auto label = 0;
    for (int x = 533; x < 600; ++x)
        for (int y = 206; y < 219; ++y)
            label = std::max (label, rgbAt (image, x, y).r - rgbAt (ground, x, y).r);
    EXPECT_GT (label, 100) << "the edit label";

    // The cut before the fourth phrase: a dashed line at x 630.5 from y 207, 3 on and 3 off (on at
    // 225 .. 228 and 231 .. 234, below the edit label), under a small triangle at the top.
    const auto cut = [&] (int y) { return over (rgbAt (ground, 630, y), juce::Colour (0xb2f2f5fa)); };
    EXPECT_TRUE (near (rgbAt (image, 630, 226), cut (226)));
    EXPECT_TRUE (same (rgbAt (image, 630, 229), rgbAt (ground, 630, 229)));
    EXPECT_TRUE (near (rgbAt (image, 630, 232), cut (232)));
    EXPECT_TRUE (brighterThan (rgbAt (image, 630, 205), rgbAt (ground, 630, 205), 200));
}

TEST_F (LanePaintPhrases, MoveDragShowsTheShiftedWaveformOverTheDarkenedPhrase)
{
    const auto ground = render();
    dragFirstPhrase (LaneView::moveZone, 0.5); // 50 px: preview x 380 .. 480
    const auto image = render();

    const auto dark = [&] (int x, int y) { return over (rgbAt (ground, x, y), juce::Colour (0x99050810)); };
    EXPECT_TRUE (near (rgbAt (image, 345, 250), dark (345, 250))) << "the phrase's own waveform, darkened";
    EXPECT_TRUE (near (rgbAt (image, 395, 250), over (dark (395, 250), juce::Colour (0xccf2f5fa)))) << "the waveform moved by 0.5 s";
    EXPECT_TRUE (near (rgbAt (image, 385, 250), dark (385, 250)));
    EXPECT_TRUE (brighterThan (rgbAt (image, 380, 300), dark (380, 300), 300)) << "the preview's outline";
    EXPECT_TRUE (brighterThan (rgbAt (image, 479, 300), rgbAt (ground, 479, 300), 300));
    EXPECT_TRUE (same (rgbAt (image, 485, 300), rgbAt (ground, 485, 300)));
}

TEST_F (LanePaintPhrases, HeadDragStretchesThePhraseOntoThePreview)
{
    // +0.3 s on a 1-s phrase: the preview is x 360 .. 430, the phrase's 1.5 .. 2.5 s squeezed into
    // 1.8 .. 2.5 s, so the burst at 1.6 .. 1.7 s shows at x 367 .. 374.
    const auto ground = render();
    dragFirstPhrase (LaneView::headZone, 0.3);
    const auto image = render();

    const auto dark = [&] (int x, int y) { return over (rgbAt (ground, x, y), juce::Colour (0x99050810)); };
    EXPECT_TRUE (near (rgbAt (image, 370, 250), over (dark (370, 250), juce::Colour (0xccf2f5fa))));
    EXPECT_TRUE (near (rgbAt (image, 378, 250), dark (378, 250)));
    EXPECT_TRUE (near (rgbAt (image, 345, 250), dark (345, 250))) << "left of the preview only the darkened phrase";
    EXPECT_TRUE (brighterThan (rgbAt (image, 361, 300), dark (361, 300), 300)) << "the head edge, 3 px wide";
}

// While the drag goes on, the phrase is known by its region and its start, so a re-render of the
// region that arrives meanwhile keeps the preview; once the edit is sent, the preview waits on the
// result it was made on and goes when the re-render replaces it.
TEST_F (LanePaintPhrases, OnlyTheDraggedPhraseOfThisRegionIsPreviewed)
{
    const auto ground = render();

    struct Case { const char* name; int mode; bool started; bool committed; bool olderResult; juce::int64 region; double sourceShift; bool previewed; };
    const Case cases[] = {
        { "dragging", LaneView::phraseGesture, true, false, false, doubleRegion, 0.0, true },
        { "sent, waiting for the new result", LaneView::noGesture, false, true, false, doubleRegion, 0.0, true },
        { "pressed, not yet started", LaneView::phraseGesture, false, false, false, doubleRegion, 0.0, false },
        { "dragging, the region re-rendered meanwhile", LaneView::phraseGesture, true, false, true, doubleRegion, 0.0, true },
        { "sent, and the re-render arrived", LaneView::noGesture, false, true, true, doubleRegion, 0.0, false },
        { "another region", LaneView::phraseGesture, true, false, false, doubleRegion + 1, 0.0, false },
        { "another phrase", LaneView::phraseGesture, true, false, false, doubleRegion, 2.0e-6, false },
        { "the same phrase within 1e-6 s", LaneView::phraseGesture, true, false, false, doubleRegion, 5.0e-7, true },
    };

    const auto older = resultAt1s();

    for (const auto& c : cases)
    {
        dragFirstPhrase (LaneView::moveZone, 0.5);
        view.mouseMode = c.mode;
        view.dragStarted = c.started;
        view.editCommitted = c.committed;
        view.dragHit.result = c.olderResult ? older.get() : result.get();
        view.dragHit.region = c.region;
        view.dragHit.sourceStart += c.sourceShift;

        const auto image = render();
        EXPECT_EQ (! same (rgbAt (image, 345, 300), rgbAt (ground, 345, 300)), c.previewed) << c.name;
    }
}

TEST_F (LanePaintPhrases, DraggedPhraseHidesItsEditLabel)
{
    const auto ground = render();
    view.mouseMode = LaneView::phraseGesture;
    view.dragStarted = true;
    view.dragHit.region = corvane::identityOf (result->region);
    view.dragHit.result = result.get();
    view.dragHit.sourceStart = result->phrases[2].sourceStart;
    view.dragZone = LaneView::tailZone;
    view.dragDelta = 0.0;
    const auto image = render();

    // The head mark (530 .. 532) is gone: its second column looks like the rest of the darkened
    // block (the preview's outline takes the first).
    EXPECT_TRUE (brighterThan (rgbAt (ground, 531, 300), rgbAt (ground, 540, 300), 150));
    EXPECT_TRUE (same (rgbAt (image, 531, 300), rgbAt (image, 540, 300)));
    EXPECT_TRUE (near (rgbAt (image, 540, 300), over (rgbAt (ground, 540, 300), juce::Colour (0x99050810))));
}

//==============================================================================
TEST_F (LanePaintPhrases, CutPreviewNeedsThePointerInABlockAndItsWaveArea)
{
    // A phrase from before the view's start: its block (x 130 .. 220) reaches left of the wave area.
    result->phrases.insert (result->phrases.begin(), phrase (-1.5, -0.6));
    const auto ground = render();
    ASSERT_EQ (view.phraseHits.front().block.getX(), 130.0f);

    struct Case { const char* name; float x; float y; bool shown; };
    const Case cases[] = {
        { "inside the first phrase", 380.0f, 300.0f, true },
        { "at the block's left edge", 330.0f, 300.0f, true },
        { "at its right edge", 430.0f, 300.0f, false },
        { "between phrases", 450.0f, 300.0f, false },
        { "below the wave area", 380.0f, 361.0f, false },
        { "in a block, left of the wave area", 183.0f, 300.0f, false },
        { "in that block and the wave area", 200.0f, 300.0f, true },
    };

    for (const auto& c : cases)
    {
        view.cutPreviewX = c.x;
        view.mousePosition = { c.x, c.y };
        const auto image = render();
        const auto x = static_cast<int> (c.x);
        EXPECT_EQ (near (rgbAt (image, x, 330), { 0xff, 0xd3, 0x4d }), c.shown) << c.name;
        EXPECT_EQ (near (rgbAt (image, x, 205), { 0xff, 0xd3, 0x4d }), c.shown) << c.name << ": from the area's top";
        if (! c.shown)
        {
            EXPECT_TRUE (same (rgbAt (image, x, 330), rgbAt (ground, x, 330))) << c.name;
        }
    }

    view.cutPreviewX = -1.0f;
    view.mousePosition = { 380.0f, 300.0f };
    EXPECT_TRUE (same (rgbAt (render(), 380, 330), rgbAt (ground, 380, 330))) << "no preview without its x";
}

//==============================================================================
TEST_F (LanePaintWave, MutedAndSilencedLanesFadeTheirWaveAreaOnly)
{
    struct Case { const char* name; bool muted; bool silenced; };
    const Case cases[] = { { "muted", true, false }, { "silenced by a solo", false, true } };

    twoLanes (resultAt1s (takeWith (4.0, { { 2.0, 2.05, 0.5f } })));
    const auto plain = render();
    const auto card = rgbAt (plain, 300, 250); // the body card where no waveform is
    const auto green = juce::Colour (0x8c76ecb0);

    for (const auto& c : cases)
    {
        view.lanes[1].muted = c.muted;
        view.lanes[1].silencedBySolo = c.silenced;
        const auto image = render();

        EXPECT_TRUE (near (rgbAt (plain, 482, 250), over (card, green))) << c.name;
        EXPECT_TRUE (near (rgbAt (image, 482, 250), over (card, green.withMultipliedAlpha (0.35f)))) << c.name;
        EXPECT_TRUE (same (rgbAt (image, 20, 330), rgbAt (plain, 20, 330))) << c.name << ": the header card is not dimmed";
        EXPECT_TRUE (same (rgbAt (image, 100, 150), rgbAt (plain, 100, 150))) << c.name << ": other lanes are not dimmed";
    }
}

//==============================================================================
TEST_F (LanePaintWave, PeaksAreMadeOncePerResultAndAnewForANewResult)
{
    auto first = resultAt1s (takeWith (4.0, { { 2.0, 2.05, 0.5f } }));
    twoLanes (first);
    render();

    ASSERT_EQ (view.peakCache.size(), 1u);
    const auto& entry = view.peakCache.at (first.get());
    const auto* peaksData = entry.rendered.maxima.data();
    EXPECT_EQ (entry.rendered.maxima, LaneView::makePeaks (first->renderedAudio, first->playStart).maxima);
    EXPECT_EQ (entry.unaligned.maxima.size(), 3000u);
    EXPECT_EQ (entry.rendered.startSample, first->playStart);

    // The entry stands: a stale entry is drawn as it is (drawn afresh: the lane layer does not
    // watch the peak cache, whose entries never change).
    view.peakCache.at (first.get()).rendered.maxima.assign (3000, 0.0f);
    auto image = renderUncached();
    EXPECT_EQ (view.peakCache.at (first.get()).rendered.maxima.data(), peaksData);
    EXPECT_TRUE (near (rgbAt (image, 482, 250), rgbAt (image, 300, 250))) << "drawn from the cache, not from the audio";

    // A re-rendered region is a new result: a new entry, and its waveform where it now is.
    auto second = std::make_shared<corvane::RegionResult> (*first);
    second->renderedAudio = takeWith (4.0, { { 3.0, 3.05, 0.5f } });
    view.lanes[1].results = { second };
    image = render();

    EXPECT_EQ (view.peakCache.size(), 2u);
    EXPECT_EQ (view.peakCache.count (second.get()), 1u);
    EXPECT_FALSE (near (rgbAt (image, 582, 250), rgbAt (image, 300, 250)));
    EXPECT_TRUE (near (rgbAt (image, 482, 250), rgbAt (image, 300, 250)));
}

TEST_F (LanePaintWave, NullResultsAndOverviewsAreSkipped)
{
    twoLanes();
    view.lanes[1].results = { nullptr, resultAt1s (nullptr) };
    view.lanes[1].overviews = { nullptr };
    view.lanes[1].guideOverviews = { nullptr };
    view.guideOverviews = { nullptr };
    render();
    EXPECT_EQ (view.peakCache.size(), 1u);
    EXPECT_TRUE (view.peakCache.begin()->second.rendered.maxima.empty()) << "no rendered audio: no peaks";
    EXPECT_TRUE (view.peakCache.begin()->second.markers.empty()) << "no analysis: no markers";
}

} // namespace lanepainttest
