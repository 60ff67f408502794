// What the panel paints, checked at a few pixels that only the right element in the right colour
// can produce. The panel is rendered into an image; no screen is involved.
#include "EmbeddedResources.h"
#include "panel_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

using corvane::CorvanePanel;
using corvane::PanelState;
using corvane::Role;

// ---- pixels

struct Rgb
{
    float r, g, b;
};

Rgb rgbAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return { (float) c.getRed(), (float) c.getGreen(), (float) c.getBlue() };
}

Rgb rgbOf (juce::uint32 argb)
{
    const juce::Colour c (argb);
    return { (float) c.getRed(), (float) c.getGreen(), (float) c.getBlue() };
}

float brightness (Rgb c) { return c.r + c.g + c.b; }

// The most strongly covered pixel of a text or line in the area: the brightest one.
Rgb brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    Rgb best { 0, 0, 0 };
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = rgbAt (image, x, y); brightness (c) > brightness (best))
                best = c;
    return best;
}

// Which of the candidate colours a drawn pixel shows: on the nearly black window a partly covered
// pixel is the colour scaled down, so the direction of the RGB vector tells the colour.
size_t nearestHue (Rgb pixel, std::initializer_list<juce::uint32> candidates)
{
    const auto cosine = [] (Rgb a, Rgb b)
    {
        return (a.r * b.r + a.g * b.g + a.b * b.b) / (std::sqrt (a.r * a.r + a.g * a.g + a.b * a.b) * std::sqrt (b.r * b.r + b.g * b.g + b.b * b.b));
    };
    size_t best = 0, index = 0;
    float bestCosine = -2.0f;
    for (const auto candidate : candidates)
    {
        const float c = cosine (pixel, rgbOf (candidate));
        if (c > bestCosine)
        {
            bestCosine = c;
            best = index;
        }
        ++index;
    }
    return best;
}

void expectRgbNear (Rgb actual, Rgb expected, float tolerance, const char* what)
{
    EXPECT_NEAR (actual.r, expected.r, tolerance) << what;
    EXPECT_NEAR (actual.g, expected.g, tolerance) << what;
    EXPECT_NEAR (actual.b, expected.b, tolerance) << what;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    const size_t rowBytes = (size_t) (da.width * da.pixelStride);
    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}

// A panel without its picture: the star field is drawn instead, the same in every paint.
class PanelPaint : public ::testing::Test
{
protected:
    CorvanePanel panel;

    void SetUp() override
    {
        panel.setSize (980, 560);
        panel.background = {};
    }
};

// ---- background

TEST (PanelBackground, EmbeddedPictureDecodesAndIsSharedBetweenPanels)
{
    const auto image = juce::ImageFileFormat::loadFrom (corvane::resources::bgSpacePng, (size_t) corvane::resources::bgSpacePngSize);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1536);
    EXPECT_EQ (image.getHeight(), 1024);

    CorvanePanel a, b;
    ASSERT_TRUE (a.background.isValid());
    EXPECT_EQ (a.background.getWidth(), 1536);
    EXPECT_EQ (a.background.getHeight(), 1024);
    EXPECT_EQ (a.background.getPixelData(), b.background.getPixelData());
}

TEST (PanelBackground, AnchorLandsAtTheTopRightCornerAndTheScaleIsCapped)
{
    struct Case { float w, h, scale; };
    for (const auto c : { Case { 980, 560, 566.0f / (1024.0f * (1.0f - 0.2834f)) }, // set by the bottom edge
                          Case { 640, 400, 406.0f / (1024.0f * (1.0f - 0.2834f)) },
                          Case { 4000, 3000, 90.0f / (0.0699f * 1536.0f) } })           // the cap wins
    {
        const auto t = CorvanePanel::backgroundTransform (1536, 1024, c.w, c.h);
        EXPECT_NEAR (t.mat00, c.scale, 1e-5f) << c.w;
        EXPECT_NEAR (t.mat11, c.scale, 1e-5f) << c.w;
        float x = 0.8278f * 1536.0f, y = 0.2834f * 1024.0f;
        t.transformPoint (x, y);
        EXPECT_NEAR (x, c.w - 34.0f, 1e-3f);
        EXPECT_NEAR (y, -6.0f, 1e-3f);
    }
    EXPECT_NEAR (CorvanePanel::backgroundTransform (1536, 1024, 980, 560).mat00, 0.7713f, 1e-4f);
    EXPECT_NEAR (CorvanePanel::backgroundTransform (1536, 1024, 4000, 3000).mat00, 0.8383f, 1e-4f);
}

