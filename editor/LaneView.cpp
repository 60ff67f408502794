/*
 * Turns pointer and wheel input over the lane view into changes of the visible time range, the
 * vertical scroll, the playhead and requests to the editor, with the view arithmetic all of it
 * shares. Every measure comes from geometry(), which is derived from the current size on each
 * call, and hit tests read the chip and phrase lists the last paint filled. mouseDown records the
 * press state and chooses a mouseMode; mouseDrag acts by that mode, and mouseUp finishes a phrase
 * or ruler gesture and clears the mode. After each change to viewStart, viewLength or vScroll,
 * clampView brings them back into range, and a hit's RegionResult is read only through heldResult.
 */
#include "LaneView.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace corvane
{
namespace
{
    constexpr double minViewSeconds = 0.05;
    constexpr float minLaneUnit = 66.0f;
    constexpr float phraseDragThresholdPx = 4.0f;
    // A phrase drag reaches the editor on release only when it moved the edge or phrase by at
    // least 0.2 ms.
    constexpr double minCommittedDragSec = 0.0002;
    constexpr double editEpsilonSec = 0.0005;
    constexpr float rulerClickSlopPx = 3.0f;
    // 60 pixels of vertical ruler drag double or halve the visible span; 120 pixels quadruple or
    // quarter it.
    constexpr float rulerPixelsPerDoubling = 60.0f;
    constexpr float wheelScrollPx = 120.0f;

    // On the Mac Command is a key of its own and Control-click is the secondary click. Elsewhere
    // JUCE's Command is the Control key itself, so only the right button makes a secondary click;
    // otherwise no Command-click could ever cut.
    bool isSecondaryClick (const juce::ModifierKeys& mods) noexcept
    {
       #if JUCE_MAC
        return mods.isCtrlDown() || mods.isRightButtonDown();
       #else
        return mods.isRightButtonDown();
       #endif
    }

    // True when offset, head and tail are each within half a millisecond of zero; such a phrase
    // has nothing to reset.
    bool isUnedited (double offset, double head, double tail) noexcept
    {
        return std::abs (offset) < editEpsilonSec && std::abs (head) < editEpsilonSec && std::abs (tail) < editEpsilonSec;
    }

    // The edges get the edge-resize cursors; the middle gets the left-right cursor, since moving a
    // phrase only shifts it in time.
    juce::MouseCursor::StandardCursorType cursorFor (LaneView::Zone zone) noexcept
    {
        switch (zone)
        {
            case LaneView::headZone: return juce::MouseCursor::LeftEdgeResizeCursor;
            case LaneView::tailZone: return juce::MouseCursor::RightEdgeResizeCursor;
            case LaneView::moveZone: break;
        }
        return juce::MouseCursor::LeftRightResizeCursor;
    }
}

LaneView::LaneView() = default;
LaneView::~LaneView() = default;

//==============================================================================
LaneView::Geometry LaneView::geometry() const
{
    // At 1000 × 400 px: header 180 (18 %, kept within 150..230), lanes 820 wide, ruler 22 high,
    // lanes 348 high, leaving 30 px below for the strip; the overview bar runs from x 180 to 954
    // at y 378, 18 high, and the FIT button takes the right 40 px.
    Geometry g;
    g.width = static_cast<float> (getWidth());
    g.height = static_cast<float> (getHeight());

    const auto w = g.width;
    const auto h = g.height;
    const auto share = 0.18f * w;
    g.headerWidth = share < 150.0f ? 150.0f : std::min (share, 230.0f);
    g.laneWidth = std::max (w - g.headerWidth, 10.0f);
    g.rulerHeight = std::min (h, 22.0f);
    g.rulerPressHeight = std::min (h, 20.0f);

    const auto belowRuler = h - g.rulerHeight;
    g.lanesHeight = belowRuler - std::min (belowRuler, 30.0f);
    g.strip = std::min (h, 26.0f);
    g.laneArea = { 0.0f, g.rulerHeight, w, g.lanesHeight };

    const auto nonNegativeWidth = std::max (w, 0.0f);
    const auto stripTop = h - g.strip + 4.0f;
    const auto stripHeight = std::max (g.strip - 8.0f, 0.0f);
    g.overviewBar = { g.headerWidth, stripTop,
                      std::max (std::max (nonNegativeWidth - 46.0f, 0.0f) - g.headerWidth, 0.0f), stripHeight };

    const auto fitWidth = std::min (nonNegativeWidth, 40.0f);
    g.fitButton = { nonNegativeWidth - fitWidth, stripTop, fitWidth, stripHeight };
    return g;
}

float LaneView::unitHeight() const
{
    return unitHeight (geometry().lanesHeight);
}

// The lane with the smallest weight is never shorter than 66 px; otherwise the lanes stretch to
// fill the height. Weights 1 and 2 in 300 px give a unit of max(66, 100) = 100; in 150 px the unit
// stays 66, the lanes need 198 px and the rest scrolls. With no lanes the unit is 66.
float LaneView::unitHeight (float lanesHeight) const
{
    if (lanes.empty())
        return minLaneUnit;

    auto smallest = 1.0e9f;
    auto sum = 0.0f;

    for (const auto& lane : lanes)
    {
        smallest = std::min (smallest, lane.heightWeight);
        sum += lane.heightWeight;
    }

    return std::max (minLaneUnit / smallest, lanesHeight / sum);
}

// This can exceed lanesHeight; clampView limits vScroll to the difference.
float LaneView::totalLaneHeight() const
{
    const auto unit = unitHeight();
    auto total = 0.0f;

    for (const auto& lane : lanes)
        total += lane.heightWeight * unit;

    return total;
}

bool LaneView::contains (const juce::Rectangle<float>& r, juce::Point<float> p) noexcept
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getX() + r.getWidth() && p.y < r.getY() + r.getHeight();
}

