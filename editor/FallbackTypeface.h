// A typeface that draws every character its primary typeface has with the primary, and the
// characters the primary lacks but a second typeface has (Japanese track names, for instance)
// with that second one. JUCE's FreeType typefaces draw a missing character as the missing-glyph
// box and never consult a fallback, so the choice is made here, character by character.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace corvane
{

class FallbackTypeface : public juce::Typeface
{
public:
    // covers tells whether a typeface has a character: the primary's coverage, then the fallback's.
    using Coverage = std::function<bool (juce::juce_wchar)>;

    FallbackTypeface (juce::Typeface::Ptr primary, Coverage primaryCovers, juce::Typeface::Ptr fallback, Coverage fallbackCovers);

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String&) override;
    void getGlyphPositions (const juce::String&, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path&) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform&, float fontHeight) override;
    bool isHinted() const override;

private:
    // Glyph numbers of the fallback carry this bit, so the two typefaces' numbers never meet.
    static constexpr int fallbackGlyph = 0x40000000;

    bool usesFallback (juce::juce_wchar) const;

    // Calls visit (typeface, run, isFallback) for each longest run of text drawn by one typeface.
    template <typename Visit>
    void forEachRun (const juce::String& text, Visit&& visit) const;

    juce::Typeface::Ptr primary, fallback;
    Coverage primaryCovers, fallbackCovers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTypeface)
};

} // namespace corvane
