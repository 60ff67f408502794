// The main road through the window with real takes: GUIDE on one track and ALIGN TO GUIDE on
// another align the double on the controller's pool; the window then shows the result, and the
// amounts, phrase edits and cuts it writes come back as re-rendered results.
#include "editor_window_fixture.h"

#include "demo_takes.h"

namespace
{
using namespace editorwin;
using corvane::Role;

const demotakes::DemoTakes& shortTakes()
{
    static const auto takes = []
    {
        demotakes::DemoOptions options;
        options.sampleRate = 44100.0;
        options.durationSec = 6.0;
        return demotakes::makeDemoTakes (options);
    }();

    return takes;
}

// The double's region starts 0.50001 s into its take, at the same place on the timeline: its
// edit keys count from 22050 / 44100 = 0.5 s.
class AlignedWindow : public EditorWindow
{
protected:
    AlignedWindow()
    {
        const auto& takes = shortTakes();
        const auto seconds = (double) takes.guide.size() / takes.sampleRate;
        const auto startSec = 0.50001;

        doc.beginEdit();
        guide = addTake ("Guide", 0, monoAudio (takes.guide, takes.sampleRate), placementAt (0.0, seconds), true);
        dub = addTake ("Double", 1, monoAudio (takes.dub, takes.sampleRate),
                       placementAt (startSec, seconds - startSec, startSec), true);
        // The host placed the double's take on a second track as well.
        harmony = &doc.addTrack ("Harmony", 2);
        harmonyRegion = &doc.addRegion (*dub.modification, harmony, placementAt (startSec, seconds - startSec, startSec));
        doc.endEdit();

        bind();
        play (*dub.region);
        open();
    }

    void select (const tarahost::Track& track) { editor->panel.onSelectTrack (idOf (track)); }

    // Runs the pool's jobs to their end and lets the window hear of them.
    void settle()
    {
        ASSERT_TRUE (waitForJobs());
        ASSERT_TRUE (doc.plugIn().pumpUntil ([this]
        {
            const corvane::StateLock::ScopedLockType lock (controller.stateLock);
            return controller.pendingOverviews.empty();
        }, 60000));
        pump();
        editor->refresh();
    }

    const corvane::Lane& laneOf (const tarahost::Track& track)
    {
        for (const auto& lane : editor->panel.state.lanes)
            if (lane.track == modelOf (track))
                return lane;

        ADD_FAILURE() << "no lane";
        return editor->panel.state.lanes.at (0);
    }

    void alignBoth()
    {
        select (*guide.track);
        editor->panel.onGuide();
        select (*dub.track);
        editor->panel.onAlign();
        select (*harmony);
        editor->panel.onAlign();
        select (*dub.track);
        settle();
    }

    static constexpr double base = 22050.0 / 44100.0;
    Take guide, dub;
    tarahost::Track* harmony = nullptr;
    tarahost::Region* harmonyRegion = nullptr;
};

TEST_F (AlignedWindow, GuideThenAlignToGuideShowsTheAlignedDouble)
{
    alignBoth();

    EXPECT_EQ (roleOf (*guide.track), Role::Guide);
    EXPECT_EQ (roleOf (*dub.track), Role::Double);
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*guide.track));

    const auto result = resultOf (*dub.region);
    ASSERT_NE (result, nullptr);
    ASSERT_NE (result->renderedAudio, nullptr);
    ASSERT_NE (resultOf (*harmonyRegion), nullptr);

    const auto& state = editor->panel.state;
    EXPECT_EQ (state.role, Role::Double);
    EXPECT_EQ (state.numAligned, 1);
    EXPECT_EQ (state.guideName, "Guide");
    ASSERT_EQ (state.lanes.size(), 3u);
    EXPECT_EQ (state.lanes[0].track, modelOf (*guide.track));
    EXPECT_EQ (state.lanes[0].status, "2 following");
    EXPECT_EQ (state.lanes[1].track, modelOf (*dub.track));
    EXPECT_EQ (state.lanes[2].track, modelOf (*harmony));

    const auto& lane = laneOf (*dub.track);
    ASSERT_EQ (lane.results.size(), 1u);
    EXPECT_EQ (lane.results[0], result);
    EXPECT_TRUE (lane.status.startsWith ("avg ")) << lane.status;
    EXPECT_TRUE (lane.status.endsWith (" ms")) << lane.status;
    EXPECT_EQ (lane.overviews, controller.getTrackOverviews (modelOf (*dub.track)));
    EXPECT_EQ (lane.guideOverviews, controller.getTrackOverviews (modelOf (*guide.track)));
    EXPECT_EQ (state.guideOverviews, controller.getTrackOverviews (modelOf (*guide.track)));

    // The timeline covers the takes.
    const auto seconds = (double) shortTakes().guide.size() / shortTakes().sampleRate;
    EXPECT_NEAR (editor->panel.laneView.timelineEnd, seconds + 0.5, 0.01);

    // ALIGN TO GUIDE on the double releases it.
    editor->panel.onAlign();
    EXPECT_EQ (roleOf (*dub.track), Role::None);
    EXPECT_EQ (resultOf (*dub.region), nullptr);
    pump();
    EXPECT_EQ (laneOf (*dub.track).status, "click, then ALIGN TO GUIDE");
}

