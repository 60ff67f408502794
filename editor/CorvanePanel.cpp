/*
 * Draws and runs a JUCE editor panel: a header, two large buttons, a status line, a lane view, and
 * a bottom strip with two sliders and a before/after toggle. Every paint reads its texts, colours
 * and enabled states from the PanelState member through the paneltext helpers. resized() stores
 * the control rectangles in members that the mouse handlers and paint() both read, so hit tests
 * only match the drawing after a layout pass. Clicks, slider releases and every lane view event
 * are passed on through the panel's std::function callbacks. While a slider is dragged, its value
 * lives in a pending member (negative means no drag) until mouse up reports it and copies it into
 * the state.
 */
#include "CorvanePanel.h"

#include "EditorFont.h"
#include "EmbeddedResources.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace corvane
{

namespace
{

// Packed ARGB with alpha in the top byte; the control faces carry alpha 0x66 and 0x8f, so the
// backdrop shows through them.
constexpr uint32_t windowFill = 0xff05070d;
constexpr uint32_t whiteish = 0xfff2f5fa;
constexpr uint32_t greyText = 0xff8c95a6;
constexpr uint32_t guideAccent = 0xff8cc8ff;
constexpr uint32_t doubleAccent = 0xff76ecb0;
constexpr uint32_t beforeOrange = 0xffffae6b;
constexpr uint32_t alignedGreen = 0xff95f0c2;
constexpr uint32_t controlFace = 0x661a2233;
constexpr uint32_t controlFaceHovered = 0x8f1a2233;

// Left and top margins of the content area; resized() and paint() subtract 44 and 32, twice each
// margin, to get the content width and height.
constexpr float contentX = 22.0f;
constexpr float contentY = 16.0f;

// Turns a packed ARGB constant, or a literal written the same way, into a juce::Colour.
juce::Colour colour (uint32_t argb) { return juce::Colour ((juce::uint32) argb); }

// The same RGB with another alpha byte.
juce::Colour withAlphaByte (juce::Colour c, uint32_t alpha) { return c.withAlpha ((juce::uint8) alpha); }

// ---- layout: rectangles are taken off a running area; a take never exceeds what is left and
// never goes below nothing.

float takeAmount (float amount, float available) { return std::clamp (amount, 0.0f, std::max (available, 0.0f)); }

// Takes a full-width strip off the top and moves the area's top down by the same amount. For
// example, an area 30 high asked for 50 yields a 30-high strip and leaves an area of height 0.
juce::Rectangle<float> takeTop (juce::Rectangle<float>& area, float amount)
{
    const float h = takeAmount (amount, area.getHeight());
    const juce::Rectangle<float> taken (area.getX(), area.getY(), area.getWidth(), h);
    area.setTop (area.getY() + h);
    return taken;
}

// The area is shortened first, so its new bottom edge is where the returned strip starts.
juce::Rectangle<float> takeBottom (juce::Rectangle<float>& area, float amount)
{
    const float h = takeAmount (amount, area.getHeight());
    area.setHeight (area.getHeight() - h);
    return { area.getX(), area.getBottom(), area.getWidth(), h };
}

// Same as takeTop, but a full-height column comes off the left and the area's left edge moves
// right.
juce::Rectangle<float> takeLeft (juce::Rectangle<float>& area, float amount)
{
    const float w = takeAmount (amount, area.getWidth());
    const juce::Rectangle<float> taken (area.getX(), area.getY(), w, area.getHeight());
    area.setLeft (area.getX() + w);
    return taken;
}

// The area is narrowed first, so its new right edge is the left edge of the returned column.
juce::Rectangle<float> takeRight (juce::Rectangle<float>& area, float amount)
{
    const float w = takeAmount (amount, area.getWidth());
    area.setWidth (area.getWidth() - w);
    return { area.getRight(), area.getY(), w, area.getHeight() };
}

// Half-open: the right and bottom edges belong to the neighbour.
bool liesIn (const juce::Rectangle<float>& r, juce::Point<float> p) noexcept
{
    // A rectangle with zero width or height contains no point at all.
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getX() + r.getWidth() && p.y < r.getY() + r.getHeight();
}

bool inBeforeHalf (const juce::Rectangle<float>& toggle, float x) noexcept
{
    // A point exactly on the midpoint counts as the after half.
    return x < toggle.getX() + 0.5f * toggle.getWidth();
}

// Maps x to a 0..1 fraction of the slider's width, clamped at both ends. For x 100 and width 200,
// x = 150 gives 0.25 and x = 50 gives 0. A width of zero or less returns 0 rather than dividing by
// it.
double sliderValueAt (const juce::Rectangle<float>& slider, float x) noexcept
{
    if (slider.getWidth() <= 0.0f)
        return 0.0;
    return (double) std::clamp ((x - slider.getX()) / slider.getWidth(), 0.0f, 1.0f);
}

// ---- numbers in texts

// Nearest integer, halves to the even neighbour (the rounding mode in force: to nearest).
juce::int64 roundedHalfEven (double v)
{
    // NaN and infinities give 0. The clamp keeps the value inside the int64 range, whose limit is
    // about 9.22e18, before the cast, because converting an out-of-range double is undefined.
    // Under the default mode 2.5 gives 2 and 3.5 gives 4.
    if (! std::isfinite (v))
        return 0;
    return (juce::int64) std::nearbyint (std::clamp (v, -9.0e18, 9.0e18));
}

juce::String roundedText (double v) { return juce::String (roundedHalfEven (v)); }

juce::String oneDecimalText (double v)
{
    // snprintf cuts anything longer than 63 characters, so a huge value yields a shortened text.
    char text[64];
    std::snprintf (text, sizeof (text), "%.1f", v);
    return juce::String (text);
}

// ---- drawing helpers

void drawSpaced (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                 float kerning, juce::Justification justification)
{
    // The final false turns off ellipses, so text wider than the area is clipped instead of
    // shortened with "...".
    g.setFont (font (height, true).withExtraKerningFactor (kerning));
    g.drawText (text, area, justification, false);
}

// The fallback star field: the same 160 stars in every paint, placed in proportion to the size.
void paintStars (juce::Graphics& g, float width, float height)
{
    // The seed is fixed, so every paint produces the same sequence. The 64-bit unsigned arithmetic
    // wraps modulo 2^64. Bits 16 to 47 scaled by 2^-32 give a fraction in [0, 1], and float
    // rounding can make that exactly 1.
    uint64_t s = 7;
    const auto nextFraction = [&s]
    {
        s = s * 0x5DEECE66DULL + 11;
        const auto u = (uint32_t) (s >> 16);
        return (float) u * 0x1p-32f;
    };
    // Caps each fraction just below one, so a star's position stays inside the width and height,
    // and the brightness product stays below its top.
    constexpr float belowOne = 0.99999988f;

    for (int i = 0; i < 160; ++i)
    {
        const float fx = nextFraction(), fy = nextFraction(), r1 = nextFraction(), r2 = nextFraction();
        // The opacity runs from 0.15 up to just under 0.75, skewed towards the dim end because it
        // is the product of two fractions.
        const float alpha = 0.15f + 0.6f * std::min (r1, belowOne) * std::min (r2, belowOne);
        g.setColour (juce::Colour ((juce::uint8) 0xff, (juce::uint8) 0xff, (juce::uint8) 0xff,
                                   (juce::uint8) std::lround (alpha * 255.0f)));
        g.fillEllipse (std::min (fx, belowOne) * width, std::min (fy, belowOne) * height, 1.2f, 1.2f);
    }
}

} // namespace

// ---- texts

namespace paneltext
{

juce::String headerRightText (const PanelState& state)
{
    // An empty track name shows as "-".
    if (! state.ara)
        return "ARA HOST REQUIRED";
    return "EDITING  " + (state.trackName.isEmpty() ? juce::String ("-") : state.trackName);
}

juce::String guideSubtitle (const PanelState& state)
{
    if (state.role == Role::Guide)
        return "This is the reference";
    return "Use " + (state.trackName.isEmpty() ? juce::String ("this track") : state.trackName) + " as the reference";
}

juce::String alignTitle (const PanelState& state)
{
    return state.role == Role::Double ? "ALIGNED" : "ALIGN TO GUIDE";
}

juce::String alignSubtitle (const PanelState& state)
{
    // Checks run in order: releasing an aligned track first, then the lack of a guide. A single
    // guide is named; with two or more the text ends in "..." to show a choice follows.
    if (state.role == Role::Double)
        return "Click again to release";
    if (! state.anyGuide)
        return "Set a guide first";
    if (state.numGuides < 2)
        return "Lock " + state.trackName + " to " + state.guideName;
    return "Lock " + state.trackName + " to a guide...";
}

bool alignEnabled (const PanelState& state)
{
    // A guide track can't align. Otherwise ARA is required, and a double may always click to
    // release even when no guide is left.
    return state.ara && state.role != Role::Guide && (state.role == Role::Double || state.anyGuide);
}

juce::String statusText (const PanelState& state)
{
    // Precedence is no ARA first, then the three roles. For a double, a message shows only while
    // no region is aligned, then pending progress, then a missing guide, then the summary, for
    // example "Locked to Lead.  Corrected: avg 3.2 ms,  max 8 ms", with the average at one decimal
    // and the maximum rounded.
    if (! state.ara)
        return "This plug-in works as an ARA extension. Without ARA it passes audio through unchanged.";

    if (state.role == Role::Double)
    {
        if (state.message.isNotEmpty() && state.numAligned == 0)
            return state.message;
        if (state.numPending > 0)
            return "Aligning to " + state.guideName + "...  " + juce::String (state.numAligned) + " / "
                   + juce::String (state.numRegions) + " regions";
        if (state.guideName.isEmpty())
            return "Choose which guide this track follows (click the -> chip on the left).";
        return "Locked to " + state.guideName + ".  Corrected: avg " + oneDecimalText (state.avgCorrectionMs)
               + " ms,  max " + roundedText (state.maxCorrectionMs) + " ms";
    }

    if (state.role == Role::Guide)
        return "Guide track.  " + juce::String (state.followers)
               + (state.followers == 1 ? " track follows it." : " tracks follow it.");

    return state.anyGuide ? "Guide: " + state.guideName : juce::String ("No guide yet.");
}

juce::Colour statusColour (const PanelState& state)
{
    // Green marks a double with no message, whichever of its texts statusText shows. A guide is
    // blue, and everything else, including a double with a message, is grey.
    if (state.role == Role::Double && state.message.isEmpty())
        return colour (alignedGreen);
    if (state.role == Role::Guide)
        return colour (guideAccent);
    return colour (greyText);
}

juce::String pitchNote (const PanelState& state)
{
    // Empty for other roles. Any successful pitch plan gives "±" plus the rounded maximum
    // deviation, for example "±12 CENT", and only outright failure gives the warning.
    if (state.role != Role::Double)
        return {};
    if (state.numPitchOk > 0)
        return juce::String::fromUTF8 ("\xc2\xb1") + roundedText (state.maxPitchDeviationCents) + " CENT";
    if (state.numPitchOk == 0 && state.numPitchFailed > 0)
        return "NO SINGLE PITCH";
    return {};
}

// Locked while it shows "NO SINGLE PITCH": no plan succeeded and at least one failed.
bool pitchSliderEnabled (const PanelState& state)
{
    return state.role == Role::Double && (state.numPitchOk != 0 || state.numPitchFailed <= 0);
}

juce::String percentText (double value)
{
    // Rounds half to even after scaling, so 0.125 gives "12%" and 0.375 gives "38%".
    return roundedText (value * 100.0) + "%";
}

} // namespace paneltext

// ---- object

CorvanePanel::CorvanePanel()
{
    // The lane view draws the window's backdrop under its lanes itself, into the layer it keeps,
    // so that the layer covers the window's pixels with what painting straight onto them gives.
    laneView.paintBackdrop = [this] (juce::Graphics& g)
    {
        // Moves the origin so the backdrop is drawn in panel coordinates. paintBackdrop() sizes
        // itself from the panel, so the part inside the lane view lines up with the ground drawn
        // around it.
        g.setOrigin (-laneView.getPosition());
        paintBackdrop (g);
    };
    laneView.setOpaque (false);
    // The panel fills its whole area in paint(), while the lane view lets its own layer show, so
    // only the panel claims opacity.
    setOpaque (true);
    addAndMakeVisible (laneView);

    // Each forward checks the panel's callback when the event happens, so callbacks may be
    // assigned or changed after construction.
    laneView.onSelectTrack = [this] (juce::int64 track) { if (onSelectTrack) onSelectTrack (track); };
    laneView.onChooseGuide = [this] (juce::int64 track) { if (onChooseGuide) onChooseGuide (track); };
    laneView.onMute = [this] (juce::int64 track) { if (onMute) onMute (track); };
    laneView.onSolo = [this] (juce::int64 track) { if (onSolo) onSolo (track); };
    laneView.onPhraseEdit = [this] (juce::int64 region, double phraseStart, PhraseEdit edit)
    {
        if (onPhraseEdit)
            onPhraseEdit (region, phraseStart, edit);
    };
    laneView.onResetEdits = [this] (juce::int64 track) { if (onResetEdits) onResetEdits (track); };
    laneView.onCut = [this] (juce::int64 region, double phraseStart, double phraseEnd, double cutTime)
    {
        if (onCut)
            onCut (region, phraseStart, phraseEnd, cutTime);
    };
    laneView.onUncut = [this] (juce::int64 region, double leftPhraseStart, double cutTime)
    {
        if (onUncut)
            onUncut (region, leftPhraseStart, cutTime);
    };
    laneView.onSeek = [this] (double seconds, bool startPlayback) { if (onSeek) onSeek (seconds, startPlayback); };

    // Keyed by the data, so every window of the process shares one decoded picture.
    background = juce::ImageCache::getFromMemory (resources::bgSpacePng, resources::bgSpacePngSize);
}

CorvanePanel::~CorvanePanel() = default;

// ---- layout

void CorvanePanel::resized()
{
    // The bands run top to bottom: header 50, buttons 64, status 38, then the strip of 46 and a 14
    // gap taken from the bottom, with the lane view in what is left. Height 600 gives content 568,
    // lanes from y 168 to 524 (356 high) and the strip from 538 to 584.
    const float width = (float) getWidth(), height = (float) getHeight();
    const float contentWidth = std::max (width - 44.0f, 0.0f);
    const float contentHeight = std::max (height - 32.0f, 0.0f);
    juce::Rectangle<float> area (contentX, contentY, contentWidth, contentHeight);

    takeTop (area, 50.0f); // header

    auto buttonRow = takeTop (area, 64.0f);
    // Two equal buttons with a 14-pixel gap; content width 756 gives 371 each.
    guideButtonBounds = takeLeft (buttonRow, (buttonRow.getWidth() - 14.0f) * 0.5f);
    takeLeft (buttonRow, 14.0f);
    alignButtonBounds = buttonRow;

    takeTop (area, 38.0f); // status line

    auto strip = takeBottom (area, 46.0f);
    takeBottom (area, 14.0f);
    // Integer bounds for the child component; the lane view spans the full content width, not the
    // remaining rectangle's.
    laneView.setBounds ((int) contentX, juce::roundToInt (area.getY()), juce::roundToInt (contentWidth),
                        juce::roundToInt (area.getHeight()));

    // A 190 by 34 box is centred in the right-hand piece, 6 below the strip's top for a strip 46
    // high. When the strip is narrower than 190, the piece shrinks and the box's x shifts left to
    // keep 190.
    const auto togglePiece = takeRight (strip, 190.0f);
    beforeAfterBounds = { togglePiece.getX() + (togglePiece.getWidth() - 190.0f) / 2.0f,
                          strip.getY() + (strip.getHeight() - 34.0f) / 2.0f, 190.0f, 34.0f };
    // The rest is split into two equal sliders with a 28 gap. Content width 756 leaves 538, so
    // each slider is 255 wide.
    takeRight (strip, 28.0f);
    tightnessBounds = takeLeft (strip, (strip.getWidth() - 28.0f) * 0.5f);
    takeLeft (strip, 28.0f);
    pitchBounds = strip;
}

// ---- input

int CorvanePanel::controlAt (juce::Point<float> p) const noexcept
{
    // Only buttons and toggle halves are hover targets; sliders give hoverNone.
    if (liesIn (guideButtonBounds, p))
        return hoverGuideButton;
    if (liesIn (alignButtonBounds, p))
        return hoverAlignButton;
    if (liesIn (beforeAfterBounds, p))
        return inBeforeHalf (beforeAfterBounds, p.x) ? hoverBefore : hoverAfter;
    return hoverNone;
}

void CorvanePanel::mouseMove (const juce::MouseEvent& e)
{
    const int hovered = controlAt (e.position);
    // Repaints only when the hovered control changes, not on every move.
    if (hovered == hoverId)
        return;
    hoverId = hovered;
    repaint();
}

void CorvanePanel::mouseExit (const juce::MouseEvent&)
{
    hoverId = hoverNone;
    repaint();
}

void CorvanePanel::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    // At most one control reacts per click, tested in this order. The guide and align clicks are
    // passed on without checking the drawn enabled state.
    const bool isDouble = state.role == Role::Double;

    // The slider's grip reaches 8 pixels above and below its rectangle.
    const auto sliderGrip = [] (const juce::Rectangle<float>& r)
    {
        return juce::Rectangle<float> (r.getX(), r.getY() - 8.0f, r.getWidth(), r.getHeight() + 16.0f);
    };

    if (liesIn (guideButtonBounds, p) && onGuide)
    {
        onGuide();
    }
    else if (liesIn (alignButtonBounds, p) && onAlign)
    {
        onAlign();
    }
    else if (liesIn (beforeAfterBounds, p) && onBeforeAfter && isDouble)
    {
        // also while drawn disabled (nothing aligned yet): the editor decides
        onBeforeAfter (inBeforeHalf (beforeAfterBounds, p.x));
    }
    else if (liesIn (sliderGrip (tightnessBounds), p) && isDouble)
    {
        // The value jumps to the click position at once, not only once the mouse moves.
        draggingTightness = true;
        pendingTightness = sliderValueAt (tightnessBounds, p.x);
        repaint();
    }
    else if (liesIn (sliderGrip (pitchBounds), p) && paneltext::pitchSliderEnabled (state))
    {
        draggingPitch = true;
        pendingPitch = sliderValueAt (pitchBounds, p.x);
        repaint();
    }
}