// The picture's eclipse sits on the anchor: its dark disc fills the corner just below the top
// edge and its bright rim lies round it.
TEST (PanelBackground, PictureIsDrawnAnchoredInTheCorner)
{
    CorvanePanel panel;
    panel.setSize (980, 560);
    const auto image = paneltest::render (panel);

    const int cx = 980 - 34;
    const float rimBelow = brightness (brightestIn (image, { cx - 4, 14, 9, 10 }));
    EXPECT_GT (rimBelow, 450.0f);
    EXPECT_GT (brightness (brightestIn (image, { cx - 34, 0, 10, 6 })), 450.0f); // the rim left of the disc
    EXPECT_LT (brightness (rgbAt (image, cx, 3)), 0.3f * rimBelow);            // the disc itself
}

TEST (PanelBackground, BeyondTheCapTheWindowFillShowsLeftOfThePicture)
{
    CorvanePanel panel;
    panel.setSize (1600, 900);
    const auto image = paneltest::render (panel);
    // the picture starts at x = 1566 - 0.8383 * 1271.5, about 500; the overlay begins at 0.25 H
    EXPECT_EQ (image.getPixelAt (10, 200).getARGB(), 0xff05070du);
    EXPECT_NE (image.getPixelAt (10, 200), image.getPixelAt (560, 200));
}

TEST_F (PanelPaint, StarFieldIsTheSameInEveryPaintAndEveryPanel)
{
    const auto first = paneltest::render (panel);
    EXPECT_TRUE (sameImage (first, paneltest::render (panel)));

    CorvanePanel other;
    other.setSize (980, 560);
    other.background = {};
    EXPECT_TRUE (sameImage (first, paneltest::render (other)));
}

TEST_F (PanelPaint, FirstStarComesFromTheFirstFourDrawsOfTheGenerator)
{
    // the generator seeded with 7, taken from its description
    juce::uint64 s = 7;
    const auto next = [&s]
    {
        s = s * 0x5DEECE66DULL + 11;
        return (float) (juce::uint32) (s >> 16) * 0x1p-32f;
    };
    const float fx = next(), fy = next(), r1 = next(), r2 = next();
    const float alpha = 0.15f + 0.6f * r1 * r2;

    // a place with nothing else drawn on it: the star, or an empty sky around it
    panel.setSize (1000, 1000);
    const auto image = paneltest::render (panel);
    const int x = (int) (fx * 1000.0f), y = (int) (fy * 1000.0f);
    const float star = brightness (brightestIn (image, { std::max (x - 1, 0), y - 1, 4, 4 }));
    const float sky = brightness (rgbAt (image, x + 6, y + 6));
    EXPECT_GT (star - sky, 0.15f * alpha * 3.0f * 255.0f) << "star at " << x << ", " << y;
}

// ---- header

TEST_F (PanelPaint, LogoIsADarkDiscWithALightRing)
{
    const auto image = paneltest::render (panel);
    // the logo rectangle is (26, 20, 26, 26): its centre is opaque 0xff04060b
    EXPECT_EQ (image.getPixelAt (39, 33).getARGB(), 0xff04060bu);
    EXPECT_GT (brightness (brightestIn (image, { 38, 19, 3, 3 })), 450.0f); // outline at the top
}