// The amounts belong to the take: the region on the other track plays them as well.
TEST_F (AlignedWindow, AmountsAreRenderedAgainOnReleaseInEveryRegionOfTheTake)
{
    alignBoth();

    editor->panel.onTightness (0.5);
    EXPECT_EQ (modelOf (*dub.modification)->timingAmount.load(), 0.5);
    EXPECT_TRUE (isPending (*dub.region));
    EXPECT_TRUE (isPending (*harmonyRegion));
    settle();
    EXPECT_EQ (resultOf (*dub.region)->timingAmount, 0.5);
    EXPECT_EQ (resultOf (*harmonyRegion)->timingAmount, 0.5);

    editor->panel.onPitch (0.8);
    EXPECT_TRUE (isPending (*dub.region));
    EXPECT_TRUE (isPending (*harmonyRegion));
    settle();
    EXPECT_EQ (resultOf (*dub.region)->pitchAmount, 0.8);
    EXPECT_EQ (resultOf (*harmonyRegion)->pitchAmount, 0.8);
    EXPECT_EQ (editor->panel.state.pitchAmount, 0.8);
}

TEST_F (AlignedWindow, PhraseEditAndCutComeBackInTheRenderedPhrasesOfEveryRegionOfTheTake)
{
    alignBoth();

    const auto before = resultOf (*dub.region);
    ASSERT_GE (before->phrases.size(), 2u);
    const auto phrase = before->phrases[1];

    editor->panel.onPhraseEdit (idOf (*dub.region), phrase.sourceStart, { 0.02, 0.0, 0.0 });
    EXPECT_EQ (modelOf (*dub.modification)->phraseEdits.count (base + phrase.sourceStart), 1u);
    EXPECT_TRUE (isPending (*dub.region));
    EXPECT_TRUE (isPending (*harmonyRegion));
    settle();

    const auto edited = resultOf (*dub.region);
    ASSERT_EQ (edited->phrases.size(), before->phrases.size());
    EXPECT_NEAR (edited->phrases[1].offset, 0.02, 0.003);
    EXPECT_NEAR (edited->phrases[1].outStart - phrase.outStart, 0.02, 0.003);
    EXPECT_NEAR (resultOf (*harmonyRegion)->phrases[1].offset, 0.02, 0.003);
    EXPECT_EQ (laneOf (*dub.track).editCount, 1);

    // A cut in the middle of the phrase splits it; the move stays on both pieces.
    const auto cutTime = 0.5 * (phrase.sourceStart + phrase.sourceEnd);
    editor->panel.onCut (idOf (*dub.region), phrase.sourceStart, phrase.sourceEnd, cutTime);
    settle();

    const auto cut = resultOf (*dub.region);
    ASSERT_EQ (cut->phrases.size(), before->phrases.size() + 1);
    EXPECT_TRUE (cut->phrases[1].endsAtCut);
    EXPECT_TRUE (cut->phrases[2].startsAtCut);
    EXPECT_NEAR (cut->phrases[2].sourceStart, cutTime, 0.003);
    EXPECT_NEAR (cut->phrases[2].offset, 0.02, 0.003);

    // Joined again, and then reset: the take plays as aligned.
    editor->panel.onUncut (idOf (*dub.region), phrase.sourceStart, cut->phrases[2].sourceStart);
    EXPECT_TRUE (modelOf (*dub.modification)->cuts.empty());
    settle();
    EXPECT_EQ (resultOf (*dub.region)->phrases.size(), before->phrases.size());
    EXPECT_NEAR (resultOf (*dub.region)->phrases[1].offset, 0.02, 0.003);

    // The reset takes the move out of the other track's region of the take too.
    editor->panel.onResetEdits (idOf (*dub.track));
    EXPECT_TRUE (modelOf (*dub.modification)->phraseEdits.empty());
    EXPECT_TRUE (isPending (*harmonyRegion));
    settle();
    EXPECT_EQ (resultOf (*dub.region)->phrases.size(), before->phrases.size());
    EXPECT_NEAR (resultOf (*dub.region)->phrases[1].offset, 0.0, 1e-9);
    EXPECT_NEAR (resultOf (*harmonyRegion)->phrases[1].offset, 0.0, 1e-9);
}

} // namespace
