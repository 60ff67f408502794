// Roles and guides per track: where they are stored, how the guide key names a guide, how a
// double finds its guide, and the status summary of a track. The takes here have no sample
// access, so setting roles starts no alignment.
#include "controller_fixture.h"

namespace
{
using namespace controllertest;
using corvane::Role;

// Token separator of guide keys; every expected key below joins a modification's persistent id, a
// track name and an order index with it.
const std::string sep = "\x1f";

// Each test starts from two silent takes, Lead at order index 0 and Dub at 1, each with its own
// track, region and modification; Lead is added first and plays modification-1, as the key tests
// show.
class TrackRoles : public ControllerDocument
{
protected:
    TrackRoles()
    {
        doc.beginEdit();
        lead = addSilentTake ("Lead", 0);
        dub = addSilentTake ("Dub", 1);
        doc.endEdit();
    }

    // Writes an entry straight into the modification's role map, keyed by the track's region
    // sequence, without going through setTrackRole. This lets a test build states such as
    // different roles in different modifications of one track. An existing entry is overwritten,
    // and the key defaults to empty.
    void setEntry (const tarahost::Modification& modification, const tarahost::Track& track, Role role, std::string key = {})
    {
        modelOf (modification)->trackRoles.entries[modelOf (track)] = { role, std::move (key) };
    }

    // Looks the track up in this one modification's map only; nullptr means this modification
    // stores nothing for the track, even if another modification of the same track does.
    const corvane::TrackRoleEntry* entryOf (const tarahost::Modification& modification, const tarahost::Track& track)
    {
        const auto& entries = modelOf (modification)->trackRoles.entries;
        const auto found = entries.find (modelOf (track));
        return found != entries.end() ? &found->second : nullptr;
    }

    // Converts the controller's juce::String key to std::string so it compares directly with the
    // sep-joined expectations.
    std::string keyOf (const tarahost::Track& track) { return controller.guideKey (modelOf (track)).toStdString(); }

    Take lead, dub;
};

TEST_F (TrackRoles, RolesAreKeptPerTrackInTheModificationsOfItsRegions)
{
    // The host places the lead's modification on a second track as well.
    doc.beginEdit();
    // Harmony will play the lead's modification, so that modification is shared by two tracks.
    auto& harmony = doc.addTrack ("Harmony", 2);
    addRegion (lead, harmony, placementAt (2.0, 1.0));
    auto other = addSilentTake ("Other", 3);
    // The dub track now plays two modifications, its own and Other's.
    addRegion (other, *dub.track, placementAt (3.0, 1.0));
    doc.endEdit();

    // Only Double takes a guide argument; the guide's key is what gets stored, as the check on the
    // harmony entry shows.
    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    controller.setTrackRole (modelOf (harmony), Role::Double, modelOf (*lead.track));

    EXPECT_EQ (controller.getTrackRole (modelOf (*lead.track)), Role::Guide);
    EXPECT_EQ (controller.getTrackRole (modelOf (harmony)), Role::Double);
    // A track whose role was never set reads as None.
    EXPECT_EQ (controller.getTrackRole (modelOf (*dub.track)), Role::None);

    const auto& entries = modelOf (*lead.modification)->trackRoles.entries;
    // One entry per track playing this modification, the lead track and harmony; the dub track
    // plays none of its regions and is absent.
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries.at (modelOf (*lead.track)).role, Role::Guide);
    EXPECT_EQ (entries.at (modelOf (harmony)).role, Role::Double);
    EXPECT_EQ (entries.at (modelOf (harmony)).guideKey, keyOf (*lead.track));

    // Every region of a track carries the track's role, whichever modification it plays.
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*lead.track));
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->role, Role::Double);
    EXPECT_EQ (entryOf (*other.modification, *dub.track)->role, Role::Double);
    EXPECT_EQ (entryOf (*other.modification, *dub.track)->guideKey, keyOf (*lead.track));
    // Other's own track got no entry: the role goes into the modifications of the dub track's
    // regions, under the dub track only.
    EXPECT_EQ (entryOf (*other.modification, *other.track), nullptr);

    // Harmony and the dub track are doubles, so the lead is the only guide listed.
    EXPECT_EQ (controller.getGuideTracks(), std::vector<ara::ARARegionSequence*> { modelOf (*lead.track) });
}