// The edge bands are a quarter of the block's width, at most 8 px: a 20 px block has 5 px bands at
// each end, a 40 px block 8 px. The left band is tested first, and both bounds are inclusive.
LaneView::Zone LaneView::zoneOf (const PhraseHit& hit, float x) noexcept
{
    const auto band = std::min (0.25f * hit.block.getWidth(), 8.0f);

    if (x <= hit.block.getX() + band)
        return headZone;

    if (x >= hit.block.getX() + hit.block.getWidth() - band)
        return tailZone;

    return moveZone;
}

// The inverse of timeToX: x at headerWidth gives viewStart, x at headerWidth + laneWidth gives
// viewStart + viewLength. laneWidth is at least 10, so the division is never by zero.
double LaneView::xToTime (float x) const
{
    const auto g = geometry();
    return viewStart + static_cast<double> (x - g.headerWidth) / static_cast<double> (g.laneWidth) * viewLength;
}

// Never below 50 ms, so an empty or reversed timeline still has a span to divide by and to fit.
double LaneView::timelineSpan() const noexcept
{
    return std::max (timelineEnd - timelineStart, minViewSeconds);
}

bool LaneView::inRuler (const Geometry& g, juce::Point<float> p) const noexcept
{
    return p.x >= g.headerWidth && p.y >= 0.0f && p.y < g.rulerPressHeight
        && p.x < g.headerWidth + std::max (g.width - g.headerWidth, 0.0f);
}

// The point must lie in the block and in its lane's wave area, so the part of a block outside its
// lane never takes a press; the first such hit in drawing order wins.
int LaneView::phraseIndexAt (juce::Point<float> p) const
{
    for (size_t i = 0; i < phraseHits.size(); ++i)
        if (contains (phraseHits[i].block, p) && contains (phraseHits[i].area, p))
            return static_cast<int> (i);

    return -1;
}

// The hit lists outlive the lanes they were drawn from until the next paint: a hit's result is
// read through only while a lane still holds it.
const RegionResult* LaneView::heldResult (const RegionResult* result) const
{
    if (result == nullptr)
        return nullptr;

    for (const auto& lane : lanes)
        for (const auto& held : lane.results)
            if (held.get() == result)
                return result;

    return nullptr;
}

