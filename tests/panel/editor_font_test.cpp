// The editor's font: Latin text in the window's own typeface, pixel for pixel, and the CJK of
// Japanese track names drawn as their own shapes, not as the missing-glyph box.
#include "EditorFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
// The text in white on black, at the left of an image of the given size.
juce::Image textImage (const juce::String& text, const juce::Font& f, int width = 96, int height = 48)
{
    // The image starts cleared and is then filled black, so the only bright pixels are where the
    // white text lands; with RGB and no alpha, brightness alone separates ink from ground.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.setFont (f);
    // The box is inset 2 px at each side and centred vertically, with no ellipsis, so text wider
    // than the box is clipped rather than shortened and two renderings of one string stay
    // comparable pixel for pixel.
    g.drawText (text, juce::Rectangle<float> (2.0f, 0.0f, static_cast<float> (width - 4), static_cast<float> (height)),
                juce::Justification::centredLeft, false);
    return image;
}

// Counts only pixels brighter than a quarter, so the faint anti-aliased fringe round a glyph is
// not counted as ink; a blank image gives 0.
int inkPixels (const juce::Image& image)
{
    auto n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, y).getBrightness() > 0.25f ? 1 : 0;
    return n;
}

// Walks a's size and reads b at the same points, so b must be at least as large; every caller
// passes two images made at the same size. Differences in brightness of a quarter or less, as from
// anti-aliasing, are not counted.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    auto n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) > 0.25f ? 1 : 0;
    return n;
}

// The literals are UTF-8 bytes, and fromUTF8 decodes them so that each kanji or kana becomes one
// character of the string.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
}

TEST (EditorFont, FindsATypefaceForJapaneseText)
{
    // An empty path means fontconfig offered no typeface with CJK coverage, and the kanji tests
    // below would then have nothing to draw with.
    EXPECT_TRUE (corvane::cjkFallbackFile().isNotEmpty()) << "no CJK font found through fontconfig (tools/setup.sh installs one)";
}

TEST (EditorFont, DifferentKanjiDrawAsDifferentShapesNotTheMissingGlyphBox)
{
    const auto f = corvane::font (36.0f, false);
    const auto missing = textImage (juce::String::charToString (0x10fffd), f); // in no typeface: the box
    const auto kan = textImage (utf8 ("漢"), f);
    const auto ji = textImage (utf8 ("字"), f);
    const auto kana = textImage (utf8 ("リード"), corvane::font (12.5f, true));

    // At 36 px, 60 bright pixels means the kanji drew a real shape rather than almost nothing.
    EXPECT_GT (inkPixels (kan), 60);
    EXPECT_GT (inkPixels (ji), 60);
    EXPECT_GT (differingPixels (kan, ji), 60) << "two kanji drew the same shape";
    EXPECT_GT (differingPixels (kan, missing), 60) << "a kanji drew as the missing-glyph box";
    EXPECT_GT (differingPixels (ji, missing), 60) << "a kanji drew as the missing-glyph box";
    // The three kana at 12.5 bold are compared with three missing-glyph boxes at the same size and
    // weight; the glyphs are small, so the threshold is lower than the 60 used at 36.
    EXPECT_GT (differingPixels (kana, textImage (juce::String::repeatedString (juce::String::charToString (0x10fffd), 3), corvane::font (12.5f, true))), 20);
}

TEST (EditorFont, LatinTextKeepsTheWindowsOwnTypeface)
{
    const auto text = utf8 ("EDITING  Lead Vox 12.5 ms [+4.0  -2.5] ±3 CENT");

    for (const auto bold : { false, true })
    {
        const auto own = juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.5f, bold ? juce::Font::bold : juce::Font::plain);
        const auto editor = corvane::font (12.5f, bold);

        // EXPECT_FLOAT_EQ allows only a few units in the last place, so the editor's font must
        // measure Latin exactly as the default sans serif does, in both weights.
        EXPECT_FLOAT_EQ (editor.getStringWidthFloat (text), own.getStringWidthFloat (text)) << (bold ? "bold" : "plain");
        EXPECT_FLOAT_EQ (editor.getAscent(), own.getAscent());
        // At 400 x 24 the whole line fits, so every glyph is compared, and not a single pixel may
        // differ.
        EXPECT_EQ (differingPixels (textImage (text, editor, 400, 24), textImage (text, own, 400, 24)), 0) << (bold ? "bold" : "plain");
    }
}

TEST (EditorFont, MixedTextKeepsTheLatinPartAndMeasuresTheKanji)
{
    const auto f = corvane::font (12.5f, false);
    const auto latin = utf8 ("Vox ");
    const auto mixed = latin + utf8 ("リード 2");

    // "Vox リード 2" and "Vox  2" share every character except the three kana, so the difference in
    // width is the kana alone, which must be more than 20 px.
    EXPECT_GT (f.getStringWidthFloat (mixed), f.getStringWidthFloat (latin + utf8 (" 2")) + 20.0f) << "three kana are about three ems wide";

    // The Latin start of a mixed line is drawn as it is alone.
    const auto alone = textImage (latin, f, 400, 24);
    const auto both = textImage (mixed, f, 400, 24);
    // Truncating to int keeps the compared strip inside the Latin run, so the first kana never
    // falls into it.
    const auto latinWidth = static_cast<int> (f.getStringWidthFloat (latin));
    // Both clips have the same size, as differingPixels needs, and cover only the part drawn by
    // "Vox ".
    EXPECT_EQ (differingPixels (alone.getClippedImage ({ 0, 0, latinWidth, 24 }), both.getClippedImage ({ 0, 0, latinWidth, 24 })), 0);
}