TEST_F (TrackRoles, GuideKeyJoinsPersistentIdNameAndOrderIndex)
{
    doc.beginEdit();
    // A take with an empty name whose track update passes no name; the key keeps an empty name
    // token between two separators.
    auto unnamed = addSilentTake ("", -12);
    doc.updateTrack (*unnamed.track, std::nullopt, -12);
    auto japanese = addSilentTake ("ボーカル", 40);
    auto& empty = doc.addTrack ("Empty", 7);
    doc.endEdit();

    EXPECT_EQ (keyOf (*lead.track), "modification-1" + sep + "Lead" + sep + "0");
    EXPECT_EQ (keyOf (*unnamed.track), "modification-3" + sep + sep + "-12");
    // Non-ASCII names go into the key unchanged.
    EXPECT_EQ (keyOf (*japanese.track), "modification-4" + sep + "ボーカル" + sep + "40");
    // A track without regions has no modification to name, so its key is empty rather than
    // partial.
    EXPECT_EQ (keyOf (empty), "");
    EXPECT_EQ (controller.guideKey (nullptr), juce::String());
}

TEST_F (TrackRoles, GuideKeyNamesTheModificationOfTheFirstRegion)
{
    doc.beginEdit();
    // The dub's region is added later and placed at 5 s; the key still names the lead's
    // modification, played by the track's first region.
    addRegion (dub, *lead.track, placementAt (5.0, 1.0));
    doc.endEdit();

    EXPECT_EQ (keyOf (*lead.track), "modification-1" + sep + "Lead" + sep + "0");
}

TEST_F (TrackRoles, FirstRegionWithAnEntryDecidesTheRole)
{
    doc.beginEdit();
    auto other = addSilentTake ("Other", 2);
    addRegion (dub, *lead.track, placementAt (2.0, 1.0));
    addRegion (other, *lead.track, placementAt (4.0, 1.0));
    doc.endEdit();

    // The track plays three modifications, none with an entry, so the role is None.
    EXPECT_EQ (controller.getTrackRole (modelOf (*lead.track)), Role::None);

    setEntry (*other.modification, *lead.track, Role::Guide);
    setEntry (*dub.modification, *lead.track, Role::Double);
    // The dub's region comes before Other's on this track, and the lead's modification has no
    // entry yet, so the dub's Double wins over Other's Guide.
    EXPECT_EQ (controller.getTrackRole (modelOf (*lead.track)), Role::Double);

    // An entry with role None still counts: the lead's own region comes first on the track, so its
    // None hides both later entries.
    setEntry (*lead.modification, *lead.track, Role::None);
    EXPECT_EQ (controller.getTrackRole (modelOf (*lead.track)), Role::None);
    EXPECT_EQ (controller.getTrackRole (nullptr), Role::None);
}

// Two guide tracks that play the same modification: the key's name and order index decide.
TEST_F (TrackRoles, KeyThatNamesSeveralGuidesIsResolvedByNameAndOrderIndex)
{
    doc.beginEdit();
    auto& first = doc.addTrack ("Choir", 3);
    auto& second = doc.addTrack ("Choir", 4);
    auto& third = doc.addTrack ("Alto", 5);
    addRegion (lead, first, placementAt (0.0, 1.0));
    addRegion (lead, second, placementAt (0.0, 1.0));
    addRegion (lead, third, placementAt (0.0, 1.0));
    doc.endEdit();

    // All four are guides and all four play the lead's modification, so any key naming
    // modification-1 has four candidates.
    for (auto* guide : { lead.track, &first, &second, &third })
        controller.setTrackRole (modelOf (*guide), Role::Guide);

    // One lookup: the stored key and the guide it must resolve to, nullptr when none.
    struct Case
    {
        std::string key;
        const tarahost::Track* expected;
    };

    const std::string id = "modification-1";
    const std::vector<Case> cases {
        { id + sep + "Choir" + sep + "4", &second },     // name and index
        { id + sep + "Choir" + sep + "9", &first },      // name only: the first in document order
        { id + sep + "Bass" + sep + "4", lead.track },   // neither: the first candidate
        { id + sep + "Alto", lead.track },               // fewer than three tokens: the first candidate
        { id, lead.track },
        { "modification-9" + sep + "Choir" + sep + "4", nullptr }, // no candidate, several guides
    };

    for (const auto& c : cases)
    {
        // Each case overwrites the dub's entry, so only that case's key is stored when guideFor
        // runs.
        setEntry (*dub.modification, *dub.track, Role::Double, c.key);
        auto* found = controller.guideFor (modelOf (*dub.track));
        EXPECT_EQ (found, c.expected != nullptr ? modelOf (*c.expected) : nullptr) << c.key;
        // In every case, the unresolved last one included, the lookup leaves the stored key as it
        // was.
        EXPECT_EQ (entryOf (*dub.modification, *dub.track)->guideKey, c.key) << "a key that found its guide is kept";
    }
}