//==============================================================================
void LaneView::clampView()
{
    // The length is clamped first because the start's upper bound depends on it: on a 0..10 s
    // timeline, a length of 12 becomes 10 and then a start of 3 becomes 0.
    viewLength = viewLength < minViewSeconds ? minViewSeconds : std::min (viewLength, timelineSpan());
    viewStart = viewStart < timelineStart ? timelineStart : std::min (viewStart, timelineEnd - viewLength);

    const auto overflow = std::max (totalLaneHeight() - geometry().lanesHeight, 0.0f);
    vScroll = vScroll < 0.0f ? 0.0f : std::min (vScroll, overflow);
}

void LaneView::followHost (double timeSec, bool isPlaying)
{
    // Written so that a playhead that is no number takes the next time.
    if (std::abs (timeSec - playhead) < 0.0001 && isPlaying == playing)
        return;

    const auto previous = playhead;
    const auto previousViewStart = viewStart;
    playhead = timeSec;
    playing = isPlaying;

    // Turn the page so that the playhead stands just inside the left edge; this is no user zoom,
    // so userView stays as it is.
    if (playing && timeSec >= 0.0 && (timeSec > viewStart + 0.98 * viewLength || timeSec < viewStart))
    {
        // With viewStart 10 and viewLength 20, a playhead at 29.7 s passes 29.6, so the page turns
        // to start at 29.7 − 0.4 = 29.3.
        viewStart = timeSec - 0.02 * viewLength;
        clampView();
    }

    if (viewStart != previousViewStart)
    {
        repaint();
        return;
    }

    // Nothing else moved: only the columns the playhead leaves and enters change.
    repaintPlayheadAt (previous);
    repaintPlayheadAt (playhead);
}

// The playhead's columns over the ruler and the lanes, with its triangle and antialiased edges,
// and its mark in the overview bar.
void LaneView::repaintPlayheadAt (double timeSec)
{
    const auto g = geometry();

    if (viewStart <= timeSec && timeSec <= viewStart + viewLength)
    {
        const auto x = timeToX (timeSec, g);
        // A 15 px wide column around the playhead's x, from the top through the ruler and lanes
        // plus one row.
        const auto left = static_cast<int> (std::floor (x)) - 7;
        repaint (left, 0, 15, static_cast<int> (std::ceil (g.rulerHeight + g.lanesHeight)) + 1);
    }

    // The overview mark is repainted only for a time on the timeline and when the bar has height.
    if (timelineStart <= timeSec && timeSec <= timelineEnd && g.overviewBar.getHeight() > 0.0f)
        repaint (g.overviewBar.withX (playheadMarkX (timeSec, g)).withWidth (1.0f).getSmallestIntegerContainer());
}

float LaneView::timeToX (double timeSec, const Geometry& g) const noexcept
{
    return static_cast<float> (g.headerWidth + g.laneWidth * ((timeSec - viewStart) / viewLength));
}

// Truncated to a whole pixel, like the line drawn there.
float LaneView::playheadMarkX (double timeSec, const Geometry& g) const noexcept
{
    const auto& bar = g.overviewBar;
    return static_cast<float> (static_cast<int> (bar.getX() + (timeSec - timelineStart) / timelineSpan() * bar.getWidth()));
}

// The dragged phrase is previewed from the first counted drag step until the next phrase press.
bool LaneView::phraseDragShown() const noexcept
{
    // editCommitted stays set after the release, so a committed edit keeps its preview until
    // startPhraseDrag clears it.
    return (mouseMode == phraseGesture && dragStarted) || editCommitted;
}

void LaneView::fit()
{
    // Clearing userView lets the editor's refreshes set the view again.
    viewStart = timelineStart;
    viewLength = timelineSpan();
    userView = false;
    repaint();
}

// The time under the pointer stays under the pointer.
void LaneView::zoomAt (float x, double factor)
{
    // With t = 5, viewStart 0, viewLength 10 and factor 0.5: the length becomes 5 and the start 5
    // − 5 × 0.5 = 2.5, so 5 s stays at the same fraction of the lane. Callers clamp afterwards.
    const auto t = xToTime (x);
    viewLength *= factor;
    viewStart = t - (t - viewStart) * factor;
}

void LaneView::showCutPreview (float previewX)
{
    // −1 hides the preview; the view repaints only when the value changes.
    if (previewX != cutPreviewX)
    {
        cutPreviewX = previewX;
        repaint();
    }
}

