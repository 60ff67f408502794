// How a muted or solo-silenced lane is dimmed: every colour drawn in its wave area at 0.35 of its
// alpha, everything else as in an undimmed lane, and no offscreen layer (which cost several times
// the whole paint at large window sizes).
#include "lane_paint_support.h"

#include <limits>
#include <set>

namespace lanepainttest
{
namespace
{
    // The software renderer, noting every fill colour set and every transparency layer begun.
    class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        void setFill (const juce::FillType& fill) override
        {
            if (fill.isColour())
                colours.push_back (fill.colour);
            juce::LowLevelGraphicsSoftwareRenderer::setFill (fill);
        }

        void beginTransparencyLayer (float opacity) override
        {
            ++layers;
            juce::LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
        }

        std::vector<juce::Colour> colours;
        int layers = 0;
    };

    // A double with everything a wave area can show: raw overview, aligned waveform, landmarks,
    // a phrase with an edit and a cut, the guide's outline and both pitch lines.
    std::shared_ptr<corvane::RegionResult> fullResult()
    {
        auto r = resultAt1s (takeWith (4.0, { { 0.5, 1.5, 0.4f }, { 2.0, 3.0, 0.3f } }));
        auto analysis = std::make_shared<talign::Analysis>();
        analysis->hop = 480;
        analysis->landmarks = { 50, 200 };
        r->analysis = analysis;
        r->phrases = { phrase (0.4, 1.6, 0.012), phrase (1.9, 3.1, 0.0, 0.004, 0.0, true) };
        r->pitchOk = true;
        r->pitchFrameSeconds = 0.01;
        r->guidePitchCurve.assign (400, -900.0f);
        r->dubPitchCurve.assign (400, -880.0f);
        return r;
    }
}

class LanePaintDim : public LanePaintTest
{
protected:
    struct Recording
    {
        std::vector<juce::Colour> colours;
        int layers = 0;
    };

    Recording paintRecorded()
    {
        juce::Image image (juce::Image::ARGB, W, H, true);
        RecordingRenderer renderer (image);
        juce::Graphics g (renderer);
        view.paintUncached (g);
        return { renderer.colours, renderer.layers };
    }
};

TEST_F (LanePaintDim, DimmedLaneMultipliesTheAlphaOfEveryWaveAreaColourWithoutALayer)
{
    struct Case { const char* name; bool muted; bool silenced; };
    const Case cases[] = { { "muted", true, false }, { "silenced by a solo", false, true } };

    twoLanes (fullResult());
    view.lanes[1].overviews = { overviewOf (*view.lanes[1].results[0]->unalignedAudio, view.lanes[1].results[0]->playStart) };
    view.lanes[1].guideOverviews = view.lanes[0].overviews;
    const auto plain = paintRecorded();

    for (const auto& c : cases)
    {
        view.lanes[1].muted = c.muted;
        view.lanes[1].silencedBySolo = c.silenced;
        const auto dimmed = paintRecorded();

        EXPECT_EQ (dimmed.layers, 0) << c.name;
        ASSERT_EQ (dimmed.colours.size(), plain.colours.size()) << c.name;

        std::set<juce::uint32> faded;
        for (size_t i = 0; i < plain.colours.size(); ++i)
        {
            const auto was = plain.colours[i];
            const auto now = dimmed.colours[i];

            // The M chip of a muted lane lights up: its face and its letter.
            const auto chipLit = c.muted && ((was == juce::Colour (0x0ff2f5fa) && now == juce::Colour (0xffff7a7a))
                                          || (was == juce::Colour (0x8cf2f5fa) && now == juce::Colour (0xff10141c)));
            if (now == was || chipLit)
                continue;

            EXPECT_EQ (now, was.withMultipliedAlpha (0.35f)) << c.name << ": colour " << i << " was " << was.toString();
            faded.insert (was.getARGB());
        }

        // The centre line, the region's ground, the aligned waveform, the landmarks, the phrase
        // bars, the edit label and marks, the cut mark, the guide's outline and both pitch lines;
        // nothing of the header card, the body card, the ruler or the playhead.
        const std::set<juce::uint32> waveColours { 0x1fffffff, 0x09f2f5fa, 0x8c76ecb0, 0x298cc8ff, 0x29f2f5fa, 0xbff2f5fa,
                                                   0x99f2f5fa, 0xb2f2f5fa, 0xd98cc8ff, 0x8c9fd1ff, 0xb29df1c6 };
        EXPECT_EQ (faded, waveColours) << c.name;
    }
}

} // namespace lanepainttest
