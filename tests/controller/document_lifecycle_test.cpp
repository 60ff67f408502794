// The controller's host-facing hooks: roles restored from an archive matched to live tracks at the
// end of an edit, copies of modifications, destruction of tracks and regions, and the timer.
#include "controller_fixture.h"

#include <thread>

namespace
{
using namespace controllertest;
using corvane::Role;
using Saved = corvane::TrackRoles::Saved;

// Each test builds tracks that all play one shared modification, writes that modification's role
// table (saved items, legacy role, entries) directly, ends an edit cycle and then reads which
// track got which role; entries are keyed by the track's model pointer.
class SavedRoles : public ControllerDocument
{
protected:
    // One modification played by a region on each of the given tracks.
    std::vector<tarahost::Track*> tracksPlaying (const std::vector<std::pair<std::string, int>>& tracks)
    {
        // Tracks come back in the order given, so index i of the result is the i-th pair.
        std::vector<tarahost::Track*> made;
        doc.beginEdit();
        // 800 samples at 8000 Hz make 0.1 seconds, the length every region below plays.
        auto& source = doc.addSource ("shared-source", tarahost::Audio::silence (1, 800, 8000.0), false);
        modification = &doc.addModification (source, "shared");

        // One region per track puts each track under the same modification, which is what makes
        // the saved items there compete for all of them.
        for (auto& [name, orderIndex] : tracks)
        {
            made.push_back (&doc.addTrack (name, orderIndex));
            doc.addRegion (*modification, made.back(), placementAt (0.0, 0.1));
        }

        doc.endEdit();
        return made;
    }

    // Reads the member set by tracksPlaying or by the test itself, so it needs one of those to
    // have run first.
    corvane::TrackRoles& roles() { return modelOf (*modification)->trackRoles; }

    // Ends an edit cycle, as the host does after restoring an archive.
    void endEdit()
    {
        doc.beginEdit();
        doc.endEdit();
    }

    // A missing entry reads as Role::None, so this cannot tell an entry holding None from no entry
    // at all; hasEntry does that.
    Role roleOf (const tarahost::Track& track)
    {
        const auto found = roles().entries.find (modelOf (track));
        return found != roles().entries.end() ? found->second.role : Role::None;
    }

    bool hasEntry (const tarahost::Track& track) { return roles().entries.count (modelOf (track)) != 0; }

    tarahost::Modification* modification = nullptr;
};

TEST_F (SavedRoles, NameAndOrderIndexGiveTheRoleToTheFirstMatchingTrack)
{
    // Two tracks share name and order index exactly, so only document order can pick one of them.
    auto tracks = tracksPlaying ({ { "A", 3 }, { "A", 3 }, { "B", 4 } });
    // Saved items give name, order index, role and guide key in that order; the key travels into
    // the matched entry, as the check on "key-b" shows.
    roles().saved = { { "B", 4, Role::Double, "key-b" }, { "A", 3, Role::Guide, "" } };

    endEdit();

    EXPECT_EQ (roleOf (*tracks[0]), Role::Guide);
    EXPECT_FALSE (hasEntry (*tracks[1])) << "the item went to the first track in document order";
    EXPECT_EQ (roleOf (*tracks[2]), Role::Double);
    EXPECT_EQ (roles().entries.at (modelOf (*tracks[2])).guideKey, "key-b");
    // Every matched item is taken off the saved list.
    EXPECT_TRUE (roles().saved.empty());
}

// When no track matches an item by name and order index, the name alone decides, and only if one
// item and one track carry it.
TEST_F (SavedRoles, NameAloneGivesTheRoleOnlyWhenUnambiguousOnBothSides)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, int>> tracks;
        std::vector<Saved> saved;
        std::vector<Role> expected;
        size_t savedLeft;
    };

    // In the fourth case the item for A 6 matches track A 6 strictly first; that leaves one item
    // and one track named A, so A 3 falls to A 5 by name.
    const std::vector<Case> cases {
        { "one item, one track of that name", { { "A", 5 } }, { { "A", 3, Role::Guide, "" } }, { Role::Guide }, 0 },
        { "two items of that name", { { "A", 5 } }, { { "A", 1, Role::Guide, "" }, { "A", 2, Role::Double, "" } }, { Role::None }, 2 },
        { "two tracks of that name", { { "A", 5 }, { "A", 6 } }, { { "A", 3, Role::Guide, "" } }, { Role::None, Role::None }, 1 },
        { "the other track of that name took its item strictly",
          { { "A", 5 }, { "A", 6 } }, { { "A", 6, Role::Double, "" }, { "A", 3, Role::Guide, "" } },
          { Role::Guide, Role::Double }, 0 },
        { "no name on either side", { { "", 2 } }, { { "", 7, Role::Double, "k" } }, { Role::Double }, 0 },
    };

    // All cases share one fixture, so each case removes what it added before the next;
    // tracksPlaying points modification at the new one every time.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto tracks = tracksPlaying (c.tracks);
        roles().saved = c.saved;
        endEdit();

        for (size_t i = 0; i < tracks.size(); ++i)
            EXPECT_EQ (roleOf (*tracks[i]), c.expected[i]) << "track " << i;

        EXPECT_EQ (roles().saved.size(), c.savedLeft);

        // Regions go first since they refer to the tracks and the modification; the source goes
        // last, after the modification made from it.
        doc.beginEdit();
        while (! doc.regions().empty())
            doc.remove (*doc.regions().back());
        for (auto* track : tracks)
            doc.remove (*track);
        doc.remove (*modification);
        // The newest source is the one tracksPlaying just added for this case.
        doc.remove (*doc.sources().back());
        doc.endEdit();
    }
}