//==============================================================================
void LaneView::mouseMove (const juce::MouseEvent& e)
{
    mousePosition = e.position;

    const auto index = phraseIndexAt (e.position);
    // A cut preview follows the pointer only while Command is held, no gesture runs and a phrase
    // lies under it.
    const auto previewWanted = e.mods.isCommandDown() && mouseMode == noGesture && index >= 0;
    showCutPreview (previewWanted ? e.position.x : -1.0f);

    if (cutPreviewX >= 0.0f)
        setMouseCursor (juce::MouseCursor::CrosshairCursor);
    else if (index >= 0)
        setMouseCursor (cursorFor (zoneOf (phraseHits[static_cast<size_t> (index)], e.position.x)));
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void LaneView::mouseExit (const juce::MouseEvent&)
{
    // (−1, −1) tells modifierKeysChanged that no pointer position is left to preview at.
    mousePosition = { -1.0f, -1.0f };
    showCutPreview (-1.0f);
}

void LaneView::modifierKeysChanged (const juce::ModifierKeys& mods)
{
    if (mousePosition.x < 0.0f)
        return;

    const auto previewWanted = mods.isCommandDown() && mouseMode == noGesture && phraseIndexAt (mousePosition) >= 0;
    showCutPreview (previewWanted ? mousePosition.x : -1.0f);
    setMouseCursor (cutPreviewX >= 0.0f ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor);
}

//==============================================================================
void LaneView::mouseDown (const juce::MouseEvent& e)
{
    // The press state is recorded before any branch, because every drag gesture works from it.
    const auto p = e.position;
    const auto g = geometry();

    pressPosition = p;
    pressViewStart = viewStart;
    pressViewLength = viewLength;
    pressVScroll = vScroll;

    if (contains (g.fitButton, p))
    {
        fit();
        mouseMode = noGesture;
        return;
    }

    // The ruler and overview bar take presses only to the right of the header column.
    if (p.x >= g.headerWidth)
    {
        if (inRuler (g, p))
        {
            mouseMode = rulerGesture; // seeks on release, unless the press becomes a zoom
            return;
        }

        if (contains (g.overviewBar, p))
        {
            mouseMode = overviewGesture;
            // The bar starts at headerWidth, so this maps the press onto the whole timeline. A
            // time outside the visible range centres the view on it.
            const auto t = timelineStart
                         + static_cast<double> (p.x - g.headerWidth) / static_cast<double> (g.overviewBar.getWidth()) * timelineSpan();

            if (t < viewStart || t > viewStart + viewLength)
            {
                viewStart = t - 0.5 * viewLength;
                clampView();
                pressViewStart = viewStart; // a following drag pans from the jumped-to place
                repaint();
            }
            return;
        }
    }

    // Shift and Command together start a pan from anywhere, without selecting a lane or a phrase.
    const auto panKeys = e.mods.isShiftDown() && e.mods.isCommandDown();
    mouseMode = panKeys ? panGesture : noGesture;

    if (pressChip (p) || panKeys || ! contains (g.laneArea, p))
        return;

    if (const auto index = phraseIndexAt (p); index >= 0)
        pressPhrase (static_cast<size_t> (index), p, e.mods);

    // A phrase press also selects the lane under it.
    selectLaneAt (p.y);
}

// Chips are taken in this order, each list only when its callback is set.
bool LaneView::pressChip (juce::Point<float> p)
{
    const auto trackUnder = [p] (const std::vector<ChipHit>& hits) -> std::optional<juce::int64>
    {
        for (const auto& hit : hits)
            if (contains (hit.first, p))
                return hit.second;
        return std::nullopt;
    };

    // Reset, mute and solo chips are tested before guide chips; a chip press ends mouseDown.
    for (const auto& [hits, callback] : { std::pair { &resetChipHits, &onResetEdits },
                                          std::pair { &muteChipHits, &onMute },
                                          std::pair { &soloChipHits, &onSolo } })
    {
        if (*callback)
        {
            if (const auto track = trackUnder (*hits))
            {
                (*callback) (*track);
                return true;
            }
        }
    }

    if (onChooseGuide)
    {
        if (const auto track = trackUnder (guideChipHits))
        {
            // The guide menu works on the chip's track, so that track becomes the edited one first.
            if (onSelectTrack)
                onSelectTrack (*track);
            onChooseGuide (*track);
            return true;
        }
    }

    return false;
}

void LaneView::pressPhrase (size_t hitIndex, juce::Point<float> p, const juce::ModifierKeys& mods)
{
    // A primary Command-click cuts and a plain primary click starts a drag; a secondary click does
    // neither.
    if (mods.isCommandDown() && ! isSecondaryClick (mods))
        cutAt (phraseHits[hitIndex], p.x);
    else if (! isSecondaryClick (mods))
        startPhraseDrag (hitIndex, p.x);
}

void LaneView::cutAt (const PhraseHit& hit, float x)
{
    if (const auto* result = heldResult (hit.result); result != nullptr && onCut)
    {
        // Time on the aligned output from the region start, mapped back into the double's own audio.
        const auto t = xToTime (x) - static_cast<double> (result->playStart) / std::max (result->sampleRate, 1.0);
        const auto cutTime = result->dubTimeAt (t);

        // The cut must lie strictly inside the phrase's source range; a cut on an edge is not
        // sent.
        if (hit.sourceStart < cutTime && cutTime < hit.sourceEnd)
        {
            const auto cut = hit; // the callback may lead to a repaint that refills the hit list
            onCut (cut.region, cut.sourceStart, cut.sourceEnd, cutTime);
        }
    }

    // The preview is cleared whether or not a cut was sent.
    cutPreviewX = -1.0f;
    repaint();
}

void LaneView::startPhraseDrag (size_t hitIndex, float x)
{
    dragHit = phraseHits[hitIndex];
    dragZone = zoneOf (dragHit, x);

    // The edge on a cut is the start of the phrase after it.
    if (dragZone == tailZone && dragHit.endsAtCut && hitIndex + 1 < phraseHits.size())
    {
        const auto& next = phraseHits[hitIndex + 1];

        if (next.result == dragHit.result && next.startsAtCut)
        {
            dragHit = next;
            dragZone = headZone;
        }
    }

    dragDelta = 0.0;
    editCommitted = false;
    dragStarted = false;
    dragLastX = x;
    mouseMode = phraseGesture;
}

void LaneView::selectLaneAt (float y)
{
    if (lanes.empty())
        return;

    const auto g = geometry();
    const auto unit = unitHeight (g.lanesHeight);
    auto above = 0.0f;

    for (const auto& lane : lanes)
    {
        const auto top = g.rulerHeight + above - vScroll;
        const auto height = lane.heightWeight * unit;

        if (y >= top && y < top + height)
        {
            if (onSelectTrack)
                onSelectTrack (identityOf (lane.track));
            return;
        }

        above += height;
    }
}

//==============================================================================
void LaneView::mouseDrag (const juce::MouseEvent& e)
{
    // Deltas are measured from the press, so each view gesture recomputes from the press state
    // instead of adding up small steps.
    const auto dx = e.position.x - pressPosition.x;
    const auto dy = e.position.y - pressPosition.y;
    const auto g = geometry();
    const auto laneWidth = static_cast<double> (g.laneWidth);

    switch (mouseMode)
    {
        case rulerGesture:
        {
            // Down widens the visible span, up narrows it, about the press point; sideways pans.
            viewLength = pressViewLength * std::exp2 (static_cast<double> (dy / rulerPixelsPerDoubling));
            // The press x as a fraction of the lane: with start 0, length 10, anchor 0.5 and a 60
            // px downward drag, the length becomes 20 and the start 0 + 0.5 × (10 − 20) = −5,
            // which clampView then limits.
            const auto anchor = static_cast<double> (pressPosition.x - g.headerWidth) / laneWidth;
            viewStart = pressViewStart + anchor * (pressViewLength - viewLength) - static_cast<double> (dx) / laneWidth * viewLength;
            break;
        }

        case overviewGesture:
        {
            const auto barWidth = static_cast<double> (g.overviewBar.getWidth());
            // The bar can be zero wide; a bar pixel then moves nothing.
            if (barWidth > 0.0)
                viewStart = pressViewStart + static_cast<double> (dx) / barWidth * timelineSpan();
            break;
        }

        case panGesture:
            // Dragging right shows earlier time; dragging down scrolls the lanes up.
            viewStart = pressViewStart - static_cast<double> (dx) / laneWidth * viewLength;
            vScroll = pressVScroll - dy;
            break;

        case phraseGesture:
            // A phrase drag changes neither the view nor userView, so it skips the clamp below.
            dragPhrase (e.position.x, dx, e.mods.isAltDown());
            return;

        default:
            return;
    }

    userView = true;
    clampView();
    repaint();
}

// Until the pointer has moved 4 px sideways from the press, nothing counts. From then on each
// event adds its pixels as seconds at the current zoom, a tenth as much with Alt held.
void LaneView::dragPhrase (float x, float dx, bool fine)
{
    if (! dragStarted)
    {
        if (std::abs (dx) < phraseDragThresholdPx)
            return;

        // The pixels up to the threshold do not count.
        dragStarted = true;
        dragLastX = x;
    }

    const auto g = geometry();
    dragDelta += static_cast<double> (x - dragLastX) * viewLength / static_cast<double> (g.laneWidth) * (fine ? 0.1 : 1.0);
    dragLastX = x;

    // The span on the playback timeline bounds the edges: for a 1 s phrase the head may move −0.4
    // .. +0.3 s and the tail −0.3 .. +0.4 s. A moved phrase has no bound here.
    const auto length = dragHit.end - dragHit.start;

    if (dragZone == headZone)
        dragDelta = std::max (-0.4 * length, std::min (dragDelta, 0.3 * length));
    else if (dragZone == tailZone)
        dragDelta = std::max (-0.3 * length, std::min (dragDelta, 0.4 * length));

    repaint();
}

void LaneView::mouseUp (const juce::MouseEvent& e)
{
    if (mouseMode == phraseGesture)
        releasePhrase();
    else if (mouseMode == rulerGesture)
        releaseRuler (e);

    mouseMode = noGesture;
}

void LaneView::releasePhrase()
{
    mouseMode = noGesture;

    // A release commits only when the drag passed its threshold, moved at least 0.2 ms and an
    // editor callback is set.
    if (dragStarted && std::abs (dragDelta) >= minCommittedDragSec && onPhraseEdit)
    {
        editCommitted = true;

        // The phrase's current values with the delta added to the dragged member only, keyed by
        // region and sourceStart.
        PhraseEdit edit { dragHit.offset, dragHit.head, dragHit.tail };
        if (dragZone == headZone)
            edit.head += dragDelta;
        else if (dragZone == tailZone)
            edit.tail += dragDelta;
        else
            edit.offset += dragDelta;

        onPhraseEdit (dragHit.region, dragHit.sourceStart, edit);
    }

    repaint();
}

void LaneView::releaseRuler (const juce::MouseEvent& e)
{
    const auto dx = e.position.x - pressPosition.x;
    const auto dy = e.position.y - pressPosition.y;

    // The second click of a double-click leaves its seek to the double-click.
    if (std::hypot (dx, dy) >= rulerClickSlopPx || e.getNumberOfClicks() > 1)
        return;

    // A click that wobbled a little seeks from where it was pressed, without its small zoom.
    viewStart = pressViewStart;
    viewLength = pressViewLength;

    const auto g = geometry();
    // The seek time is taken from the view at the press and clamped at zero; false asks for no
    // playback start.
    const auto t = std::max (pressViewStart + static_cast<double> (e.position.x - g.headerWidth) / static_cast<double> (g.laneWidth) * pressViewLength, 0.0);
    playhead = t;

    if (onSeek)
        onSeek (t, false);

    repaint();
}

//==============================================================================
void LaneView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // Without Command, a double-click on a phrase resets it or removes a cut and does nothing
    // else.
    if (! e.mods.isCommandDown())
    {
        if (const auto index = phraseIndexAt (p); index >= 0)
        {
            // A copy, as in cutAt, because the callbacks it leads to may refill the hit list.
            const auto hit = phraseHits[static_cast<size_t> (index)];
            resetOrUncut (hit, p.x);
            return;
        }
    }

    const auto g = geometry();

    if (inRuler (g, p))
    {
        const auto t = std::max (xToTime (p.x), 0.0);
        playhead = t;

        // A double-click in the ruler seeks and asks for playback to start.
        if (onSeek)
            onSeek (t, true);

        repaint();
    }
    else if (contains (g.overviewBar, p) || contains (g.laneArea, p))
    {
        fit();
    }
}