// mouseDown sets at most one of the two flags, so only one slider follows the drag.
void CorvanePanel::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingTightness)
    {
        pendingTightness = sliderValueAt (tightnessBounds, e.position.x);
        repaint();
    }
    if (draggingPitch)
    {
        pendingPitch = sliderValueAt (pitchBounds, e.position.x);
        repaint();
    }
}

void CorvanePanel::mouseUp (const juce::MouseEvent&)
{
    // The callback runs first, then the value is copied into the state. Resetting the pending
    // value to -1 makes paint() read the state again, since slider values are never negative.
    if (draggingTightness)
    {
        draggingTightness = false;
        const double value = pendingTightness;
        if (onTightness)
            onTightness (value);
        // shown at once, before the refresh that the change brings
        state.tightness = value;
        pendingTightness = -1.0;
        repaint();
    }
    if (draggingPitch)
    {
        draggingPitch = false;
        const double value = pendingPitch;
        if (onPitch)
            onPitch (value);
        state.pitchAmount = value;
        pendingPitch = -1.0;
        repaint();
    }
}

// An empty override stops JUCE's default, which hands the wheel event on to the parent component.
void CorvanePanel::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    // The wheel means something only over the lane view; the host must not scroll because of it.
}

// ---- painting

juce::AffineTransform CorvanePanel::backgroundTransform (int imageWidth, int imageHeight, float width, float height)
{
    // anchorX and anchorY fix a point in the image; the translation puts it at (width - 34, -6).
    // cover is the smallest scale that fills the window and lets the image reach the left edge
    // from that point and the bottom edge below it. The cap keeps 0.0699 of the image width from
    // spanning more than 90 pixels. The cap wins over cover, so a large window can show the fill
    // beyond the picture.
    const float iw = (float) imageWidth, ih = (float) imageHeight;
    const float anchorX = 0.8278f * iw, anchorY = 0.2834f * ih;
    const float cover = std::max ({ width / iw, height / ih, (width - 34.0f) / anchorX, (height + 6.0f) / (ih - anchorY) });
    const float k = std::min (90.0f / (0.0699f * iw), cover);
    return juce::AffineTransform::scale (k).translated (width - 34.0f - k * anchorX, -6.0f - k * anchorY);
}

