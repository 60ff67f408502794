/*
 * Draws text with two typefaces, choosing one per character. Text is cut into runs that use the
 * same typeface, and each run is measured and laid out by the typeface that owns it. The runs'
 * glyph numbers are then merged into one sequence, with fallback glyphs carrying a marker bit.
 * When a glyph is drawn, the marker bit sends it back to the typeface that produced it.
 */
#include "FallbackTypeface.h"

namespace corvane
{

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr primaryTypeface, Coverage primaryCoverage,
                                    juce::Typeface::Ptr fallbackTypeface, Coverage fallbackCoverage)
    // A name of its own: JUCE's glyph cache tells fonts apart by name, style and height, and this
    // typeface's glyph numbers must not meet the primary's cached ones.
    : juce::Typeface (primaryTypeface->getName() + " + " + fallbackTypeface->getName(), primaryTypeface->getStyle()),
      primary (std::move (primaryTypeface)),
      fallback (std::move (fallbackTypeface)),
      primaryCovers (std::move (primaryCoverage)),
      fallbackCovers (std::move (fallbackCoverage))
{
}

// The primary's metrics hold for the whole line, so Latin text sits exactly where it did alone.
float FallbackTypeface::getAscent() const { return primary->getAscent(); }
float FallbackTypeface::getDescent() const { return primary->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const { return primary->getHeightToPointsFactor(); }
bool FallbackTypeface::isHinted() const { return primary->isHinted(); }

// The fallback is used only when the primary lacks the character and the fallback has it. A
// character both have stays with the primary, and so does a character neither has, which then
// draws as the primary's missing-glyph box.
bool FallbackTypeface::usesFallback (juce::juce_wchar c) const
{
    return ! primaryCovers (c) && fallbackCovers (c);
}

// Runs end wherever the choice of typeface flips; for example, two primary characters, one
// fallback character and one primary character give three runs. Empty text visits nothing.
template <typename Visit>
void FallbackTypeface::forEachRun (const juce::String& text, Visit&& visit) const
{
    auto runStart = text.getCharPointer();

    while (! runStart.isEmpty())
    {
        const auto isFallback = usesFallback (*runStart);
        auto runEnd = runStart;

        while (! runEnd.isEmpty() && usesFallback (*runEnd) == isFallback)
            ++runEnd;

        visit (isFallback ? *fallback : *primary, juce::String (runStart, runEnd), isFallback);
        runStart = runEnd;
    }
}

// The sum of the runs' own widths, so this agrees with the total advance that getGlyphPositions
// lays out.
float FallbackTypeface::getStringWidth (const juce::String& text)
{
    auto width = 0.0f;
    forEachRun (text, [&width] (juce::Typeface& typeface, const juce::String& run, bool) { width += typeface.getStringWidth (run); });
    return width;
}

// xOffsets ends up with one more entry than glyphs, starting at 0. Each run is laid out from 0, so
// entry i+1 of the run's offsets (the right edge of glyph i) is shifted by the width already laid.
// Example: run offsets 0,5,11 then 0,12 give 0,5,11,23.
void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    auto x = 0.0f;
    xOffsets.add (x);

    forEachRun (text, [&] (juce::Typeface& typeface, const juce::String& run, bool isFallback)
    {
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        typeface.getGlyphPositions (run, runGlyphs, runOffsets);

        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphs.add (isFallback ? (runGlyphs[i] | fallbackGlyph) : runGlyphs[i]);
            xOffsets.add (x + runOffsets[i + 1]);
        }

        // The run's last offset is its total advance; the next run starts there.
        x += runOffsets.getLast();
    });
}

// Glyphs with the marker bit have it stripped and go to the fallback; all others reach the primary
// unchanged.
bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if ((glyphNumber & fallbackGlyph) != 0)
        return fallback->getOutlineForGlyph (glyphNumber & ~fallbackGlyph, path);

    return primary->getOutlineForGlyph (glyphNumber, path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    if ((glyphNumber & fallbackGlyph) != 0)
        return fallback->getEdgeTableForGlyph (glyphNumber & ~fallbackGlyph, transform, fontHeight);

    return primary->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}

} // namespace corvane