TEST_F (PanelPaint, TitleIsWhiteAndRightTextGrey)
{
    const auto image = paneltest::render (panel);
    // "TANDRIX" left in the title rectangle (68, 16, 300, 34), the right text at the right end of (368, 16, 590, 34)
    EXPECT_EQ (nearestHue (brightestIn (image, { 68, 16, 100, 34 }), { 0xfff2f5fa, 0xff8c95a6 }), 0u);
    EXPECT_GT (brightness (brightestIn (image, { 68, 16, 100, 34 })), 600.0f);
    const auto right = brightestIn (image, { 900, 16, 58, 34 });
    EXPECT_GT (brightness (right), 150.0f);
    EXPECT_LT (brightness (right), brightness (rgbOf (0xff8c95a6)) + 10.0f);
}

// ---- buttons and status line

TEST_F (PanelPaint, ActiveButtonGlowsInItsAccent)
{
    // a spot of the GUIDE button's face with no text or icon on it
    const int x = 470, y = 120;
    panel.state.role = Role::None;
    const auto idle = rgbAt (paneltest::render (panel), x, y);
    panel.state.role = Role::Guide;
    const auto active = rgbAt (paneltest::render (panel), x, y);

    // the face is the accent at alpha 0x29 over the window
    EXPECT_GT (active.b - idle.b, 0.08f * 255.0f);
    EXPECT_GT (active.b - active.r, 15.0f);

    // the outline, one pixel inside the bottom edge, in the accent
    const auto edge = brightestIn (paneltest::render (panel), { 240, 128, 20, 3 });
    EXPECT_EQ (nearestHue (edge, { 0xff8cc8ff, 0xfff2f5fa, 0xff76ecb0 }), 0u);
}

TEST_F (PanelPaint, HoveredButtonFaceIsLighter)
{
    const int x = 470, y = 120;
    const auto idle = rgbAt (paneltest::render (panel), x, y);
    panel.hoverId = CorvanePanel::hoverGuideButton;
    const auto hovered = rgbAt (paneltest::render (panel), x, y);
    EXPECT_GT (brightness (hovered), brightness (idle) + 6.0f);
}

TEST_F (PanelPaint, StatusLineColourFollowsRoleAndMessage)
{
    const juce::Rectangle<int> statusLine (22, 140, 936, 18);
    struct Case { const char* what; PanelState state; size_t colour; };
    auto messageKept = paneltest::doubleState (1);
    messageKept.message = "Could not align this region.";
    auto guide = PanelState();
    guide.role = Role::Guide;

    for (const auto& c : { Case { "aligned double", paneltest::doubleState (1), 0 },
                           Case { "double with a message", messageKept, 1 },
                           Case { "guide", guide, 2 },
                           Case { "no role", PanelState(), 1 } })
    {
        panel.state = c.state;
        const auto text = brightestIn (paneltest::render (panel), statusLine);
        EXPECT_GT (brightness (text), 250.0f) << c.what;
        EXPECT_EQ (nearestHue (text, { 0xff95f0c2, 0xff8c95a6, 0xff8cc8ff }), c.colour) << c.what;
    }
}

// ---- sliders

TEST_F (PanelPaint, SliderFillShowsTheAccentOnlyForADouble)
{
    // TIGHTNESS (22, 498, 345, 46): its track runs from y 523 to 527
    panel.state = paneltest::doubleState();
    panel.state.tightness = 1.0;
    const auto enabled = rgbAt (paneltest::render (panel), 100, 525);
    const auto accent = rgbOf (0xff76ecb0);
    expectRgbNear (enabled, { accent.r * 0.902f, accent.g * 0.902f, accent.b * 0.902f }, 14.0f, "enabled fill");

    panel.state.role = Role::None;
    const auto disabled = rgbAt (paneltest::render (panel), 100, 525);
    EXPECT_LT (brightness (disabled), 0.5f * brightness (enabled));
    EXPECT_EQ (nearestHue (disabled, { 0xff76ecb0, 0xff8cc8ff }), 0u);
}