// The ground of the whole window: its fill, the background picture and the darkening towards the bottom.
void CorvanePanel::paintBackdrop (juce::Graphics& g) const
{
    const float width = (float) getWidth(), height = (float) getHeight();

    // The order matters: the solid fill, then the picture or fallback, then a linear gradient from
    // clear at a quarter of the height to 0x99 black at the bottom.
    g.fillAll (colour (windowFill));
    paintBackground (g, width, height);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000), 0.0f, 0.25f * height,
                                             juce::Colour (0x99000000), 0.0f, height, false));
    g.fillAll();
}

void CorvanePanel::paintBackground (juce::Graphics& g, float width, float height) const
{
    if (background.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (background, backgroundTransform (background.getWidth(), background.getHeight(), width, height));
        return;
    }

    // The last argument makes the gradient radial: it is centred at 80% of the width on the top
    // edge, with the distance to the bottom-left corner as its radius.
    g.setGradientFill (juce::ColourGradient (colour (0xff0d1424), 0.8f * width, 0.0f, colour (windowFill), 0.0f, height, true));
    g.fillAll();
    paintStars (g, width, height);
}

void CorvanePanel::paintHeader (juce::Graphics& g, float contentWidth, float contentHeight) const
{
    // The band is at most 34 high. The logo circle sits 4 pixels inside the content origin (26,
    // 20) and is 8 smaller than the band, never negative.
    const float bandHeight = std::min (contentHeight, 34.0f);
    const float logoSize = std::min (contentWidth, bandHeight);
    const juce::Rectangle<float> logo (26.0f, 20.0f, std::max (logoSize - 8.0f, 0.0f), std::max (bandHeight - 8.0f, 0.0f));

    // Six rings spaced 1.2 pixels apart, fading from 0x4c alpha at the edge to 0x0d at the
    // outside.
    static constexpr struct { float expansion; uint32_t alpha; } halos[] {
        { 7.2f, 0x0d }, { 6.0f, 0x1a }, { 4.8f, 0x26 }, { 3.6f, 0x33 }, { 2.4f, 0x40 }, { 1.2f, 0x4c }
    };
    for (const auto& halo : halos)
    {
        g.setColour (withAlphaByte (colour (whiteish), halo.alpha));
        g.drawEllipse (logo.expanded (halo.expansion), 1.0f);
    }
    g.setColour (colour (0xff04060b));
    g.fillEllipse (logo);
    g.setColour (colour (0xf2f2f5fa));
    g.drawEllipse (logo, 1.4f);

    // logoSize never exceeds contentWidth, so gap and restWidth are never negative. The title gets
    // up to 300 pixels, and the header's right text takes what remains, with ellipses.
    const float gap = std::min (contentWidth - logoSize, 12.0f);
    const float titleX = contentX + logoSize + gap;
    const float restWidth = contentWidth - logoSize - gap;
    const float titleWidth = std::min (restWidth, 300.0f);

    g.setColour (colour (whiteish));
    drawSpaced (g, "TANDRIX", { titleX, contentY, titleWidth, bandHeight }, 19.0f, 0.22f, juce::Justification::centredLeft);

    g.setColour (colour (greyText));
    g.setFont (font (12.5f, false));
    g.drawText (paneltext::headerRightText (state), juce::Rectangle<float> (titleX + titleWidth, contentY, restWidth - titleWidth, bandHeight),
                juce::Justification::centredRight, true);
}