TEST_F (TrackRoles, DoubleWithoutKeyFollowsTheOnlyGuideAndStoresItsKey)
{
    doc.beginEdit();
    // The dub track gets a second region, playing the lead's modification, so its entries live in
    // two modifications.
    auto& second = addRegion (lead, *dub.track, placementAt (4.0, 1.0));
    auto other = addSilentTake ("Other", 2);
    doc.endEdit();

    controller.setTrackRole (modelOf (*lead.track), Role::Guide);

    // The dub has no entry and no key, yet with exactly one guide in the document guideFor picks
    // it.
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*lead.track));
    // The key is written into both modifications the dub track plays, while the role in these new
    // entries stays None.
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->guideKey, keyOf (*lead.track));
    EXPECT_EQ (entryOf (*second.modification, *dub.track)->guideKey, keyOf (*lead.track));
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->role, Role::None) << "the role is not touched";

    // With two guides nothing is chosen and nothing written.
    controller.setTrackRole (modelOf (*other.track), Role::Guide);
    // Clears what the lookup above wrote; only the dub track's entry is erased from the lead's
    // modification, so the lead keeps its Guide entry.
    modelOf (*dub.modification)->trackRoles.entries.clear();
    modelOf (*lead.modification)->trackRoles.entries.erase (modelOf (*dub.track));

    // Two guides and no key to tell them apart: no guide is returned, and no entry is created.
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), nullptr);
    EXPECT_EQ (entryOf (*dub.modification, *dub.track), nullptr);
    EXPECT_EQ (controller.guideFor (nullptr), nullptr);
}

TEST_F (TrackRoles, DoubleWhoseGuideWasReleasedSwitchesToTheOnlyGuideLeft)
{
    doc.beginEdit();
    auto other = addSilentTake ("Other", 2);
    doc.endEdit();

    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    controller.setTrackRole (modelOf (*other.track), Role::Guide);
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*lead.track));
    // ASSERT, since the release below only means something if the dub first follows the lead.
    ASSERT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*lead.track));

    controller.setTrackRole (modelOf (*lead.track), Role::None);

    // The stored key still names the lead, which is no longer a guide; with one guide left, the
    // lookup falls back to it and rewrites the key to match.
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*other.track));
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->guideKey, keyOf (*other.track));
}

TEST_F (TrackRoles, ReleasingAndAligningAgainKeepsTheGuideKey)
{
    doc.beginEdit();
    auto other = addSilentTake ("Other", 2);
    doc.endEdit();

    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    controller.setTrackRole (modelOf (*other.track), Role::Guide);
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*other.track));

    // Releasing the double sets its role to None but keeps the entry and its key.
    controller.setTrackRole (modelOf (*dub.track), Role::None);
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->role, Role::None);
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->guideKey, keyOf (*other.track));

    // Two guides and none given: the old choice stands.
    controller.setTrackRole (modelOf (*dub.track), Role::Double);
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->guideKey, keyOf (*other.track));
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*other.track));

    // setTrackGuide changes only the guide; the Double role set before stays.
    controller.setTrackGuide (modelOf (*dub.track), modelOf (*lead.track));
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*lead.track));
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->role, Role::Double);

    // A guide without regions has no key: the track follows nothing it could name.
    doc.beginEdit();
    auto& bare = doc.addTrack ("Bare", 9);
    doc.endEdit();
    controller.setTrackGuide (modelOf (*dub.track), modelOf (bare));
    // The key of a track without regions is empty, and that empty key is what gets stored.
    EXPECT_EQ (entryOf (*dub.modification, *dub.track)->guideKey, "");
}

