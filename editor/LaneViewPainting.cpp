// The lane view's paint pass: frame, ruler, the lanes with their header and body cards and what the
// wave areas show, playhead, scroll bar, overview bar, FIT button and cut preview. The pass also
// leaves behind the hit lists that the mouse handlers read, so they always describe what was drawn.
#include "LaneView.h"

#include "EditorFont.h"
#include "LanePainting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane
{
namespace
{
    namespace colours
    {
        constexpr juce::uint32 guideAccent = 0xff8cc8ff;
        constexpr juce::uint32 doubleAccent = 0xff76ecb0;
        constexpr juce::uint32 greyText = 0xff8c95a6;
        constexpr juce::uint32 beforeOrange = 0xffffae6b;
        constexpr juce::uint32 whiteish = 0xfff2f5fa;
    }

    // Alpha is a byte, so 0x40 gives about a quarter of full opacity and 0xf2 nearly all of it.
    juce::Colour whiteishAt (juce::uint8 alpha) { return juce::Colour (colours::whiteish).withAlpha (alpha); }

    // Each peak bucket sums up this many samples; a 1000-sample buffer gives ceil (1000 / 64) = 16
    // buckets, the last one covering only 40 samples.
    constexpr int bucketSamples = 64;
    // Kept free above and below each card inside its lane slot, so a 60 px slot holds a 54 px
    // card.
    constexpr float laneGapPx = 3.0f;
    // Multiplied into the alpha of every colour drawn in the wave area of a muted or solo-silenced
    // lane.
    constexpr float dimmedOpacity = 0.35f;

    // A lane flagged as both guide and double takes the guide colour, because the guide test comes
    // first.
    juce::Colour roleColour (const Lane& lane)
    {
        if (lane.isGuide)
            return juce::Colour (colours::guideAccent);
        if (lane.isDouble)
            return juce::Colour (colours::doubleAccent);
        return juce::Colour (colours::greyText);
    }

    // Only a lane's own results or raw overviews count; guide overviews alone do not make a lane
    // worth caching.
    bool hasData (const Lane& lane) noexcept
    {
        return ! lane.results.empty() || ! lane.overviews.empty();
    }

    // The divisor is held at 1 or more, so a zero or negative sample rate gives the sample count
    // as seconds instead of a division by zero.
    double startSeconds (juce::int64 startSample, double sampleRate) noexcept
    {
        return static_cast<double> (startSample) / std::max (sampleRate, 1.0);
    }

    float truncated (float x) noexcept
    {
        // The cast truncates toward zero, so -2.7 becomes -2, not -3.
        return static_cast<float> (static_cast<int> (x));
    }

    void fillTriangle (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
    {
        juce::Path triangle;
        triangle.addTriangle (a, b, c);
        g.fillPath (triangle);
    }

    // An active chip is filled with its colour and carries dark text; an inactive one gets only a
    // faint fill and dimmed text.
    void drawChip (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& text, bool active, juce::Colour colour)
    {
        g.setColour (active ? colour : whiteishAt (0x0f));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (active ? juce::Colour (0xff10141c) : whiteishAt (0x8c));
        g.setFont (font (11.0f, true));
        g.drawText (text, r, juce::Justification::centred, true);
    }

    // The rows of a header card's content box, taken from the top while height is left.
    class Rows
    {
    public:
        Rows (float top, float height) : next (top), left (height) {}

        // Rows stack with no gap, and each is cut to the height still left: with 40 px left, takes
        // of 18, 16 and 17 give heights 18, 16 and 6, and every take after that has zero height.
        juce::Rectangle<float> take (float x, float width, float nominal)
        {
            const auto height = std::min (nominal, left);
            const juce::Rectangle<float> row { x, next, width, height };
            next += height;
            left -= height;
            return row;
        }

        float remaining() const noexcept { return left; }

    private:
        float next;
        float left;
    };
}

//==============================================================================
struct LaneView::Painter
{
    // The geometry is taken once, so every part of one pass measures against the same sizes.
    Painter (LaneView& v, juce::Graphics& context) : view (v), g (context), geo (v.geometry()) {}

    LaneView& view;
    juce::Graphics& g;
    const Geometry geo;
    float laneOpacity = 1.0f; // below 1 only inside the wave area of a dimmed lane
    float laneLabelEnd = 0.0f; // where the last edit label placed in the lane ends

    // The x of a time on the playback timeline; the fraction in double precision.
    float xOf (double t) const
    {
        return view.timeToX (t, geo);
    }

    // Without anything to show only the frame and the hint are drawn, never kept.
    void paintHint()
    {
        drawFrame();

        // Nothing is shown, so nothing may be hit either.
        clearHits();
        drawHint();
    }

    // What stays put while the playhead moves. The overview bar and the FIT button come before the
    // playhead here, which changes nothing: the playhead ends above the bottom strip.
    void paintLayer()
    {
        // The ruler goes on before the lanes. The hit lists are emptied just before the lanes fill
        // them again, so after a layer pass they hold only what that pass drew.
        drawFrame();
        drawRuler();
        clearHits();
        drawLanes();
        drawOverviewBar();
        drawFitButton();
    }

    // Drawn over the layer on every paint.
    void paintLive()
    {
        // None of these steps touch the hit lists, so between layer passes the cut preview reads
        // the phrase hits of the cached layer.
        drawPlayhead();
        drawScrollBar();
        drawPlayheadMark();
        drawCutPreview();
    }

    void clearHits()
    {
        // Every hit list the pass fills is emptied here, so no entry from an earlier pass is left
        // behind.
        view.guideChipHits.clear();
        view.phraseHits.clear();
        view.resetChipHits.clear();
        view.muteChipHits.clear();
        view.soloChipHits.clear();
    }

    void drawFrame()
    {
        const juce::Rectangle<float> bounds { 0.0f, 0.0f, geo.width, geo.height };
        g.setColour (juce::Colour (0x66050810));
        g.fillRoundedRectangle (bounds, 8.0f);
        g.setColour (juce::Colour (0x33ffffff));
        g.drawRoundedRectangle (bounds, 8.0f, 1.0f);
    }

    void drawHint()
    {
        // Inset by 16 px on each side, with the size held at zero when the view is narrower or
        // lower than 32 px.
        const juce::Rectangle<float> box { 16.0f, 16.0f, std::max (geo.width - 32.0f, 0.0f), std::max (geo.height - 32.0f, 0.0f) };
        g.setColour (juce::Colour (colours::greyText));
        g.setFont (font (13.0f, false));
        // At most three lines; drawFittedText squeezes or truncates text that needs more.
        g.drawFittedText (view.hint, box.toNearestInt(), juce::Justification::centred, 3);
    }

    //==========================================================================
    void drawRuler()
    {
        // The step comes from the lane width and the visible length, so ticks thin out as the view
        // zooms out.
        const auto step = lanepainting::rulerStepSeconds (geo.laneWidth, view.viewLength);
        // Ticks are 5 px tall and end at y 20, or at the bottom of a view lower than that.
        const auto tickBottom = std::min (geo.height, 20.0f);
        const auto end = view.viewStart + view.viewLength;

        g.setFont (font (10.5f, false));

        // Accumulated rather than recomputed from the index, so labels follow the ticks drawn.
        for (auto t = std::ceil (view.viewStart / step) * step; t < end; t += step)
        {
            // Truncated to a whole pixel, and the label is placed from that same x, so a tick and
            // its label stay together.
            const auto x = static_cast<int> (xOf (t));
            g.setColour (whiteishAt (0x40));
            g.drawVerticalLine (x, tickBottom - 5.0f, tickBottom);

            g.setColour (juce::Colour (colours::greyText));
            g.drawText (lanepainting::rulerLabel (t, step), juce::Rectangle<float> (static_cast<float> (x) + 4.0f, 2.0f, 70.0f, 16.0f),
                        juce::Justification::centredLeft, true);
        }
    }

    //==========================================================================
    void drawLanes()
    {
        // A lane's slot height is its weight times this unit.
        const auto unit = view.unitHeight (geo.lanesHeight);
        const auto laneArea = juce::Rectangle<float> { 0.0f, geo.rulerHeight, geo.width, geo.lanesHeight };

        // Clipping to the area below the ruler cuts off any card that is scrolled partly under the
        // ruler or past the bottom.
        g.saveState();
        g.reduceClipRegion (laneArea.toNearestInt());

        // Grows by every lane's slot, including lanes that are skipped, so the lanes that are
        // drawn still land at their scrolled places.
        auto above = 0.0f;

        for (const auto& lane : view.lanes)
        {
            const auto slot = lane.heightWeight * unit;
            // With a 24 px ruler and no scroll the first card starts at y 27, which is the ruler
            // plus the gap.
            const auto top = above + geo.rulerHeight - view.vScroll + laneGapPx;
            // Held at zero when a lane's slot is smaller than the two gaps.
            const auto cardHeight = std::max (slot - 2.0f * laneGapPx, 0.0f);
            above += slot;

            // Skipped only when the card ends above the lane area or starts below it; a card that
            // reaches into the area even partly is drawn.
            if (geo.rulerHeight > top + cardHeight || top > geo.rulerHeight + geo.lanesHeight)
                continue;

            drawLane (lane, top, cardHeight);
        }

        g.restoreState();
    }

    void drawLane (const Lane& lane, float top, float cardHeight)
    {
        // 6 px margins on both sides. Width 800 with headerWidth 200 gives a span of 788, a header
        // card of 192, a 2 px gap and a body card from x 200 that is 594 px wide.
        const auto span = std::max (geo.width - 12.0f, 0.0f);
        const auto headerCardWidth = std::min (span, geo.headerWidth - 8.0f);
        const auto rest = span - headerCardWidth;
        const auto gap = std::min (rest, 2.0f);

        drawHeaderCard (lane, { 6.0f, top, headerCardWidth, cardHeight });

        const juce::Rectangle<float> body { 6.0f + headerCardWidth + gap, top, rest - gap, cardHeight };
        drawBodyCard (lane, body);

        // The wave area sits 6 px inside the body card on every side, held at zero size.
        const juce::Rectangle<float> wave { body.getX() + 6.0f, top + 6.0f,
                                            std::max (body.getWidth() - 12.0f, 0.0f), std::max (cardHeight - 12.0f, 0.0f) };
        // The times at the wave area's two edges; every phrase, marker and peak column is placed
        // between them.
        const auto t0 = view.xToTime (wave.getX());
        const auto t1 = view.xToTime (wave.getX() + wave.getWidth());

        // The wave area changes the colour and the clip, so its state is saved and restored around
        // it.
        g.saveState();
        drawWaveArea (lane, wave, t0, t1);
        g.restoreState();
    }

    //==========================================================================
    void drawHeaderCard (const Lane& lane, juce::Rectangle<float> card)
    {
        const auto rc = roleColour (lane);
        const auto hasRole = lane.isGuide || lane.isDouble;
        const auto track = identityOf (lane.track);
        const auto top = card.getY();

        // An edited lane's card is tinted with its role colour and framed more strongly; any other
        // card gets a neutral fill.
        g.setColour (lane.isEdited ? rc.withAlpha ((juce::uint8) 0x33) : juce::Colour (0x330d1424));
        g.fillRoundedRectangle (card, 6.0f);
        g.setColour (lane.isEdited ? rc.withAlpha ((juce::uint8) 0xd9) : juce::Colour (0x33ffffff));
        g.drawRoundedRectangle (card, 6.0f, lane.isEdited ? 1.4f : 1.0f);

        // The 3 px role stripe down the card's left edge is full strength only for guide and
        // double lanes.
        g.setColour (rc.withAlpha ((juce::uint8) (hasRole ? 0xf2 : 0x66)));
        g.fillRoundedRectangle ({ 6.0f, top + 6.0f, 3.0f, std::max (card.getHeight() - 12.0f, 0.0f) }, 1.5f);

        // The width left for the card's rows, which start at x 18.
        const auto cw = std::max (card.getWidth() - 24.0f, 0.0f);
        Rows rows { top + 6.0f, std::max (card.getHeight() - 12.0f, 0.0f) };
        const auto titleRow = rows.take (18.0f, cw, 18.0f);
        const auto roleRow = rows.take (18.0f, cw, 16.0f);
        // Only doubles get a guide row; other lanes get an empty rectangle and take no height for
        // it.
        const auto guideRow = lane.isDouble ? rows.take (18.0f, cw, 17.0f) : juce::Rectangle<float>();
        const auto statusRow = rows.take (18.0f, cw, 16.0f);

        // The title row only sets where the icon sits vertically; the name and chips are placed
        // from the card top.
        drawRoleIcon (lane, hasRole ? rc : rc.withAlpha ((juce::uint8) 0x8c), cw, titleRow);
        // The chip row ends 8 px inside the card's right edge.
        drawTrackChips (lane, track, { 14.0f, top + 6.0f, std::max (card.getWidth() - 16.0f, 0.0f), 18.0f });

        g.setColour (lane.isEdited ? juce::Colour (colours::whiteish) : whiteishAt (0xd9));
        g.setFont (font (12.5f, true));
        // The name starts at x 40, after the icon. Its width of cw - 72 makes it end at the card
        // width minus 56 in view x, left of the mute chip, which at full width starts at the card
        // width minus 46.
        g.drawText (lane.name, juce::Rectangle<float> (40.0f, top + 6.0f, std::max (std::max (cw - 22.0f, 0.0f) - 50.0f, 0.0f), 18.0f),
                    juce::Justification::centredLeft, true);

        g.setColour (rc.withAlpha ((juce::uint8) 0xe6));
        g.setFont (font (10.5f, true));
        g.drawText (lanepainting::roleText (lane.isGuide, lane.isDouble, lane.isHost), roleRow, juce::Justification::centredLeft, true);

        if (lane.isDouble)
            drawGuideChip (lane, track, guideRow);

        g.setColour (juce::Colour (lane.before ? colours::beforeOrange : colours::greyText));
        g.setFont (font (10.5f, false));
        // The BEFORE prefix and the orange colour both show that the lane is in its before state.
        g.drawText (lane.before ? "BEFORE  " + lane.status : lane.status, statusRow, juce::Justification::centredLeft, true);

        // The reset row asks for 16 px, but it may be cut down to as little as 15.
        if (lane.editCount > 0 && rows.remaining() >= 15.0f)
            drawResetChip (lane, track, rows.take (18.0f, cw, 16.0f));
    }

    void drawRoleIcon (const Lane& lane, juce::Colour colour, float cw, juce::Rectangle<float> titleRow)
    {
        // The 13 px icon is centred in a box up to 16 px wide from x 18; with cw 16 it starts at x
        // 19.5, and a narrower cw moves it left.
        const auto a = std::min (cw, 16.0f);
        const juce::Point<float> o { 18.0f + (a - 13.0f) / 2.0f, titleRow.getY() + (titleRow.getHeight() - 13.0f) / 2.0f };

        g.setColour (colour);

        if (lane.isGuide)
        {
            // A guide shows a ring with a dot inside it, a double shows two rings 5 px apart, and
            // any other lane shows one smaller ring.
            g.drawEllipse (o.x, o.y, 13.0f, 13.0f, 1.3f);
            g.fillEllipse (o.x + 4.3f, o.y + 4.3f, 4.4f, 4.4f);
        }
        else if (lane.isDouble)
        {
            g.drawEllipse (o.x - 2.5f, o.y, 13.0f, 13.0f, 1.3f);
            g.drawEllipse (o.x + 2.5f, o.y, 13.0f, 13.0f, 1.3f);
        }
        else
        {
            g.drawEllipse (o.x + 2.0f, o.y + 2.0f, 9.0f, 9.0f, 1.0f);
        }
    }

    // M and S, filled in from the right end of the row.
    void drawTrackChips (const Lane& lane, juce::int64 track, juce::Rectangle<float> row)
    {
        // The widths shrink from the left when the row is narrow: a 30 px row gives solo 20, gap 4
        // and mute 6, while a 10 px row gives solo 10 and no room for mute.
        const auto rowRight = row.getRight();
        const auto soloWidth = std::min (row.getWidth(), 20.0f);
        const auto gapWidth = std::min (4.0f, row.getWidth() - soloWidth);
        const auto muteWidth = std::min (20.0f, row.getWidth() - soloWidth - gapWidth);

        const juce::Rectangle<float> solo { rowRight - soloWidth, row.getY(), soloWidth, 18.0f };
        const juce::Rectangle<float> mute { rowRight - soloWidth - gapWidth - muteWidth, row.getY(), muteWidth, 18.0f };

        drawChip (g, mute, "M", lane.muted, juce::Colour (0xffff7a7a));
        drawChip (g, solo, "S", lane.soloed, juce::Colour (0xffffd166));
        // Both hits are recorded even when a chip has no width, so the two lists keep one entry
        // per drawn lane.
        view.muteChipHits.push_back ({ mute, track });
        view.soloChipHits.push_back ({ solo, track });
    }

    void drawGuideChip (const Lane& lane, juce::int64 track, juce::Rectangle<float> row)
    {
        const auto named = lane.guideName.isNotEmpty();
        const auto text = lanepainting::guideChipText (lane.guideName);
        const auto textFont = font (10.5f, true);

        // As wide as the text plus 22 px, which leaves room for the chevron, but never wider than
        // the row.
        const juce::Rectangle<float> chip { 18.0f, row.getY() + 1.0f,
                                            std::max (std::min (textFont.getStringWidthFloat (text) + 22.0f, row.getWidth()), 0.0f),
                                            std::max (row.getHeight() - 2.0f, 0.0f) };

        // An empty guide name gets a stronger fill and orange text, so a double with no guide
        // stands out.
        g.setColour (juce::Colour (named ? 0x298cc8ffu : 0x4c8cc8ffu));
        g.fillRoundedRectangle (chip, 4.0f);

        g.setColour (juce::Colour (named ? colours::guideAccent : colours::beforeOrange));
        g.setFont (textFont);
        g.drawText (text, juce::Rectangle<float> (23.0f, chip.getY(), std::max (chip.getWidth() - 10.0f, 0.0f), chip.getHeight()),
                    juce::Justification::centredLeft, true);

        // The chevron sits 9 px in from the chip's right end, in the room added to the text width.
        const auto cx = 18.0f + chip.getWidth() - 9.0f;
        const auto cy = chip.getCentreY();
        fillTriangle (g, { cx - 3.5f, cy - 2.0f }, { cx + 3.5f, cy - 2.0f }, { cx, cy + 2.5f });

        view.guideChipHits.push_back ({ chip, track });
    }

    void drawResetChip (const Lane& lane, juce::int64 track, juce::Rectangle<float> row)
    {
        const auto text = lanepainting::resetChipText (lane.editCount);
        const auto textFont = font (10.0f, true);
        // Sized to the text plus 12 px; unlike the guide chip, its width is not held within the
        // row.
        const juce::Rectangle<float> chip { 18.0f, row.getY() + 1.0f,
                                            std::max (textFont.getStringWidthFloat (text) + 12.0f, 0.0f),
                                            std::max (row.getHeight() - 2.0f, 0.0f) };

        g.setColour (whiteishAt (0x1a));
        g.fillRoundedRectangle (chip, 4.0f);
        g.setColour (whiteishAt (0xcc));
        g.setFont (textFont);
        g.drawText (text, chip, juce::Justification::centred, true);

        // Keyed by track, like the other header hits, so a click can be traced to the lane's
        // track.
        view.resetChipHits.push_back ({ chip, track });
    }

    void drawBodyCard (const Lane& lane, juce::Rectangle<float> body)
    {
        const auto rc = roleColour (lane);
        g.setColour (lane.isEdited ? rc.withAlpha ((juce::uint8) 0x1a) : juce::Colour (0x220d1424));
        g.fillRoundedRectangle (body, 6.0f);
        g.setColour (lane.isEdited ? rc.withAlpha ((juce::uint8) 0x8c) : juce::Colour (0x33ffffff));
        g.drawRoundedRectangle (body, 6.0f, lane.isEdited ? 1.3f : 1.0f);
    }

    //==========================================================================
    void drawWaveArea (const Lane& lane, juce::Rectangle<float> wave, double t0, double t1)
    {
        // A wave area squeezed to no width maps no time to pixels; nothing in it could be seen or hit.
        if (! (t1 > t0))
            return;

        // A muted or silenced lane fades by the alpha of every colour drawn in it: a transparency
        // layer over the lane area would cost several times the whole paint.
        laneOpacity = lane.muted || lane.silencedBySolo ? dimmedOpacity : 1.0f;
        // Reset for each wave area, so label placement in one lane never gives way to labels of
        // the lane drawn before it.
        laneLabelEnd = std::numeric_limits<float>::lowest();

        // The centre line is drawn only when the area has width.
        if (wave.getWidth() > 0.0f)
        {
            useColour (juce::Colour (0x1fffffff));
            g.drawHorizontalLine (static_cast<int> (wave.getY() + wave.getHeight() / 2.0f), wave.getX(), wave.getRight());
        }

        // The order sets the stacking: raw backgrounds and peaks, then results, then the guide
        // outline on top of non-guide lanes, then pitch curves last.
        for (const auto& overview : lane.overviews)
            if (overview != nullptr)
                drawRawOverview (lane, *overview, wave, t0, t1);

        for (const auto& result : lane.results)
            if (result != nullptr)
                drawResult (lane, *result, wave, t0, t1);

        if (! lane.isGuide)
            for (const auto& overview : lane.guideOverviews)
                if (overview != nullptr)
                    drawPeaks (wave, *overview, juce::Colour (0xd98cc8ff), false, t0, t1);

        // drawResult fills this list while this lane is drawn, and it is emptied right after, so
        // no lane draws another lane's pitch curves.
        for (const auto* result : view.pitchResults)
            view.drawPitchLines (g, wave, *result, t0, t1, laneOpacity);

        view.pitchResults.clear();
        // Set back so that nothing drawn after the wave area is faded.
        laneOpacity = 1.0f;
    }

    // Every colour drawn in a wave area goes through here, so a dimmed lane fades as a whole.
    void useColour (juce::Colour colour)
    {
        g.setColour (colour.withMultipliedAlpha (laneOpacity));
    }

    float waveX (juce::Rectangle<float> wave, double t, double t0, double t1) const
    {
        // A straight linear map: t0 lands on the left edge and t1 on the right, so with a 600 px
        // wide area over 0 to 12 s, t = 3 lands 150 px in.
        return static_cast<float> (wave.getX() + wave.getWidth() * ((t - t0) / (t1 - t0)));
    }

    void drawRawOverview (const Lane& lane, const Overview& overview, juce::Rectangle<float> wave, double t0, double t1)
    {
        const auto xs = waveX (wave, startSeconds (overview.playStart, overview.sampleRate), t0, t1);
        const auto xe = waveX (wave, startSeconds (overview.playStart + overview.numSamples, overview.sampleRate), t0, t1);

        // The faint region background is drawn only when the region overlaps the area, and it is
        // clipped to the area's edges.
        if (xe >= wave.getX() && xs <= wave.getRight())
        {
            const auto left = std::max (xs, wave.getX());
            const auto right = std::min (xe, wave.getRight());
            useColour (whiteishAt (0x09));
            g.fillRect (juce::Rectangle<float> (left, wave.getY(), right - left, wave.getHeight()));
        }

        // Where the region is aligned, its aligned waveform stands in for the raw one.
        const auto aligned = std::any_of (lane.results.begin(), lane.results.end(), [&overview] (const SharedResult& result)
        {
            // Matched by start position: a result for the same playStart that has rendered audio
            // counts as this region's aligned version.
            return result != nullptr && result->playStart == overview.playStart && result->renderedAudio != nullptr;
        });

        if (! aligned)
            drawPeaks (wave, overview, juce::Colour (lane.isGuide ? 0x998cc8ffu : 0x59b7c0cfu), true, t0, t1);
    }

    void drawPeaks (juce::Rectangle<float> r, const Overview& overview, juce::Colour colour, bool filled, double t0, double t1)
    {
        // Only as many buckets as both arrays hold are passed, so arrays of unequal length are
        // never read past the shorter one.
        view.drawRaw (g, r, overview.minima.data(), overview.maxima.data(), std::min (overview.minima.size(), overview.maxima.size()),
                      overview.playStart, overview.samplesPerBucket, colour.withMultipliedAlpha (laneOpacity), filled, t0, t1);
    }

    void drawPeaks (juce::Rectangle<float> r, const Peaks& peaks, juce::Colour colour, bool filled, double t0, double t1)
    {
        view.drawRaw (g, r, peaks.minima.data(), peaks.maxima.data(), std::min (peaks.minima.size(), peaks.maxima.size()),
                      peaks.startSample, peaks.samplesPerBucket, colour.withMultipliedAlpha (laneOpacity), filled, t0, t1);
    }

    const Cached& cachedPeaks (const RegionResult& result)
    {
        // Keyed by the result's address, so each result's peaks and markers are built once and
        // reused on later passes.
        if (const auto found = view.peakCache.find (&result); found != view.peakCache.end())
            return found->second;

        Cached entry;
        // Both peak sets start at the region's playStart, so unaligned and rendered audio line up
        // against the same timeline.
        entry.unaligned = makePeaks (result.unalignedAudio, result.playStart);
        entry.rendered = makePeaks (result.renderedAudio, result.playStart);

        if (result.analysis != nullptr)
        {
            entry.markers.reserve (result.analysis->landmarks.size());

            for (const auto landmark : result.analysis->landmarks)
                entry.markers.push_back (static_cast<double> (result.playStart + static_cast<juce::int64> (result.analysis->hop) * landmark)
                                         / std::max (result.sampleRate, 1.0));
        }

        // The reference returned points into the cache map, not at the local entry.
        return view.peakCache.emplace (&result, std::move (entry)).first->second;
    }

    void drawResult (const Lane& lane, const RegionResult& result, juce::Rectangle<float> wave, double t0, double t1)
    {
        const auto& entry = cachedPeaks (result);

        if (wave.getHeight() > 0.0f)
        {
            useColour (juce::Colour (0x298cc8ff));

            // Only markers that fall inside the visible range are drawn, each as a full-height
            // line.
            for (const auto marker : entry.markers)
                if (t0 <= marker && marker <= t1)
                    g.drawVerticalLine (static_cast<int> (wave.getX() + (marker - t0) / (t1 - t0) * wave.getWidth()),
                                        wave.getY(), wave.getBottom());
        }

        // The before state shows the unaligned audio in orange; otherwise the rendered audio is
        // shown in green.
        if (lane.before)
            drawPeaks (wave, entry.unaligned, juce::Colour (0x8cffae6b), true, t0, t1);
        else
            drawPeaks (wave, entry.rendered, juce::Colour (0x8c76ecb0), true, t0, t1);

        // Queued only when there is a usable guide curve to draw and the lane is not showing its
        // before state; drawWaveArea draws the queue after all the peaks.
        if (result.pitchOk && ! lane.before && result.pitchFrameSeconds > 0.0 && ! result.guidePitchCurve.empty())
            view.pitchResults.push_back (&result);

        // Phrase blocks, labels and their hits exist only for doubles shown after alignment.
        if (! lane.isDouble || lane.before || lane.isGuide)
            return;

        const auto base = startSeconds (result.playStart, result.sampleRate);
        std::vector<const RegionResult::Phrase*> shown;
        std::vector<lanepainting::EditLabelSlot> labels;

        // Phrase times are relative to the region start, so base is added before any test against
        // the visible range.
        for (const auto& phrase : result.phrases)
        {
            if (t0 > phrase.outEnd + base || phrase.outStart + base > t1)
                continue;

            shown.push_back (&phrase);
            // A dragged phrase offers no label forms, since its preview tooltip shows the edit
            // instead.
            labels.push_back ({ xOf (phrase.outStart + base) + 3.0f,
                                isDragged (result, phrase) ? juce::StringArray()
                                                           : lanepainting::phraseEditLabelForms (phrase.offset, phrase.head, phrase.tail) });
        }

        const auto labelFont = font (9.5f, true);
        // The width function uses the same 9.5 pt bold font that drawEditLabel draws with, and the
        // texts come back in slot order, so texts[i] belongs to shown[i].
        const auto texts = lanepainting::placeEditLabels (labels, laneLabelEnd, [&labelFont] (const juce::String& text)
        {
            return labelFont.getStringWidthFloat (text);
        });

        for (size_t i = 0; i < shown.size(); ++i)
            drawPhrase (lane, result, entry, *shown[i], shown[i]->outStart + base, shown[i]->outEnd + base, texts[i], wave, t0, t1);
    }

    //==========================================================================
    // While the drag goes on the phrase is known by its region and its start in the double's own
    // audio, so a re-render that arrives meanwhile keeps the preview. Once the edit is sent the
    // preview stays only on the result it was made on, until the re-render replaces it.
    bool isDragged (const RegionResult& result, const RegionResult::Phrase& phrase) const
    {
        // No phrase counts as dragged unless the view is showing a phrase drag.
        if (! view.phraseDragShown())
            return false;

        // The source start is compared within 1e-6 instead of exactly, so a re-render whose value
        // shifts by rounding still matches.
        const auto samePhrase = view.dragHit.region == identityOf (result.region)
                             && std::abs (view.dragHit.sourceStart - phrase.sourceStart) < 1.0e-6;
        const auto dragging = view.mouseMode == phraseGesture && view.dragStarted;
        // While the gesture is live any result holding the phrase matches; after it, only the
        // result stored in dragHit does.
        return samePhrase && (dragging || view.dragHit.result == &result);
    }

    void drawPhrase (const Lane& lane, const RegionResult& result, const Cached& entry, const RegionResult::Phrase& phrase,
                     double a, double b, const juce::String& label, juce::Rectangle<float> wave, double t0, double t1)
    {
        const auto x0 = xOf (a);
        // Held at 3 px or more, so a very short phrase can still be seen and hit.
        const auto w = std::max (xOf (b) - x0, 3.0f);
        const auto wy = wave.getY();
        const auto wh = wave.getHeight();
        const auto bottom = wave.getBottom();

        // Holds everything the mouse handlers need to act on this phrase: block is the phrase's
        // own column, area is the whole wave area it sits in.
        PhraseHit hit;
        hit.block = { x0, wy, w, wh };
        hit.area = wave;
        hit.track = identityOf (lane.track);
        hit.region = identityOf (result.region);
        hit.sourceStart = phrase.sourceStart;
        hit.start = a;
        hit.end = b;
        hit.sourceEnd = phrase.sourceEnd;
        hit.startsAtCut = phrase.startsAtCut;
        hit.endsAtCut = phrase.endsAtCut;
        hit.offset = phrase.offset;
        hit.head = phrase.head;
        hit.tail = phrase.tail;
        hit.result = &result;
        view.phraseHits.push_back (hit);

        g.saveState();
        g.reduceClipRegion (wave.toNearestInt());

        const auto dragged = isDragged (result, phrase);

        // The drag goes on with the phrase as drawn now, on whichever result shows it.
        if (dragged && view.mouseMode == phraseGesture)
            view.dragHit = hit;

        // A dragged phrase gets no bottom bar, since its preview takes its place.
        useColour (whiteishAt (dragged ? 0x00 : 0x29));
        g.fillRoundedRectangle ({ x0 + 1.0f, bottom - 3.0f, std::max (w - 2.0f, 0.0f), 3.0f }, 1.5f);

        if (phrase.startsAtCut)
            drawCutMark (x0, wy, bottom);

        if (! dragged && lanepainting::showsEdit (phrase.offset, phrase.head, phrase.tail))
            drawEditLabel (phrase, label, x0, w, wy, wh);

        if (dragged)
            drawDragPreview (entry, phrase, a, b, x0, w, wave, t0, t1);

        g.restoreState();
    }

    void drawCutMark (float x0, float wy, float bottom)
    {
        static constexpr float dashes[] = { 3.0f, 3.0f };
        // Rounded and moved by half a pixel, so the 1 px dashed line covers exactly one pixel
        // column.
        const auto xc = static_cast<float> (std::round (x0)) + 0.5f;

        useColour (whiteishAt (0xb2));
        // Dashes 3 px on and 3 px off, with a small downward triangle at the top.
        g.drawDashedLine ({ xc, wy + 2.0f, xc, bottom - 2.0f }, dashes, 2, 1.0f);
        fillTriangle (g, { xc - 3.5f, wy }, { xc + 3.5f, wy }, { xc, wy + 5.0f });
    }

    // The text only where placeEditLabels found it room; the edge marks always.
    void drawEditLabel (const RegionResult::Phrase& phrase, const juce::String& label, float x0, float w, float wy, float wh)
    {
        if (label.isNotEmpty())
        {
            useColour (whiteishAt (0xbf));
            g.setFont (font (9.5f, true));
            g.drawText (label, juce::Rectangle<float> (x0 + 3.0f, wy + 1.0f, lanepainting::maxEditLabelWidthPx, 14.0f),
                        juce::Justification::centredLeft, true);
        }

        useColour (whiteishAt (0x99));

        // An edge bar is drawn only when head or tail is at least 0.0005 either way, so near-zero
        // values left by rounding show no bar.
        if (std::abs (phrase.head) >= 0.0005)
            g.fillRect (juce::Rectangle<float> (x0, wy, 2.0f, wh));

        if (std::abs (phrase.tail) >= 0.0005)
            g.fillRect (juce::Rectangle<float> (x0 + w - 2.0f, wy, 2.0f, wh));
    }

    void drawDragPreview (const Cached& entry, const RegionResult::Phrase& phrase, double a, double b,
                          float x0, float w, juce::Rectangle<float> wave, double t0, double t1)
    {
        const auto wy = wave.getY();
        const auto wh = wave.getHeight();
        const auto zone = view.dragZone;

        // The phrase's original block is darkened first, so the preview stands out against it.
        useColour (juce::Colour (0x99050810));
        g.fillRect (juce::Rectangle<float> (x0, wy, w, wh));

        // The drag delta turned into pixels: 600 px over 12 s is 50 px per second, so a delta of
        // 0.2 is 10 px.
        const auto d = static_cast<float> (view.dragDelta * (wave.getWidth() / (t1 - t0)));
        const auto preview = lanepainting::dragPreview (zone, x0, w, d, wy, wh);

        // MOVE shifts the waveform with the drag; an edge drag stretches the phrase's audio onto the preview.
        auto from = t0 - view.dragDelta;
        auto to = t1 - view.dragDelta;

        if (zone == headZone || zone == tailZone)
        {
            const auto ta = view.xToTime (preview.getX());
            const auto tb = view.xToTime (preview.getRight());
            // k maps the preview's span back onto the phrase. Phrase 10 to 12 s with a preview
            // over 10 to 13 s gives k = 2/3; with t0 = 8, from = 10 - 2 × 2/3 ≈ 8.67, so the
            // phrase's start lands on the preview's left edge.
            const auto k = (b - a) / std::max (tb - ta, 1.0e-6);
            from = a + (t0 - ta) * k;
            to = a + (t1 - ta) * k;
        }

        g.saveState();
        // Clipped to the preview, so the moved or stretched audio shows only inside it.
        g.reduceClipRegion (preview.toNearestInt());
        drawPeaks (wave, entry.rendered, whiteishAt (0xcc), true, from, to);
        g.restoreState();

        useColour (whiteishAt (0xe6));
        g.drawRect (preview, 1.0f);

        if (zone == headZone)
            g.fillRect (juce::Rectangle<float> (preview.getX(), wy, 3.0f, wh));
        else if (zone == tailZone)
            g.fillRect (juce::Rectangle<float> (preview.getRight() - 3.0f, wy, 3.0f, wh));

        // The value of the field being dragged; the tooltip shows it with the delta added, and a
        // MOVE shows the offset.
        const auto edited = zone == headZone ? phrase.head : (zone == tailZone ? phrase.tail : phrase.offset);
        // The ratio of preview width to original width, with the original held at 1 px or more so
        // the division stays finite.
        const auto stretch = preview.getWidth() / std::max (w, 1.0f);

        g.setFont (font (11.0f, true));
        g.drawText (lanepainting::dragTooltip (zone, edited + view.dragDelta, stretch),
                    juce::Rectangle<float> (std::max (wave.getX(), preview.getX()) + 4.0f, wy + 2.0f, 160.0f, 16.0f),
                    juce::Justification::centredLeft, true);
    }

    //==========================================================================
    void drawPlayhead()
    {
        // Drawn only when the playhead is inside the visible range, both ends included.
        if (! (view.viewStart <= view.playhead && view.playhead <= view.viewStart + view.viewLength))
            return;

        const auto x = xOf (view.playhead);
        const auto bottom = geo.rulerHeight + geo.lanesHeight;

        g.setColour (whiteishAt (0x2e));
        // A 5 px faint glow under a 1.4 px line, from the top of the view through the ruler down
        // to the bottom of the lanes.
        g.fillRect (juce::Rectangle<float> (x - 2.0f, 0.0f, 5.0f, bottom));
        g.setColour (whiteishAt (0xf2));
        g.drawLine (x, 0.0f, x, bottom, 1.4f);
        fillTriangle (g, { x - 5.0f, 0.0f }, { x + 5.0f, 0.0f }, { x, 7.0f });
    }

    void drawScrollBar()
    {
        const auto total = view.totalLaneHeight();
        const auto lanesH = geo.lanesHeight;

        // Shown only when the lanes are more than 1 px taller than the space for them.
        if (total > lanesH + 1.0f)
        {
            g.setColour (whiteishAt (0x59));
            // The thumb's place and size are proportional: total 600, visible 300 and vScroll 150
            // give a thumb 75 px below the ruler and 150 px tall.
            g.fillRoundedRectangle ({ geo.width - 4.0f, geo.rulerHeight + view.vScroll / total * lanesH, 3.0f, lanesH * lanesH / total }, 1.5f);
        }
    }

    void drawOverviewBar()
    {
        const auto bar = geo.overviewBar;
        g.setColour (juce::Colour (0x55000000));
        g.fillRoundedRectangle (bar, 4.0f);

        g.saveState();
        g.reduceClipRegion (bar.toNearestInt());

        const juce::Rectangle<float> inner { bar.getX() + 2.0f, bar.getY() + 2.0f,
                                             std::max (bar.getWidth() - 4.0f, 0.0f), std::max (bar.getHeight() - 4.0f, 0.0f) };

        // The bar shows the guide audio across the whole timeline, not only the visible range.
        for (const auto& overview : view.guideOverviews)
            if (overview != nullptr)
                drawPeaks (inner, *overview, juce::Colour (0x598cc8ff), true, view.timelineStart, view.timelineEnd);

        g.restoreState();

        // Held at 0.05 s or more, so an empty or inverted timeline never divides by zero.
        const auto length = std::max (view.timelineEnd - view.timelineStart, 0.05);
        // The visible window as a share of the bar: timeline 0 to 100 with view 20 to 30 on a bar
        // at x 10 that is 400 px wide gives x 90 and width 40, with 12 px as the least width.
        const juce::Rectangle<float> window {
            static_cast<float> (bar.getX() + (view.viewStart - view.timelineStart) / length * bar.getWidth()), bar.getY(),
            std::max (static_cast<float> (view.viewLength / length * bar.getWidth()), 12.0f), bar.getHeight()
        };

        g.setColour (whiteishAt (0x24));
        g.fillRoundedRectangle (window, 4.0f);
        g.setColour (whiteishAt (0x99));
        g.drawRoundedRectangle (window, 4.0f, 1.0f);
    }

    void drawPlayheadMark()
    {
        const auto bar = geo.overviewBar;

        // Drawn only when the playhead is within the timeline and the bar has height.
        if (view.timelineStart <= view.playhead && view.playhead <= view.timelineEnd && bar.getHeight() > 0.0f)
        {
            g.setColour (whiteishAt (0xe6));
            g.drawVerticalLine (static_cast<int> (view.playheadMarkX (view.playhead, geo)), bar.getY(), bar.getBottom());
        }
    }

    void drawFitButton()
    {
        // The button is brighter while the user has a view of their own, which FIT would replace.
        g.setColour (whiteishAt (view.userView ? 0x2e : 0x0f));
        g.fillRoundedRectangle (geo.fitButton, 4.0f);
        g.setColour (whiteishAt (view.userView ? 0xe6 : 0x66));
        g.setFont (font (10.5f, true));
        g.drawText ("FIT", geo.fitButton, juce::Justification::centred, true);
    }

    void drawCutPreview()
    {
        // A negative x means there is no cut preview to show.
        if (view.cutPreviewX < 0.0f || view.phraseHits.empty())
            return;

        const juce::Point<float> p { view.cutPreviewX, view.mousePosition.y };
        const auto hit = std::find_if (view.phraseHits.begin(), view.phraseHits.end(), [p] (const PhraseHit& h)
        {
            // The point must be inside the phrase's block and its wave area, so a block that runs
            // past the wave edge does not catch clicks outside it.
            return contains (h.block, p) && contains (h.area, p);
        });

        if (hit == view.phraseHits.end())
            return;

        const auto& area = hit->area;
        g.setColour (juce::Colour (0xffffd34d));

        if (area.getHeight() > 0.0f)
            g.drawVerticalLine (static_cast<int> (p.x), area.getY(), area.getBottom());

        g.setFont (font (10.0f, true));
        g.drawText ("CUT", juce::Rectangle<float> (p.x + 4.0f, area.getY() + 2.0f, 40.0f, 12.0f), juce::Justification::centredLeft, true);
    }
};

//==============================================================================
void LaneView::paint (juce::Graphics& g)
{
    // Without anything to show there is nothing worth keeping.
    if (std::none_of (lanes.begin(), lanes.end(), hasData))
    {
        // With nothing to keep, the cached layer is dropped so its memory is freed, and the whole
        // view is painted directly.
        layerImage = {};
        paintUncached (g);
        return;
    }

    // The physical pixels per logical pixel, so the layer can be drawn at the display's own
    // resolution.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The layer is redrawn only when there is none yet or something it was drawn from has changed;
    // otherwise the stored image is reused.
    if (! layerImage.isValid() || layerInputs (scale) != layerDrawnFrom)
        paintLayer (scale);

    // At the display's own pixels, so that the layer lands pixel for pixel.
    if (scale == 1.0f)
    {
        g.drawImageAt (layerImage, 0, 0);
    }
    else
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        // The image is scale times larger than the view, so scaling by 1 / scale maps one image
        // pixel onto one physical pixel.
        g.drawImageTransformed (layerImage, juce::AffineTransform::scale (1.0f / scale));
    }

    // The live parts go over the layer on every paint, so the playhead can move without a layer
    // redraw.
    Painter (*this, g).paintLive();
}

void LaneView::paintUncached (juce::Graphics& g)
{
    drawBackdrop (g);
    Painter painter (*this, g);

    // The data test is made here as well, so this method chooses between the hint and the full
    // paint on its own.
    if (std::none_of (lanes.begin(), lanes.end(), hasData))
    {
        painter.paintHint();
        return;
    }

    painter.paintLayer();
    painter.paintLive();
}

void LaneView::paintLayer (float scale)
{
    // The image is sized in physical pixels and is at least 1 by 1, so a view of zero size still
    // gets a valid image.
    const auto width = std::max (juce::roundToInt (static_cast<float> (getWidth()) * scale), 1);
    const auto height = std::max (juce::roundToInt (static_cast<float> (getHeight()) * scale), 1);

    // A backdrop covers all of the last layer; without one the layer starts out transparent.
    if (layerImage.getWidth() != width || layerImage.getHeight() != height)
        layerImage = juce::Image (juce::Image::ARGB, width, height, true);
    else if (! paintBackdrop)
        layerImage.clear (layerImage.getBounds());

    {
        juce::Graphics layer (layerImage);
        // Drawing in logical coordinates under this transform fills the image at physical
        // resolution.
        layer.addTransform (juce::AffineTransform::scale (scale));
        drawBackdrop (layer);
        // The braces end the layer's Graphics before the inputs are recorded below.
        Painter (*this, layer).paintLayer();
    }

    // Taken after the pass, which may have moved the dragged phrase onto a newer result.
    layerDrawnFrom = layerInputs (scale);
    // Counts layer redraws, one for each call.
    ++layerPaints;
}

void LaneView::drawBackdrop (juce::Graphics& g)
{
    // The state is saved around the callback, so no colour, clip or transform it sets leaks into
    // what is drawn next.
    if (paintBackdrop)
    {
        const juce::Graphics::ScopedSaveState state (g);
        paintBackdrop (g);
    }
}

LaneView::LayerInputs LaneView::layerInputs (float scale) const
{
    LayerInputs in;
    in.width = getWidth();
    in.height = getHeight();
    in.scale = scale;

    if (paintBackdrop)
    {
        // The view's place in its parent is recorded only when there is a backdrop, so moving a
        // view without one never forces a layer redraw.
        in.boundsInParent = getBoundsInParent();
        if (const auto* parent = getParentComponent())
            in.parentBounds = parent->getLocalBounds();
    }
    in.lanes = lanes;
    in.guideOverviews = guideOverviews;
    in.sampleRate = sampleRate;
    in.timelineStart = timelineStart;
    in.timelineEnd = timelineEnd;
    in.viewStart = viewStart;
    in.viewLength = viewLength;
    in.vScroll = vScroll;
    in.userView = userView;
    // The drag fields are filled only while a drag is shown, so leftover values from an ended drag
    // cannot force a redraw.
    in.dragging = phraseDragShown();

    if (in.dragging)
    {
        in.editCommitted = editCommitted;
        in.dragZone = dragZone;
        in.dragDelta = dragDelta;
        in.dragRegion = dragHit.region;
        in.dragSourceStart = dragHit.sourceStart;
        in.dragResult = dragHit.result;
    }

    return in;
}

LaneView::Peaks LaneView::makePeaks (const std::shared_ptr<const juce::AudioBuffer<float>>& buffer, juce::int64 startSample)
{
    Peaks peaks;
    peaks.startSample = startSample;
    peaks.samplesPerBucket = bucketSamples;

    // A missing buffer gives peaks with no buckets, which drawRaw then skips.
    if (buffer == nullptr)
        return peaks;

    const auto numSamples = buffer->getNumSamples();
    const auto numChannels = buffer->getNumChannels();
    // Rounded up so trailing samples get a bucket of their own: 130 samples give 3 buckets.
    const auto numBuckets = static_cast<size_t> ((numSamples + bucketSamples - 1) / bucketSamples);
    peaks.minima.assign (numBuckets, 0.0f);
    peaks.maxima.assign (numBuckets, 0.0f);

    // With no channels every bucket stays at zero.
    if (numChannels <= 0)
        return peaks;

    // Channels are mixed to their mean, so two channels of 0.5 and -0.5 give 0.
    const auto scale = 1.0f / static_cast<float> (numChannels);
    const auto* const* channels = buffer->getArrayOfReadPointers();

    for (size_t bucket = 0; bucket < numBuckets; ++bucket)
    {
        const auto begin = static_cast<int> (bucket) * bucketSamples;
        const auto end = std::min (begin + bucketSamples, numSamples);
        // Both start at zero, so a bucket's minimum is at most 0 and its maximum at least 0; a
        // bucket whose samples are all positive has minimum 0.
        auto lo = 0.0f;
        auto hi = 0.0f;

        for (int j = begin; j < end; ++j)
        {
            auto sum = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                sum += channels[c][j];

            const auto mean = sum * scale;
            lo = std::min (lo, mean);
            hi = std::max (hi, mean);
        }

        peaks.minima[bucket] = lo;
        peaks.maxima[bucket] = hi;
    }

    return peaks;
}

void LaneView::drawRaw (juce::Graphics& g, juce::Rectangle<float> r, const float* minima, const float* maxima, size_t count,
                        juce::int64 startSample, int samplesPerBucket, juce::Colour colour, bool filled,
                        double t0, double t1) const
{
    // One column per whole pixel of width; a fraction of a pixel is dropped.
    const auto columns = static_cast<int> (r.getWidth());

    if (count == 0 || samplesPerBucket <= 0 || columns <= 0)
        return;

    g.setColour (colour);

    const auto cy = r.getY() + 0.5f * r.getHeight();
    // The trace may reach 46 % of the height above and below the centre line.
    const auto half = 0.46f * r.getHeight();
    const auto bucketCount = static_cast<double> (count);
    const auto spb = static_cast<double> (samplesPerBucket);
    const auto start = static_cast<double> (startSample);
    const auto secondsPerColumn = (t1 - t0) / columns;

    juce::Path tops, bottoms;
    auto broken = true;

    for (int i = 0; i < columns; ++i)
    {
        const auto ta = t0 + i * secondsPerColumn;
        const auto tb = t0 + (i + 1) * secondsPerColumn;
        // Samples become buckets with the view's sample rate. At 48 kHz with 64 samples per bucket
        // and start 0, a column from 1.00 to 1.01 s covers buckets 750 up to 758.
        const auto first = std::floor ((ta * sampleRate - start) / spb);
        // At least one bucket per column, so columns narrower than a bucket still show data.
        const auto last = std::max (std::ceil ((tb * sampleRate - start) / spb), first + 1.0);

        // A column outside the data draws nothing and breaks the outline, so the outline does not
        // bridge gaps.
        if (! (first < bucketCount && last > 0.0))
        {
            broken = true;
            continue;
        }

        const auto b0 = static_cast<size_t> (std::max (first, 0.0));
        const auto b1 = static_cast<size_t> (std::min (last, bucketCount));
        auto lo = 0.0f;
        auto hi = 0.0f;

        for (auto b = b0; b < b1; ++b)
        {
            lo = std::min (lo, minima[b]);
            hi = std::max (hi, maxima[b]);
        }

        // Peaks are scaled by 1.6 and clamped: a maximum of 0.5 reaches 0.8 of half, and anything
        // from 0.625 up reaches the full half.
        const auto top = cy - std::clamp (1.6f * hi, 0.0f, 1.0f) * half;
        auto bot = cy - std::clamp (1.6f * lo, -1.0f, 0.0f) * half;
        const auto x = r.getX() + static_cast<float> (i);

        if (filled)
        {
            // A filled column is at least 1 px tall, so silence still shows a line.
            bot = std::max (bot, top + 1.0f);
            g.fillRect (juce::Rectangle<float> (truncated (x), top, 1.0f, bot - top));
        }
        else if (broken)
        {
            // After a gap or at the first column, both outlines start a new subpath instead of
            // joining the point before.
            tops.startNewSubPath (x, top);
            bottoms.startNewSubPath (x, bot);
        }
        else
        {
            tops.lineTo (x, top);
            bottoms.lineTo (x, bot);
        }

        broken = false;
    }

    if (! filled)
    {
        const juce::PathStrokeType stroke (1.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        g.strokePath (tops, stroke);
        g.strokePath (bottoms, stroke);
    }
}

void LaneView::drawPitchLines (juce::Graphics& g, juce::Rectangle<float> area, const RegionResult& result, double t0, double t1,
                               float opacity) const
{
    const auto f = result.pitchFrameSeconds;

    // Returns with no range to draw or with no positive frame length.
    if (t0 >= t1 || ! (f > 0.0))
        return;

    const auto start = static_cast<double> (result.playStart) / std::max (result.sampleRate, 1.0);
    const auto& guide = result.guidePitchCurve;
    const auto n = static_cast<double> (guide.size());

    // The frame range is clamped to the guide curve's length, with one extra frame past the right
    // edge so the line reaches it.
    const auto i0 = static_cast<size_t> (std::clamp (std::floor ((t0 - start) / f), 0.0, n));
    const auto i1 = static_cast<size_t> (std::clamp (std::ceil ((t1 - start) / f) + 1.0, 0.0, n));

    if (i1 <= i0)
        return;

    // The vertical range follows the guide in view: its 5 % to 95 % span, widened by 300 cents and
    // to at least 600, so a flat guide sits in the middle.
    std::vector<float> voiced;
    voiced.reserve (i1 - i0);

    for (auto i = i0; i < i1; ++i)
        if (! std::isnan (guide[i]))
            voiced.push_back (guide[i]);

    // Fewer than 8 voiced frames in view give no curves at all.
    if (voiced.size() < 8)
        return;

    std::sort (voiced.begin(), voiced.end());
    // With 100 voiced frames these are entries 5 and 95. A lo of 4000 and hi of 4100 give a span
    // of 600 around 4050, so from 3750 to 4350.
    const auto lo = static_cast<double> (voiced[voiced.size() / 20]);
    const auto hi = static_cast<double> (voiced[19 * voiced.size() / 20]);
    const auto span = std::max (hi - lo + 300.0, 600.0);
    const auto mid = (lo + hi) / 2.0;
    const auto lower = mid - span / 2.0;
    const auto upper = mid + span / 2.0;

    const auto x = static_cast<double> (area.getX());
    const auto w = static_cast<double> (area.getWidth());
    // Curves use the middle 80 % of the area's height.
    const juce::Rectangle<float> pitchBox { area.getX(), area.getY() + 0.1f * area.getHeight(),
                                            std::max (area.getWidth(), 0.0f), std::max (0.8f * area.getHeight(), 0.0f) };
    // Frames per pixel: at 0.25 px per frame every 4th frame is drawn, and at 1 px or more per
    // frame every frame is.
    const auto stride = std::max (static_cast<size_t> (std::floor (1.0 / std::max (f * w / (t1 - t0), 1.0e-6))), size_t { 1 });

    const auto drawCurve = [&] (const std::vector<float>& curve, juce::Colour colour)
    {
        juce::Path path;
        auto previousVoiced = false;

        // The guide's frame range is used for both curves, and the size check stops a shorter dub
        // curve from being read past its end.
        for (auto a = i0; a < i1 && a < curve.size(); a += stride)
        {
            const auto v = curve[a];

            // A NaN frame is unvoiced; it ends the current subpath, so no line bridges an unvoiced
            // stretch.
            if (std::isnan (v))
            {
                previousVoiced = false;
                continue;
            }

            const auto px = static_cast<float> (x + w * ((static_cast<double> (a) * f + start - t0) / (t1 - t0)));
            const auto py = static_cast<float> (pitchBox.getBottom() - (static_cast<double> (v) - lower) / (upper - lower) * pitchBox.getHeight());

            if (previousVoiced)
                path.lineTo (px, py);
            else
                path.startNewSubPath (px, py);

            previousVoiced = true;
        }

        g.setColour (colour.withMultipliedAlpha (opacity));
        g.strokePath (path, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    g.saveState();
    // Clipped to the area, since the extra frame past t1 and curve values beyond the range can
    // fall outside it.
    g.reduceClipRegion (area.toNearestInt());
    drawCurve (guide, juce::Colour (0x8c9fd1ff));
    // The dub curve is drawn after the guide, so it lies on top where they cross.
    drawCurve (result.dubPitchCurve, juce::Colour (0xb29df1c6));
    g.restoreState();
}

} // namespace corvane