void CorvanePanel::paintToggle (juce::Graphics& g) const
{
    const auto bounds = beforeAfterBounds;
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The toggle only works for a double with at least one aligned region. One half is active
    // depending on state.before, and hover shading shows only while enabled.
    const bool enabled = state.role == Role::Double && state.numAligned > 0;
    const bool beforeActive = enabled && state.before;
    const bool afterActive = enabled && ! state.before;
    const auto idleLabel = colour (enabled ? 0x99f2f5fa : 0x40f2f5fa);

    const juce::Rectangle<float> beforeHalf (x, y, std::max (w / 2.0f, 0.0f), h);
    // The after half's width is w - w/2, so the two halves always add up to exactly w.
    const juce::Rectangle<float> afterHalf (x + w / 2.0f, y, std::max (w - w / 2.0f, 0.0f), h);

    g.setColour (colour (beforeActive ? 0x2effae6b : (enabled && hoverId == hoverBefore ? controlFaceHovered : controlFace)));
    g.fillRect (beforeHalf);
    g.setColour (beforeActive ? colour (beforeOrange) : idleLabel);
    drawSpaced (g, "BEFORE", beforeHalf, 12.0f, 0.15f, juce::Justification::centred);

    g.setColour (colour (afterActive ? 0x2e76ecb0 : (enabled && hoverId == hoverAfter ? controlFaceHovered : controlFace)));
    g.fillRect (afterHalf);
    g.setColour (afterActive ? colour (doubleAccent) : idleLabel);
    drawSpaced (g, "AFTER", afterHalf, 12.0f, 0.15f, juce::Justification::centred);

    g.setColour (colour (enabled ? 0x40f2f5fa : 0x1af2f5fa));
    g.drawRoundedRectangle (bounds, 8.0f, 1.0f);
    // The divider sits at the truncated midpoint and is skipped when the box has no height.
    if (h > 0.0f)
        g.fillRect (juce::Rectangle<float> (std::trunc (x + w / 2.0f), y, 1.0f, h));
}