// Track A already has an entry, so its saved item is not applied, while B and C, having none, get
// the legacy role and key.
TEST_F (SavedRoles, TracksWithAnEntryKeepItAndALegacyRoleGoesToTheOthersOnce)
{
    auto tracks = tracksPlaying ({ { "A", 1 }, { "B", 2 }, { "C", 3 } });
    roles().entries[modelOf (*tracks[0])] = { Role::Double, "mine" };
    roles().saved = { { "A", 1, Role::Guide, "" } };
    roles().legacyPending = true;
    roles().legacy = { Role::Double, "legacy-key" };

    endEdit();

    EXPECT_EQ (roles().entries.at (modelOf (*tracks[0])).guideKey, "mine");
    EXPECT_EQ (roleOf (*tracks[0]), Role::Double);
    // The unused item stays saved rather than being dropped.
    EXPECT_EQ (roles().saved.size(), 1u) << "the item for A waits: A has a role already";

    for (auto* track : { tracks[1], tracks[2] })
    {
        EXPECT_EQ (roleOf (*track), Role::Double);
        EXPECT_EQ (roles().entries.at (modelOf (*track)).guideKey, "legacy-key");
    }

    // Giving out the legacy role clears both its pending flag and its value.
    EXPECT_FALSE (roles().legacyPending);
    EXPECT_EQ (roles().legacy.role, Role::None);
    EXPECT_EQ (roles().legacy.guideKey, "");

    // Once given, a legacy role is not given again to a track that turns up later.
    doc.beginEdit();
    auto& later = doc.addTrack ("D", 4);
    doc.addRegion (*modification, &later, placementAt (1.0, 0.1));
    doc.endEdit();
    // Pending was cleared at the last edit, so D gets nothing.
    EXPECT_FALSE (hasEntry (later));
}

// With no track playing the modification there is nothing to match, and both the saved item and
// the legacy role must survive the edit.
TEST_F (SavedRoles, ModificationWithoutTracksKeepsItsRolesForLater)
{
    doc.beginEdit();
    auto& source = doc.addSource ("source", tarahost::Audio::silence (1, 800, 8000.0), false);
    modification = &doc.addModification (source, "unplaced");
    doc.endEdit();

    roles().saved = { { "A", 1, Role::Guide, "" } };
    roles().legacyPending = true;
    roles().legacy = { Role::Double, "k" };
    endEdit();

    EXPECT_EQ (roles().saved.size(), 1u);
    EXPECT_TRUE (roles().legacyPending);

    doc.beginEdit();
    auto& a = doc.addTrack ("A", 1);
    auto& b = doc.addTrack ("B", 2);
    doc.addRegion (*modification, &a, placementAt (0.0, 0.1));
    doc.addRegion (*modification, &b, placementAt (0.0, 0.1));
    // In one cycle A takes the saved item by name and order index, then B, still without an entry,
    // takes the legacy Double.
    doc.endEdit();

    EXPECT_EQ (roleOf (a), Role::Guide);
    EXPECT_EQ (roleOf (b), Role::Double);
    EXPECT_TRUE (roles().saved.empty());
    EXPECT_FALSE (roles().legacyPending);
}