TEST_F (PanelPaint, KnobFollowsThePendingValueDuringADrag)
{
    panel.state = paneltest::doubleState();
    panel.state.tightness = 1.0;
    panel.pendingTightness = 0.2;
    const auto image = paneltest::render (panel);

    // the knob at 22 + 0.2 * 345 = 91, white; beyond it only the dim track
    expectRgbNear (rgbAt (image, 91, 525), rgbOf (0xfff2f5fa), 3.0f, "knob");
    EXPECT_LT (brightness (rgbAt (image, 250, 525)), 120.0f);
    EXPECT_GT (brightness (rgbAt (image, 60, 525)), 300.0f);
}

TEST_F (PanelPaint, PitchSliderUsesTheGuideAccent)
{
    // PITCH (395, 498, 345, 46)
    panel.state = paneltest::doubleState();
    panel.state.pitchAmount = 1.0;
    const auto fill = rgbAt (paneltest::render (panel), 500, 525);
    const auto accent = rgbOf (0xff8cc8ff);
    expectRgbNear (fill, { accent.r * 0.902f, accent.g * 0.902f, accent.b * 0.902f }, 14.0f, "PITCH fill");

    // locked while no pitch plan succeeded and one failed
    panel.state.numPitchFailed = 1;
    EXPECT_LT (brightness (rgbAt (paneltest::render (panel), 500, 525)), 0.5f * brightness (fill));
}

// ---- BEFORE/AFTER toggle

TEST_F (PanelPaint, ToggleLightsTheChosenHalf)
{
    // toggle (768, 504, 190, 34): probe each half near its outer top corner, away from the labels
    const int beforeX = 778, afterX = 948, y = 509;
    panel.state = paneltest::doubleState (1);
    panel.state.before = true;
    const auto beforeOn = paneltest::render (panel);
    panel.state.before = false;
    const auto afterOn = paneltest::render (panel);

    EXPECT_GT (rgbAt (beforeOn, beforeX, y).r - rgbAt (afterOn, beforeX, y).r, 25.0f);
    EXPECT_GT (rgbAt (afterOn, afterX, y).g - rgbAt (beforeOn, afterX, y).g, 25.0f);

    EXPECT_EQ (nearestHue (brightestIn (beforeOn, { 768, 504, 95, 34 }), { 0xffffae6b, 0xfff2f5fa, 0xff76ecb0 }), 0u);
    EXPECT_EQ (nearestHue (brightestIn (afterOn, { 863, 504, 95, 34 }), { 0xffffae6b, 0xfff2f5fa, 0xff76ecb0 }), 2u);
}

TEST_F (PanelPaint, ToggleOfADoubleWithoutAlignedRegionsIsDisabledWhateverBeforeSays)
{
    panel.state = paneltest::doubleState (0);
    panel.state.before = true;
    const auto a = paneltest::render (panel);
    panel.state.before = false;
    EXPECT_TRUE (sameImage (a, paneltest::render (panel)));

    // disabled labels are dim: far below the enabled ones
    panel.state = paneltest::doubleState (1);
    const auto enabled = paneltest::render (panel);
    EXPECT_LT (brightness (brightestIn (a, { 768, 504, 95, 34 })), 0.5f * brightness (brightestIn (enabled, { 768, 504, 95, 34 })));
}

TEST_F (PanelPaint, HoverLightsOnlyAnEnabledToggleHalf)
{
    const int x = 778, y = 509;
    panel.state = paneltest::doubleState (1);
    panel.state.before = false;
    const auto idle = rgbAt (paneltest::render (panel), x, y);
    panel.hoverId = CorvanePanel::hoverBefore;
    EXPECT_GT (brightness (rgbAt (paneltest::render (panel), x, y)), brightness (idle) + 6.0f);

    panel.state.numAligned = 0;
    panel.hoverId = CorvanePanel::hoverNone;
    const auto disabledIdle = paneltest::render (panel);
    panel.hoverId = CorvanePanel::hoverBefore;
    EXPECT_TRUE (sameImage (disabledIdle, paneltest::render (panel)));
}

} // namespace