void CorvanePanel::paint (juce::Graphics& g)
{
    const float width = (float) getWidth(), height = (float) getHeight();
    const float contentWidth = std::max (width - 44.0f, 0.0f);
    const float contentHeight = std::max (height - 32.0f, 0.0f);

    {
        // The lane view draws the ground under itself (see the constructor).
        const juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion (laneView.getBounds());
        paintBackdrop (g);
    }

    paintHeader (g, contentWidth, contentHeight);

    const bool isGuide = state.role == Role::Guide;
    const bool isDouble = state.role == Role::Double;

    // The guide button is enabled whenever ARA is present and uses the ring icon; the align button
    // uses the two-circle icon.
    drawBigButton (g, guideButtonBounds, "GUIDE", paneltext::guideSubtitle (state), isGuide, state.ara,
                   hoverId == hoverGuideButton, colour (guideAccent), true);
    drawBigButton (g, alignButtonBounds, paneltext::alignTitle (state), paneltext::alignSubtitle (state), isDouble,
                   paneltext::alignEnabled (state), hoverId == hoverAlignButton, colour (doubleAccent), false);

    g.setColour (paneltext::statusColour (state));
    g.setFont (font (12.5f, false));
    // The status row starts 10 below the buttons, 18 high, and spans from the guide button's left
    // edge to the align button's right edge.
    g.drawText (paneltext::statusText (state),
                juce::Rectangle<float> (guideButtonBounds.getX(), guideButtonBounds.getBottom() + 10.0f,
                                        alignButtonBounds.getRight() - guideButtonBounds.getX(), 18.0f),
                juce::Justification::centredLeft, true);

    // A slider shows its pending value while dragged, and the state's value otherwise.
    drawSlider (g, tightnessBounds, "TIGHTNESS", pendingTightness >= 0.0 ? pendingTightness : state.tightness,
                isDouble, "LOOSE", "TIGHT", colour (doubleAccent), {});
    drawSlider (g, pitchBounds, "PITCH", pendingPitch >= 0.0 ? pendingPitch : state.pitchAmount,
                paneltext::pitchSliderEnabled (state), "OFF", "GUIDE", colour (guideAccent), paneltext::pitchNote (state));

    paintToggle (g);
}

