// What a refresh shows: the lanes in their order with their texts and flags, the rows, the edited
// track's state and the hint, and the timeline that the results cover. Results are placed into
// the controller by hand here; the takes have no sample access, so nothing else makes any.
#include "editor_window_fixture.h"

namespace
{
using namespace editorwin;
using corvane::Role;

// Builds a one-channel result for the region with both buffers the same size; with the defaults it
// starts at sample 0 and lasts 4800 / 48000 = 0.1 s, while playStart and sampleRate let the
// timeline test place it elsewhere.
std::shared_ptr<const corvane::RegionResult> makeResult (const tarahost::Region& region, double avgMs, double maxMs,
                                                         juce::int64 playStart = 0, double sampleRate = 48000.0,
                                                         int numSamples = 4800)
{
    auto result = std::make_shared<corvane::RegionResult>();
    result->region = modelOf (region);
    result->playStart = playStart;
    result->sampleRate = sampleRate;
    result->unalignedAudio = std::make_shared<const juce::AudioBuffer<float>> (1, numSamples);
    result->renderedAudio = std::make_shared<const juce::AudioBuffer<float>> (1, numSamples);
    result->avgCorrectionMs = avgMs;
    result->maxCorrectionMs = maxMs;
    return result;
}

// Fixture that writes results and pending marks straight into the controller, each under
// controller.stateLock, so a test can set what a refresh shows without any rendering.
class EditorState : public EditorWindow
{
protected:
    void publishByHand (const tarahost::Region& region, std::shared_ptr<const corvane::RegionResult> result)
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        // Replaces any result the region had, so a later call with a new object swaps what the
        // window shows.
        controller.results[modelOf (region)] = std::move (result);
    }

    void markPending (const tarahost::Region& region, bool pending)
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);

        if (pending)
            controller.pending.insert (modelOf (region));
        else
            controller.pending.erase (modelOf (region));
    }

    // Finds the lane of a track by its model; lanes are reordered by role, so an index into
    // state().lanes would not name a fixed track.
    const corvane::Lane& laneOf (const tarahost::Track& track)
    {
        for (const auto& lane : editor->panel.state.lanes)
            if (lane.track == modelOf (track))
                return lane;

        ADD_FAILURE() << "no lane";
        // Keeps the reference valid after the failure; at (0) throws if there are no lanes at all.
        return editor->panel.state.lanes.at (0);
    }

    const corvane::PanelState& state() { return editor->panel.state; }
    corvane::LaneView& view() { return editor->panel.laneView; }
};

// Checks the lane order: each guide in document order followed by its own doubles, then doubles
// that follow no guide, then the other tracks with regions.
TEST_F (EditorState, EachGuideComesWithItsDoublesThenTheOtherDoublesThenTheRest)
{
    doc.beginEdit();
    auto t = addSilentTake ("T", 0);
    auto d3 = addSilentTake ("D3", 1);
    auto b = addSilentTake ("B", 2);
    auto d2 = addSilentTake ("D2", 3);
    auto a = addSilentTake ("A", 4);
    auto d1 = addSilentTake ("D1", 5);
    auto& empty = doc.addTrack ("Empty", 6);
    doc.endEdit();

    controller.setTrackRole (modelOf (*a.track), Role::Guide);
    controller.setTrackRole (modelOf (*b.track), Role::Guide);
    controller.setTrackRole (modelOf (*d1.track), Role::Double, modelOf (*a.track));
    controller.setTrackRole (modelOf (*d2.track), Role::Double, modelOf (*b.track));
    controller.setTrackRole (modelOf (*d3.track), Role::Double); // two guides: it follows none

    bind();
    play (*t.region);
    open();

    std::vector<std::string> names;
    for (const auto& lane : state().lanes)
        names.push_back (lane.name.toStdString());
    // Guides in document order, B before A.
    EXPECT_EQ (names, (std::vector<std::string> { "B", "D2", "A", "D1", "D3", "T" }));
    // Six lanes for seven tracks: the track named Empty has no region and gets no lane.
    EXPECT_EQ (view().lanes.size(), 6u);

    EXPECT_EQ (laneOf (*a.track).status, "1 following");
    EXPECT_TRUE (laneOf (*a.track).isGuide);
    EXPECT_TRUE (laneOf (*d1.track).isDouble);
    EXPECT_EQ (laneOf (*d1.track).guideName, "A");
    EXPECT_EQ (laneOf (*d3.track).guideName, "");
    EXPECT_EQ (laneOf (*d3.track).status, "Choose which guide this track follows.");
    EXPECT_EQ (laneOf (*t.track).status, "click, then ALIGN TO GUIDE");
    EXPECT_TRUE (laneOf (*t.track).isEdited);
    EXPECT_TRUE (laneOf (*t.track).isHost);
    EXPECT_FALSE (laneOf (*a.track).isEdited);

    // Rows: every track with regions, in document order.
    ASSERT_EQ (state().rows.size(), 6u);
    // Rows keep document order without Empty: T, D3, B, D2, A, D1, so rows[1] is the double
    // without a guide and rows[2] is guide B.
    EXPECT_EQ (state().rows[0].track, modelOf (*t.track));
    EXPECT_EQ (state().rows[0].status, "not aligned");
    EXPECT_TRUE (state().rows[0].isHost);
    EXPECT_EQ (state().rows[1].status, "Choose which guide this track follows.");
    EXPECT_EQ (state().rows[2].role, Role::Guide);
    EXPECT_EQ (state().rows[2].status, "");
    for (const auto& row : state().rows)
        EXPECT_NE (row.track, modelOf (empty));

    // The edited track and the guides.
    EXPECT_EQ (state().role, Role::None);
    EXPECT_TRUE (state().anyGuide);
    EXPECT_EQ (state().numGuides, 2);
    EXPECT_EQ (state().guideName, "");  // two guides, none of them the edited track's
    EXPECT_EQ (view().hint, "Press ALIGN TO GUIDE to lock this track to the guide.");

    // An edited guide counts its doubles.
    editor->panel.onSelectTrack (idOf (*a.track));
    // Selecting A makes it the edited track, so role, guide name and followers now describe A.
    EXPECT_EQ (state().role, Role::Guide);
    EXPECT_EQ (state().guideName, "A");
    EXPECT_EQ (state().followers, 1);
    EXPECT_EQ (view().hint, "Aligning...");
}