TEST_F (TrackRoles, SettingARoleDropsResultsTellsTheHostAndSendsAChangeMessage)
{
    // Counts change messages so the test can tell the broadcaster fired.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
        int messages = 0;
    } counter;

    controller.changeBroadcaster.addChangeListener (&counter);
    auto result = std::make_shared<corvane::RegionResult>();
    result->renderedAudio = std::make_shared<juce::AudioBuffer<float>> (1, 16);

    {
        // Seeds a result, a status message and a pending mark for the dub's region, holding the
        // controller's state lock while writing its maps.
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        controller.results[modelOf (*dub.region)] = result;
        controller.statusMessages[modelOf (*dub.region)] = "Could not align this region.";
        controller.pending.insert (modelOf (*dub.region));
    }

    // Drops earlier host records so the content change checked below is the one this role change
    // caused.
    doc.clearRecords();
    controller.setTrackRole (modelOf (*dub.track), Role::Guide);
    // Runs the plug-in's queued work so notifications sent by setTrackRole can arrive before the
    // checks.
    doc.plugIn().pump (20);

    EXPECT_EQ (resultOf (*dub.region), nullptr);
    EXPECT_EQ (statusOf (*dub.region), "");
    EXPECT_TRUE (isPending (*dub.region)) << "a job in flight is left to publication";
    EXPECT_EQ (changesFor (*dub.region), 1u);
    EXPECT_EQ (doc.contentChanges().front().flags, 30u);
    EXPECT_GE (counter.messages, 1);

    // A null track is accepted; the test only requires the call to return.
    controller.setTrackRole (nullptr, Role::Guide);
    // The counter is a local, so it is unregistered before it goes out of scope.
    controller.changeBroadcaster.removeChangeListener (&counter);
}

TEST_F (TrackRoles, StatusSumsTheTracksRegions)
{
    doc.beginEdit();
    // The dub track now has three regions, all playing the dub's modification: dub.region, second
    // and third.
    auto& second = addRegion (dub, *dub.track, placementAt (2.0, 1.0));
    auto& third = addRegion (dub, *dub.track, placementAt (4.0, 1.0));
    doc.endEdit();

    // Builds a result with rendered audio, which counts as aligned; guidePitch is set only when
    // withPitch is true.
    const auto aligned = [] (double avgMs, double maxMs, bool withPitch, bool pitchOk, double deviationCents)
    {
        auto result = std::make_shared<corvane::RegionResult>();
        result->renderedAudio = std::make_shared<juce::AudioBuffer<float>> (1, 16);
        result->avgCorrectionMs = avgMs;
        result->maxCorrectionMs = maxMs;
        result->pitchOk = pitchOk;
        result->pitchDeviationCents = deviationCents;

        if (withPitch)
            result->guidePitch = std::make_shared<talign::PitchTrack>();

        return result;
    };

    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        // The first region is pending with no result, second is aligned with pitch ok, and third
        // is aligned with pitch failed; only the first two get messages.
        controller.pending.insert (modelOf (*dub.region));
        controller.results[modelOf (second)] = aligned (2.0, 5.0, true, true, 7.5);
        controller.results[modelOf (third)] = aligned (4.0, 9.0, true, false, 30.0);
        controller.statusMessages[modelOf (*dub.region)] = "first";
        controller.statusMessages[modelOf (second)] = "second";
    }

    const auto status = controller.getTrackStatus (modelOf (*dub.track));
    EXPECT_EQ (status.numRegions, 3);
    EXPECT_EQ (status.numPending, 1);
    EXPECT_EQ (status.numAligned, 2);
    // Averages the aligned results only, (2 + 4) / 2 = 3, and the maximum is 9, from the third
    // region.
    EXPECT_DOUBLE_EQ (status.avgCorrectionMs, 3.0);
    EXPECT_DOUBLE_EQ (status.maxCorrectionMs, 9.0);
    // Both the first and the second region have messages; the summary reports the second's.
    EXPECT_EQ (status.message, "second");
    EXPECT_EQ (status.numPitchOk, 1);
    EXPECT_EQ (status.numPitchFailed, 1);
    // Only the pitch-ok region's deviation counts: 7.5, not the failed region's 30.
    EXPECT_DOUBLE_EQ (status.maxPitchDeviationCents, 7.5);

    // A result without rendered audio counts as not aligned, and one without a guide pitch track
    // counts for neither pitch figure.
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        // The first region, still pending, gets an empty result with no rendered audio.
        controller.results[modelOf (*dub.region)] = std::make_shared<corvane::RegionResult>();
        controller.results[modelOf (third)] = aligned (4.0, 9.0, false, false, 0.0);
    }

    const auto later = controller.getTrackStatus (modelOf (*dub.track));
    // The first region's empty result is not aligned, while second and third still are.
    EXPECT_EQ (later.numAligned, 2);
    EXPECT_EQ (later.numPitchOk, 1);
    // One plus zero: only second still has a guide pitch track.
    EXPECT_EQ (later.numPitchFailed, 0);

    // A null track yields an empty summary.
    const auto none = controller.getTrackStatus (nullptr);
    EXPECT_EQ (none.numRegions, 0);
    EXPECT_EQ (none.message, "");
}

} // namespace