void LaneView::resetOrUncut (const PhraseHit& hit, float x)
{
    PhraseEdit edit; // the middle resets all three

    switch (zoneOf (hit, x))
    {
        case headZone:
            // A head edge on a cut removes the cut; otherwise only the head is reset, keeping
            // offset and tail.
            if (hit.startsAtCut)
                return uncut (hit, true);
            edit = { hit.offset, 0.0, hit.tail };
            break;

        case tailZone:
            if (hit.endsAtCut)
                return uncut (hit, false);
            edit = { hit.offset, hit.head, 0.0 };
            break;

        case moveZone:
            break;
    }

    // Nothing is sent for a phrase that is already unedited.
    if (! isUnedited (hit.offset, hit.head, hit.tail) && onPhraseEdit)
        onPhraseEdit (hit.region, hit.sourceStart, edit);
}

void LaneView::uncut (const PhraseHit& hit, bool atStart)
{
    const auto* result = heldResult (hit.result);

    if (result == nullptr)
        return;

    const auto& phrases = result->phrases;
    // The phrase is found by sourceStart, within 1e-9 s.
    const auto found = std::find_if (phrases.begin(), phrases.end(), [&hit] (const RegionResult::Phrase& phrase)
    {
        return std::abs (phrase.sourceStart - hit.sourceStart) <= 1.0e-9;
    });

    if (found == phrases.end() || ! onUncut)
        return;

    if (atStart)
    {
        // The pair passed is the left phrase's start and the right phrase's start, which is where
        // the cut lies.
        if (found != phrases.begin() && std::prev (found)->endsAtCut)
            onUncut (hit.region, std::prev (found)->sourceStart, hit.sourceStart);
    }
    else
    {
        if (std::next (found) != phrases.end() && std::next (found)->startsAtCut)
            onUncut (hit.region, hit.sourceStart, std::next (found)->sourceStart);
    }
}