void CorvanePanel::drawBigButton (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& title,
                                  const juce::String& subtitle, bool active, bool enabled, bool hovered,
                                  juce::Colour accent, bool ringIcon)
{
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // The active fill is the accent at alpha 0x29; otherwise the hovered face shows only when the
    // button is enabled.
    if (active)
        g.setColour (withAlphaByte (accent, 0x29));
    else
        g.setColour (colour (enabled && hovered ? controlFaceHovered : controlFace));
    g.fillRoundedRectangle (bounds, 10.0f);

    if (active)
    {
        // Five rings 1.5 pixels apart, each with a corner radius grown by the same step, fading
        // outward around the active border.
        static constexpr struct { float expansion, corner; uint32_t alpha; } glows[] {
            { 1.5f, 11.5f, 0x1a }, { 3.0f, 13.0f, 0x0d }, { 4.5f, 14.5f, 0x08 }, { 6.0f, 16.0f, 0x06 }, { 7.5f, 17.5f, 0x05 }
        };
        for (const auto& glow : glows)
        {
            g.setColour (withAlphaByte (accent, glow.alpha));
            g.drawRoundedRectangle (bounds.expanded (glow.expansion), glow.corner, 2.0f);
        }
        g.setColour (withAlphaByte (accent, 0xf2));
        g.drawRoundedRectangle (bounds, 10.0f, 1.4f);
    }
    else
    {
        g.setColour (colour (enabled ? (hovered ? 0x73f2f5fa : 0x38f2f5fa) : 0x14f2f5fa));
        g.drawRoundedRectangle (bounds, 10.0f, 1.0f);
    }

    // The icon sits in the button's left square, reduced by 0.3 of the height and moved right.
    const juce::Rectangle<float> icon (x + 10.0f + 0.3f * h, y + 0.3f * h, 0.4f * h, 0.4f * h);
    g.setColour (active ? accent : colour (enabled ? 0xb2f2f5fa : 0x40f2f5fa));
    if (ringIcon)
    {
        g.drawEllipse (icon, 1.4f);
        g.fillEllipse (icon.reduced (0.34f * icon.getWidth()));
    }
    else
    {
        // Two rings, each shifted by 18% of the icon width to either side, so they overlap in the
        // middle.
        const float shift = 0.18f * icon.getWidth();
        g.drawEllipse (icon.translated (-shift, 0.0f), 1.4f);
        g.drawEllipse (icon.translated (shift, 0.0f), 1.4f);
    }

    // The text starts past the icon's square (width h) plus 6, keeping 12 of right padding; the
    // width is never negative.
    const float textX = x + h + 6.0f;
    const float textWidth = std::max (std::max (w - h - 6.0f, 0.0f) - 12.0f, 0.0f);

    g.setColour (colour (active ? whiteish : (enabled ? 0xd9f2f5fa : 0x4cf2f5fa)));
    // The title fills the top 58%, aligned to its bottom; the subtitle starts at 60% and sits
    // against its top.
    drawSpaced (g, title, { textX, y, textWidth, 0.58f * h }, 16.0f, 0.12f, juce::Justification::bottomLeft);

    if (active)
        g.setColour (accent.brighter (0.4f));
    else
        g.setColour (colour (enabled ? greyText : 0x668c95a6));
    g.setFont (font (11.5f, false));
    g.drawText (subtitle, juce::Rectangle<float> (textX, y + 0.6f * h, textWidth, 0.4f * h), juce::Justification::topLeft, true);
}