//==============================================================================
TEST_F (ControllerDocument, CopyOfAModificationKeepsAmountsEditsAndCutsButNoRoles)
{
    doc.beginEdit();
    auto take = addSilentTake ("Lead", 0);
    doc.endEdit();

    auto& original = *modelOf (*take.modification);
    // Values differ from the initial 1.0 and 0.0, so equal values in the copy show they were
    // copied rather than reset.
    original.timingAmount = 0.25;
    original.pitchAmount = 0.75;
    original.phraseEdits[1.5] = { 0.1, 0.2, 0.3 };
    original.cuts = { 0.5, 2.5 };
    // Role entries belong to tracks playing the original; the copy plays on none yet and must
    // start with none.
    original.trackRoles.entries[modelOf (*take.track)] = { Role::Guide, "" };

    doc.beginEdit();
    auto& copyOf = doc.cloneModification (*take.modification, "copy");
    doc.endEdit();

    const auto& copy = *modelOf (copyOf);
    EXPECT_EQ (copy.timingAmount.load(), 0.25);
    EXPECT_EQ (copy.pitchAmount.load(), 0.75);
    ASSERT_EQ (copy.phraseEdits.count (1.5), 1u);
    EXPECT_EQ (copy.phraseEdits.at (1.5).tail, 0.3);
    EXPECT_EQ (copy.cuts, original.cuts);
    EXPECT_TRUE (copy.trackRoles.entries.empty());

    // A new modification starts from the initial amounts.
    EXPECT_EQ (modelOf (*take.modification)->getAudioSource(), copy.getAudioSource());
    // A second modification of the same source starts from the initial amounts, so the copied
    // values come from the original modification, not from its source.
    doc.beginEdit();
    const auto& fresh = *modelOf (doc.addModification (*take.source, "fresh"));
    doc.endEdit();
    EXPECT_EQ (fresh.timingAmount.load(), 1.0);
    EXPECT_EQ (fresh.pitchAmount.load(), 0.0);
}

TEST_F (ControllerDocument, DestroyingATrackClearsItsStateEverywhere)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto dub = addSilentTake ("Dub", 1);
    // The dub's modification also plays on the lead track, so both role tables hold an entry for
    // that track.
    doc.addRegion (*dub.modification, lead.track, placementAt (2.0, 0.5));
    doc.endEdit();

    auto* track = modelOf (*lead.track);
    modelOf (*lead.modification)->trackRoles.entries[track] = { Role::Guide, "" };
    modelOf (*dub.modification)->trackRoles.entries[track] = { Role::Guide, "" };
    modelOf (*dub.modification)->trackRoles.saved = { { "Lead", 0, Role::Guide, "" } };

    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        controller.bypassedTracks.insert (track);
        controller.mutedTracks.insert (track);
        controller.soloedTracks.insert (track);
        // The dub track is soloed too, so exactly one solo must remain once the lead track goes.
        controller.soloedTracks.insert (modelOf (*dub.track));
    }

    doc.beginEdit();
    // Both regions on the lead track go before the track; the region added last is the dub's one
    // on the lead track.
    for (auto* region : { lead.region, &*doc.regions().back() })
        doc.remove (*region);
    doc.remove (*lead.track);
    doc.endEdit();

    EXPECT_TRUE (controller.bypassedTracks.empty());
    EXPECT_TRUE (controller.mutedTracks.empty());
    EXPECT_EQ (controller.soloedTracks.size(), 1u);
    EXPECT_TRUE (modelOf (*lead.modification)->trackRoles.entries.empty());
    EXPECT_TRUE (modelOf (*dub.modification)->trackRoles.entries.empty());
    // Saved items are matched by name and order index, not by a track pointer, so removing a track
    // leaves them.
    EXPECT_EQ (modelOf (*dub.modification)->trackRoles.saved.size(), 1u) << "saved items are left alone";
}

