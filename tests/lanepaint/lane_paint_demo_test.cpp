// The lane view drawing a real aligned region of the demo takes: a guide, the double with its
// result, phrase edits and a cut, and a muted track without a role. Set TANDRIX_LANE_VIEW_PNG to a
// path to keep the picture.
#include "lane_paint_support.h"


#include <cstdlib>

namespace lanepainttest
{
TEST (LanePaintDemo, DrawsAnAlignedDemoRegion)
{
    // Twelve seconds of takes placed at two seconds end at fourteen seconds, the timeline end set
    // on the view below.
    const auto takes = demotakes::makeDemoTakes ({ .durationSec = 12.0 });
    const auto sr = takes.sampleRate;
    const auto playStart = static_cast<juce::int64> (2.0 * sr);

    auto request = demoRequest (takes, playStart, 0.6);
    request.region = fakeIdentity<const ara::ARAPlaybackRegion*> (doubleRegion);
    const auto aligned = corvane::alignRegion (request);
    ASSERT_NE (aligned->analysis, nullptr);
    // At least three phrases are required because the second and third are read by index below.
    ASSERT_GE (aligned->phrases.size(), 3u);

    // The user moved the second phrase and cut the third in its middle.
    corvane::ManualShifts manual;
    // Edits and cuts are keyed by source times. The cut at the midpoint of the third phrase gives
    // the cut-start block that is checked at the end.
    const auto& second = aligned->phrases[1];
    const auto& third = aligned->phrases[2];
    manual.edits.push_back ({ second.sourceStart, corvane::PhraseEdit { 0.035, 0.0, -0.02 } });
    manual.cuts.push_back (0.5 * (third.sourceStart + third.sourceEnd));
    // The edit goes on a copy, so the aligned result is left unchanged.
    auto edited = std::make_shared<corvane::RegionResult> (*aligned);
    edited->renderedAudio = corvane::renderAligned (*edited->analysis, *edited->unalignedAudio, 1.0, 0.6, *edited, manual);

    const auto guideAudio = bufferOf (takes.guide, 1);
    // The harmony lane reuses the double's samples as a mono buffer.
    const auto harmonyAudio = bufferOf (takes.dub, 1);
    const auto guideOverview = overviewOf (*guideAudio, playStart, sr);

    corvane::LaneView view;
    view.setSize (1100, 440);
    view.sampleRate = sr;
    view.timelineStart = 0.0;
    view.timelineEnd = 2.0 + 12.0;
    view.viewStart = 0.0;
    // The view shows the whole timeline, so the window is not what limits which phrases are drawn.
    view.viewLength = 14.0;
    view.playhead = 6.3;
    view.guideOverviews = { guideOverview };

    auto guide = lane (guideTrack, true, false);
    guide.name = "Lead Vox";
    guide.status = "Guide track.";
    guide.overviews = { guideOverview };

    auto dub = lane (doubleTrack, false, true);
    dub.name = "Double L";
    dub.isEdited = true;
    dub.isHost = true;
    dub.guideName = "Lead Vox";
    dub.status = "avg " + juce::String (edited->avgCorrectionMs, 1) + " ms, max " + juce::String (juce::roundToInt (edited->maxCorrectionMs)) + " ms";
    dub.results = { edited };
    dub.overviews = { overviewOf (*edited->unalignedAudio, playStart, sr) };
    dub.guideOverviews = { guideOverview };
    dub.editCount = 2;

    auto harmony = lane (0x4000, false, false);
    harmony.name = "Harmony";
    harmony.status = "No role";
    harmony.muted = true;
    // The harmony overview starts half a second after the other lanes.
    harmony.overviews = { overviewOf (*harmonyAudio, playStart + static_cast<juce::int64> (0.5 * sr), sr) };

    view.lanes = { guide, dub, harmony };

    // The image starts transparent and is filled with a dark background before the view paints
    // over it.
    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff05070d));
        view.paint (g);
    }

    if (const auto* path = std::getenv ("TANDRIX_LANE_VIEW_PNG"))
    {
        juce::File file (path);
        // JUCE's FileOutputStream appends to an existing file, so the old picture is deleted
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Every phrase in view got a block, in order, and the result its one cache entry.
    const auto base = static_cast<double> (playStart) / sr;
    size_t inView = 0;
    for (const auto& p : edited->phrases)
        if (p.outEnd + base >= 0.0 && p.outStart + base <= 14.0)
            ++inView;

    ASSERT_EQ (view.phraseHits.size(), inView);
    // Checking index 1 against phrase 1 shows the blocks follow phrase order.
    EXPECT_EQ (view.phraseHits[1].offset, edited->phrases[1].offset);
    EXPECT_TRUE (std::any_of (view.phraseHits.begin(), view.phraseHits.end(), [] (const auto& h) { return h.startsAtCut; }));
    EXPECT_EQ (view.peakCache.size(), 1u);
    // The edited result has one marker per analysis landmark.
    EXPECT_EQ (view.peakCache.at (edited.get()).markers.size(), edited->analysis->landmarks.size());
    EXPECT_TRUE (view.pitchResults.empty());
    // There is one mute chip per lane, and the double is the only lane marked as edited.
    EXPECT_EQ (view.muteChipHits.size(), 3u);
    EXPECT_EQ (view.resetChipHits.size(), 1u);
}

} // namespace lanepainttest