TEST_F (EditorState, HintAndGuideNameFollowTheEditedTrack)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto dub = addSilentTake ("Dub", 1);
    doc.endEdit();
    bind();
    play (*dub.region);
    open();

    // No track is a guide yet, so the hint asks for one first.
    EXPECT_EQ (view().hint, "Set one track as GUIDE, then press ALIGN TO GUIDE on the doubles.");
    EXPECT_FALSE (state().anyGuide);

    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    editor->refresh();
    EXPECT_EQ (state().guideName, "Lead"); // the only guide
    EXPECT_EQ (laneOf (*lead.track).status, "0 following");

    editor->panel.onSelectTrack (idOf (*lead.track));
    EXPECT_EQ (state().followers, 0);
    EXPECT_EQ (view().hint, "This track is the guide. Press ALIGN TO GUIDE on the doubles.");

    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*lead.track));
    editor->panel.onSelectTrack (idOf (*dub.track));
    EXPECT_EQ (state().role, Role::Double);
    EXPECT_EQ (state().message, "");
    // A double with a guide but no result and nothing pending waits for audio.
    EXPECT_EQ (view().hint, "Waiting for audio...");

    // Only the pending mark changes here, and it alone turns the hint, lane status and row status
    // to aligning.
    markPending (*dub.region, true);
    editor->refresh();
    EXPECT_EQ (view().hint, "Aligning...");
    EXPECT_EQ (laneOf (*dub.track).status, "aligning...");
    EXPECT_EQ (state().rows.at (1).status, "aligning...");
    // Cleared again so the pending set holds no entry for this region after the test.
    markPending (*dub.region, false);
}

// One correction case: the averages and maxima fed to makeResult and the lane and row texts
// expected for them.
struct CorrectionCase
{
    double avgMs, maxMs;
    const char* laneStatus;
    const char* rowStatus;
};

class CorrectionTexts : public EditorState, public ::testing::WithParamInterface<CorrectionCase>
{
};

TEST_P (CorrectionTexts, AlignedDoubleShowsItsCorrections)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto dub = addSilentTake ("Dub", 1);
    doc.endEdit();
    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*lead.track));
    bind();
    play (*dub.region);
    open();

    publishByHand (*dub.region, makeResult (*dub.region, GetParam().avgMs, GetParam().maxMs));
    editor->refresh();

    EXPECT_EQ (laneOf (*dub.track).status, GetParam().laneStatus);
    EXPECT_EQ (state().rows.at (1).status, GetParam().rowStatus);
    EXPECT_EQ (laneOf (*dub.track).results.size(), 1u);
    EXPECT_EQ (state().numAligned, 1);
}

// Lanes show the average to one decimal and the maximum in whole milliseconds, rows the average
// only; 2.5 is expected as 2 and 3.5 as 4, so halves land on the even number, and 3.25 shows as
// 3.2 the same way.
INSTANTIATE_TEST_SUITE_P (Cases, CorrectionTexts, ::testing::Values (
    CorrectionCase { 5.0, 2.5, "avg 5.0 / max 2 ms", "avg 5.0 ms" },
    CorrectionCase { 3.25, 3.5, "avg 3.2 / max 4 ms", "avg 3.2 ms" },
    CorrectionCase { 12.06, 17.49, "avg 12.1 / max 17 ms", "avg 12.1 ms" }));