TEST_F (ControllerDocument, DestroyingARegionClearsEveryTraceOfIt)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto& other = doc.addRegion (*lead.modification, lead.track, placementAt (3.0, 0.5));
    doc.endEdit();

    const std::vector<const ara::ARAPlaybackRegion*> regions { modelOf (*lead.region), modelOf (other) };

    // Results belong to the regions of a double track.
    modelOf (*lead.modification)->trackRoles.entries[modelOf (*lead.track)].role = corvane::Role::Double;

    {
        // The state is written under the same lock the fixture's readers take.
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);

        for (auto* region : regions)
        {
            controller.results[region] = std::make_shared<corvane::RegionResult>();
            controller.pending.insert (region);
            controller.statusMessages[region] = "message";
            controller.overviews[region] = std::make_shared<corvane::Overview>();
            controller.pendingOverviews.insert (region);
        }
    }

    // Adding the regions alone put them in liveRegions; the test inserted neither.
    EXPECT_EQ (controller.liveRegions, (std::set<const ara::ARAPlaybackRegion*> (regions.begin(), regions.end())));

    doc.beginEdit();
    doc.remove (*lead.region);
    doc.endEdit();

    // Only the removed region's traces go; the other region of the same modification keeps every
    // one of its entries.
    EXPECT_EQ (controller.results.size(), 1u);
    EXPECT_EQ (controller.pending, std::set<const ara::ARAPlaybackRegion*> { regions[1] });
    EXPECT_EQ (controller.statusMessages.size(), 1u);
    EXPECT_EQ (controller.overviews.size(), 1u);
    EXPECT_EQ (controller.pendingOverviews, std::set<const ara::ARAPlaybackRegion*> { regions[1] });
    EXPECT_EQ (controller.liveRegions, std::set<const ara::ARAPlaybackRegion*> { regions[1] });
}

TEST_F (ControllerDocument, EditCycleHoldsTheEditLockForWriting)
{
    doc.beginEdit();
    bool readableDuringEdit = true;
    // The read is tried from another thread, as an audio thread would, while this thread holds the
    // edit open.
    std::thread audio ([&] { readableDuringEdit = controller.editLock.tryEnterRead(); });
    audio.join();
    doc.endEdit();

    bool readableAfterEdit = false;
    std::thread after ([&]
    {
        readableAfterEdit = controller.editLock.tryEnterRead();
        // A successful read is released at once so the lock is not left held after the test.
        if (readableAfterEdit)
            controller.editLock.exitRead();
    });
    after.join();

    EXPECT_FALSE (readableDuringEdit);
    EXPECT_TRUE (readableAfterEdit);
    EXPECT_TRUE (controller.needsRefresh) << "every finished edit asks for a refresh";
}

TEST_F (ControllerDocument, TimerRunsFromTheFirstModificationOn)
{
    doc.beginEdit();
    doc.addTrack ("Empty", 0);
    doc.endEdit();

    // A finished edit asks for a refresh even when it only adds an empty track.
    ASSERT_TRUE (controller.needsRefresh);
    // With no timer running, nothing serves the request however long the loop runs.
    doc.plugIn().pump (400);
    EXPECT_FALSE (controller.timerStarted);
    EXPECT_TRUE (controller.needsRefresh) << "no timer without a modification";

    doc.beginEdit();
    addSilentTake ("Lead", 1);
    doc.endEdit();

    // The first modification starts the timer during that same edit cycle.
    EXPECT_TRUE (controller.timerStarted);
    EXPECT_TRUE (doc.plugIn().pumpUntil ([this] { return ! controller.needsRefresh; }, 1000));

    // The timer keeps running: a later request is served within one period.
    controller.needsRefresh = true;
    // Setting the flag again shows the timer repeats rather than firing once.
    EXPECT_TRUE (doc.plugIn().pumpUntil ([this] { return ! controller.needsRefresh; }, 1000));
}

} // namespace