//==============================================================================
void LaneView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto deltaX = static_cast<double> (wheel.deltaX);
    const auto deltaY = static_cast<double> (wheel.deltaY);
    // The larger wheel axis decides whether the motion counts as sideways.
    const auto sideways = std::abs (deltaX) > std::abs (deltaY);

    const auto pan = [this] (double d)
    {
        // A delta of 0.2 moves the start back by a tenth of the visible span.
        viewStart -= 0.5 * d * viewLength;
        userView = true;
    };

    const auto zoom = [this, &e, deltaY]
    {
        // A deltaY of 0.5 gives exp2(−1) = 0.5, halving the span about the pointer.
        zoomAt (e.position.x, std::exp2 (-2.0 * deltaY));
        userView = true;
    };

    if (e.mods.isCommandDown())
        zoom();
    else if (e.mods.isShiftDown())
        pan (sideways ? deltaX : deltaY);
    else if (sideways)
        pan (deltaX);
    else if (totalLaneHeight() > geometry().lanesHeight + 1.0f)
        vScroll -= wheelScrollPx * wheel.deltaY; // scrolling alone does not count as a user view
    else
        zoom();

    clampView();
    repaint();
}

void LaneView::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    if (scaleFactor <= 0.0f)
        return;

    // A pinch factor of 2 halves the span about the pointer; a non-positive factor is ignored
    // above.
    zoomAt (e.position.x, 1.0 / static_cast<double> (scaleFactor));
    userView = true;
    clampView();
    repaint();
}

//==============================================================================
// Nothing to lay out: every gesture and paint derives its geometry from the current size. A
// larger window may leave less to scroll, so the scroll is clamped at once.
void LaneView::resized()
{
    clampView();
}

} // namespace corvane