TEST_F (EditorState, TracksWithoutANameAreCalledTrackEverywhere)
{
    doc.beginEdit();
    // One track has no name and the other an empty one; both are expected to read Track.
    auto guide = addSilentTake (std::nullopt, 0);
    auto dub = addSilentTake ("", 1);
    doc.endEdit();
    controller.setTrackRole (modelOf (*guide.track), Role::Guide);
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*guide.track));
    bind();
    play (*dub.region);
    open();

    EXPECT_EQ (state().trackName, "Track");
    EXPECT_EQ (state().guideName, "Track");
    EXPECT_EQ (laneOf (*guide.track).name, "Track");
    EXPECT_EQ (laneOf (*dub.track).guideName, "Track");
    EXPECT_EQ (state().rows.at (0).name, "Track");
}

TEST_F (EditorState, EditedTrackBringsItsAmountsAndBefore)
{
    doc.beginEdit();
    auto dub = addSilentTake ("Dub", 0);
    doc.endEdit();
    // Set on the modification before bind and open, so the first refresh already carries them into
    // the state.
    modelOf (*dub.modification)->timingAmount = 0.4;
    modelOf (*dub.modification)->pitchAmount = 0.7;
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        // Written under the state lock like the other controller sets; the bypassed track is what
        // the before flags are expected to show.
        controller.bypassedTracks.insert (modelOf (*dub.track));
        controller.mutedTracks.insert (modelOf (*dub.track));
    }
    bind();
    play (*dub.region);
    open();

    EXPECT_EQ (state().tightness, 0.4);
    EXPECT_EQ (state().pitchAmount, 0.7);
    EXPECT_TRUE (state().before);
    EXPECT_TRUE (laneOf (*dub.track).before);
    EXPECT_TRUE (laneOf (*dub.track).muted);
    EXPECT_EQ (state().numRegions, 1);
}

TEST_F (EditorState, TimelineCoversTheResultsAndTheViewFitsItUntilTheUserZooms)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto dub = addSilentTake ("Dub", 1);
    auto& second = doc.addRegion (*dub.modification, dub.track, placementAt (0.2, 0.3));
    doc.endEdit();
    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*lead.track));
    bind();
    play (*dub.region);
    open();

    // One second in, two seconds long; a result without a sample rate does not count.
    const auto shown = makeResult (*dub.region, 1.0, 2.0, 48000, 48000.0, 96000);
    // Starts at 48000 / 48000 = 1 s and lasts 96000 / 48000 = 2 s, ending at 3 s; the expected
    // timeline end is 3.5, half a second past it.
    publishByHand (*dub.region, shown);
    // With a sample rate of 0 this result is left out of the timeline, so its start at 480000
    // samples does not stretch it.
    publishByHand (second, makeResult (second, 1.0, 2.0, 480000, 0.0, 96000));

    // The peak cache keeps the entries of shown results only.
    view().peakCache[shown.get()].markers = { 1.5 };
    // Keyed by the region's address, which is no shown result, so the refresh drops this entry and
    // keeps only the one for shown.
    view().peakCache[reinterpret_cast<const corvane::RegionResult*> (&second)].markers = { 9.0 };
    // Set to 44100 so the refresh is seen to take 48000 from the shown result.
    view().sampleRate = 44100.0;
    editor->refresh();

    EXPECT_EQ (view().timelineStart, 0.0);
    EXPECT_EQ (view().timelineEnd, 3.5);
    EXPECT_EQ (view().viewStart, 0.0);
    EXPECT_EQ (view().viewLength, 3.5);
    EXPECT_EQ (view().sampleRate, 48000.0);
    ASSERT_EQ (view().peakCache.size(), 1u);
    EXPECT_EQ (view().peakCache.at (shown.get()).markers, std::vector<double> { 1.5 });

    // Once the user has zoomed, a longer timeline leaves the view where it is.
    view().userView = true;
    view().viewStart = 1.0;
    view().viewLength = 1.0;
    // A new result of 192000 / 48000 = 4 s from 1 s ends at 5 s, so the timeline is expected to
    // end at 5.5; being a new object, the old peak cache key no longer matches.
    publishByHand (*dub.region, makeResult (*dub.region, 1.0, 2.0, 48000, 48000.0, 192000));
    editor->refresh();

    EXPECT_EQ (view().timelineEnd, 5.5);
    EXPECT_EQ (view().viewStart, 1.0);
    EXPECT_EQ (view().viewLength, 1.0);
    EXPECT_TRUE (view().peakCache.empty());

    // The clamp still applies.
    view().viewStart = 5.0;
    // A start of 5.0 with a length of 1.0 runs past the end at 5.5, so the refresh pulls it back
    // to 5.5 − 1.0 = 4.5 even though the user set the view.
    editor->refresh();
    EXPECT_EQ (view().viewStart, 4.5);
}

} // namespace