void CorvanePanel::drawSlider (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& label,
                               double value, bool enabled, const juce::String& leftText,
                               const juce::String& rightText, juce::Colour accent, const juce::String& note)
{
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The title row is at most 16 high, the value text is right-aligned in it, and the optional
    // note starts at 32% of the width.
    const float titleHeight = std::min (h, 16.0f);
    const juce::Rectangle<float> titleRow (x, y, w, titleHeight);

    g.setColour (colour (enabled ? greyText : 0x668c95a6));
    drawSpaced (g, label, titleRow, 11.0f, 0.18f, juce::Justification::centredLeft);

    g.setColour (colour (enabled ? 0xf2f2f5fa : 0x59f2f5fa));
    g.setFont (font (12.5f, true));
    g.drawText (paneltext::percentText (value), titleRow, juce::Justification::centredRight, true);

    if (note.isNotEmpty())
    {
        g.setColour (colour (0xcc8c95a6));
        g.setFont (font (10.0f, false));
        g.drawText (note, juce::Rectangle<float> (x + 0.32f * w, y, std::max (0.68f * w - 44.0f, 0.0f), titleHeight),
                    juce::Justification::centredLeft, true);
    }

    // The 4-high track is centred in the space below the title row, then raised 4. For h = 46 it
    // lands at y + 25.
    const float trackY = y + titleHeight + (h - titleHeight - 4.0f) / 2.0f - 4.0f;
    g.setColour (colour (0x1ff2f5fa));
    g.fillRoundedRectangle (x, trackY, w, 4.0f, 2.0f);

    // Values are drawn in 0..1 of the width; the fill width is clamped at zero, but the knob
    // follows the raw value.
    const float fillWidth = (float) value * w;
    g.setColour (withAlphaByte (accent, enabled ? 0xe6 : 0x40));
    g.fillRoundedRectangle (x, trackY, std::max (fillWidth, 0.0f), 4.0f, 2.0f);

    const juce::Point<float> knob (x + fillWidth, trackY + 2.0f);
    if (enabled)
    {
        g.setColour (withAlphaByte (accent, 0x40));
        // An enabled slider gets a 22-pixel halo behind the 13-pixel white knob; a disabled one
        // shows only a dim knob.
        g.fillEllipse (juce::Rectangle<float> (22.0f, 22.0f).withCentre (knob));
        g.setColour (colour (whiteish));
    }
    else
    {
        g.setColour (colour (0x4cf2f5fa));
    }
    g.fillEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (knob));

    // The end labels share a band at most 14 high at the bottom of the slider's bounds.
    const float bandHeight = std::min (h - titleHeight, 14.0f);
    const juce::Rectangle<float> band (x, y + h - bandHeight, w, bandHeight);
    g.setColour (colour (enabled ? 0xcc8c95a6 : 0x4c8c95a6));
    g.setFont (font (10.5f, false));
    g.drawText (leftText, band, juce::Justification::centredLeft, true);
    g.drawText (rightText, band, juce::Justification::centredRight, true);
}

} // namespace corvane
