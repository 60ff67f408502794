// The document controller as a host drives it: edit cycles and their rules, document order,
// content changes held for the host, the message loop, the playback controller and archives.
#include "ara_fixture.h"

#include <sstream>
#include <thread>

namespace
{
using namespace aratest;

// Each outside-edit diagnosis is the called function's name, a colon, then this text; it is kept
// here so the expected lists can build it.
const std::string outsideEdit = "model change outside beginEditing/endEditing";

TEST_F (ProbeDocument, ModelChangesOutsideAnEditAreCaughtAndIgnored)
{
    // The host still forwards these calls to the controller while no edit is open. Each is
    // reported and refused, so the new track never gets a plug-in reference.
    auto& stray = doc.addTrack ("Stray", 5);
    doc.updateTrack (*track, "Renamed", 3);
    doc.updateRegion (*region, { 1.0, 1.0, 0.0, 1.0 }, track);

    EXPECT_EQ (stray.ref, nullptr);
    EXPECT_EQ (doc.violations(), (std::vector<std::string> { "createRegionSequence: " + outsideEdit,
                                                             "updateRegionSequenceProperties: " + outsideEdit,
                                                             "updatePlaybackRegionProperties: " + outsideEdit }));

    // The listing shows each track as name:orderIndex:regions. Lead still reads 0 and holds its
    // one region, so neither the rename nor the move took effect.
    command (doc, "tracks");
    EXPECT_TRUE (contains (journal (doc), "tracks Lead:0:1"));
    // The violations above were expected. Clearing them keeps the fixture's TearDown, which
    // requires an empty list, from failing.
    doc.clearRecords();
}

TEST_F (ProbeDocument, EditCycleIsCheckedForNestingAndThread)
{
    doc.beginEdit();
    // The nested begin is refused, so the first endEdit already closes the cycle and the second
    // one has no begin to match.
    doc.beginEdit();
    doc.endEdit();
    doc.endEdit();
    EXPECT_EQ (doc.violations(), (std::vector<std::string> { "beginEditing: beginEditing while already editing",
                                                             "endEditing: endEditing without beginEditing" }));
    doc.clearRecords();

    // This bypasses the document's helpers and calls the raw interface from a thread that is not
    // the message thread. The thread is joined before the records are read.
    std::thread other ([this] { doc.controller().documentControllerInterface->beginEditing (doc.controller().documentControllerRef); });
    other.join();
    EXPECT_EQ (doc.violations(), std::vector<std::string> { "beginEditing: called off the message thread" });
    doc.clearRecords();
}

TEST_F (ProbeDocument, DestructionBeforeChildrenIsCaughtAndIgnored)
{
    tarahost::Instance instance (probePlugIn());
    ASSERT_TRUE (instance.bind (doc));
    // Handing the region to the instance's renderer keeps it in use, which is the condition the
    // raw destroyPlaybackRegion call below must trip.
    instance.addToRenderer (*region);

    const auto& dc = *doc.controller().documentControllerInterface;
    const auto ref = doc.controller().documentControllerRef;

    doc.beginEdit();
    // Each of these three goes while a child still refers to it: the source has its modification,
    // the modification has the region, and the track has the region.
    doc.remove (*source);
    doc.remove (*modification);
    doc.remove (*track);
    dc.destroyPlaybackRegion (ref, region->ref); // still played by the instance's renderer
    doc.endEdit();

    const std::string early = "object destroyed before its children";
    EXPECT_EQ (doc.violations(), (std::vector<std::string> {
                                     "destroyAudioSource: " + early, "destroyAudioModification: " + early,
                                     "destroyRegionSequence: " + early,
                                     "destroyPlaybackRegion: playback region destroyed while a playback renderer still plays it" }));
    // The refused destructions leave the host's lists as they were.
    EXPECT_EQ (doc.sources().size(), 1u);
    EXPECT_EQ (doc.tracks().size(), 1u);
    doc.clearRecords();

    // Children first is accepted, with the hooks in that order.
    doc.beginEdit();
    // Children before parents: the region, then the modification, then the source it belongs to,
    // then the track.
    doc.remove (*region);
    doc.remove (*modification);
    doc.remove (*source);
    doc.remove (*track);
    doc.endEdit();

    EXPECT_TRUE (doc.violations().empty());
    const auto lines = journal (doc);
    EXPECT_TRUE (contains (lines, "destroy-region"));
    EXPECT_TRUE (contains (lines, "destroy-track Lead"));

    // A handle that is gone stays gone.
    doc.beginEdit();
    // The track was destroyed in the previous cycle, so its handle is no longer known to the
    // controller and the call is reported without being acted on.
    dc.destroyRegionSequence (ref, reinterpret_cast<TaraRegionSequenceRef> (track));
    doc.endEdit();
    EXPECT_EQ (doc.violations(), std::vector<std::string> { "destroyRegionSequence: unknown or already destroyed object" });
    doc.clearRecords();
}

TEST_F (ProbeDocument, TracksAreInDocumentOrderAfterEachEdit)
{
    doc.beginEdit();
    auto& c = doc.addTrack ("C", 2);
    // A track with no name is listed as "(none)".
    auto& unnamed = doc.addTrack (std::nullopt, 1);
    // Moving the fixture's region to C leaves Lead with 0 regions and gives C one.
    doc.updateRegion (*region, region->placement, &c);
    doc.addRegion (*modification, &unnamed, { 1.0, 0.5, 0.0, 0.5 });
    // This region has no track, so it is counted on none of the listed tracks.
    doc.addRegion (*modification, nullptr, { 2.0, 0.5, 0.0, 0.5 });
    doc.endEdit();

    command (doc, "tracks");

    doc.beginEdit();
    // Lowering C's order index to -1 must move it ahead of Lead (0) and the unnamed track (1) in
    // the next listing.
    doc.updateTrack (c, "C", -1);
    doc.endEdit();

    command (doc, "tracks");

    const auto lines = startingWith (journal (doc), "tracks");
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0], "tracks Lead:0:0 (none):1:1 C:2:1");
    EXPECT_EQ (lines[1], "tracks C:-1:1 Lead:0:0 (none):1:1");
}

// The musical contexts' names and order indices, in document order, from the probe's listing.
std::string contextOrder (tarahost::Document& doc)
{
    // The probe appends a new "contexts" line to its journal each time it is asked, and the code
    // reads only the newest one.
    command (doc, "contexts");
    const auto lines = startingWith (journal (doc), "contexts");
    // If the probe has written no listing yet, this uses an empty string, and the function returns
    // an empty order.
    std::istringstream tokens (lines.empty() ? std::string() : lines.back());
    std::string token, order;

    // The first read consumes the leading "contexts" word. Each later token is one musical
    // context.
    for (tokens >> token; tokens >> token;)
    {
        if (! order.empty())
            order += ' ';

        // This keeps the text up to the second colon, so a token like "Intro:0:x" becomes
        // "Intro:0". A token with no second colon, such as "Song:0", is kept whole.
        order.append (token, 0, token.find (':', token.find (':') + 1));
    }

    return order;
}

// Lanes follow the order the ARA library gives: musical contexts by their order index, tracks by
// theirs and, where two are equal, by their musical context's (one without a context first);
// equal keys keep the order of creation.
TEST (AraDocument, DocumentOrderFollowsOrderIndicesThenMusicalContexts)
{
    struct TrackSpec
    {
        const char* name;
        int orderIndex;
        // An index of -1 adds the track with a null musical context.
        int context; // index into the case's contexts, -1 for none
    };

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, int>> contexts; // in order of creation
        std::vector<TrackSpec> tracks;                       // in order of creation
        // The exact "tracks" listing line expected after the edit, in the same
        // name:orderIndex:regions form.
        const char* tracksInOrder;
        const char* contextsInOrder;
    };

    // Trace of the second case: X sits in Verse (1) and Y in Intro (0). Both tracks have order
    // index 0, so the tie falls to the context's index and Y is listed first.
    const Case cases[] {
        { "tracks by order index", { { "Song", 0 } }, { { "B", 2, 0 }, { "A", 1, 0 } }, "tracks A:1:0 B:2:0", "Song:0" },
        { "equal order index: by the context's", { { "Verse", 1 }, { "Intro", 0 } }, { { "X", 0, 0 }, { "Y", 0, 1 } },
          "tracks Y:0:0 X:0:0", "Intro:0 Verse:1" },
        { "the track's own order index first", { { "Late", 5 }, { "Early", -2 } }, { { "S", 1, 1 }, { "T", 0, 0 } },
          "tracks T:0:0 S:1:0", "Early:-2 Late:5" },
        { "contexts by order index, not by creation", { { "C", 3 }, { "A", -1 }, { "B", 1 } }, {}, "tracks", "A:-1 B:1 C:3" },
        { "no context comes first among equals", { { "Song", 0 } }, { { "U", 0, 0 }, { "V", 0, -1 } },
          "tracks V:0:0 U:0:0", "Song:0" },
        { "all equal: order of creation", { { "Song", 0 } }, { { "P", 3, 0 }, { "Q", 3, 0 } }, "tracks P:3:0 Q:3:0", "Song:0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case builds a fresh document, so the lanes of one case never mix into the next.
        tarahost::Document doc (probePlugIn());
        std::vector<tarahost::MusicalContext*> contexts;
        doc.beginEdit();

        for (const auto& [name, orderIndex] : c.contexts)
            contexts.push_back (&doc.addMusicalContext (std::string (name), orderIndex));

        for (const auto& track : c.tracks)
            doc.addTrack (std::string (track.name), track.orderIndex, track.context < 0 ? nullptr : contexts[(size_t) track.context]);

        doc.endEdit();

        command (doc, "tracks");
        // The journal keeps every listing ever written, so only the newest "tracks" line is
        // compared.
        EXPECT_EQ (startingWith (journal (doc), "tracks").back(), c.tracksInOrder);
        EXPECT_EQ (contextOrder (doc), c.contextsInOrder);
        EXPECT_TRUE (doc.violations().empty());
    }
}

TEST_F (ProbeDocument, ClonedModificationKnowsItsOriginal)
{
    doc.beginEdit();
    doc.cloneModification (*modification, "mod-2");
    doc.endEdit();

    // The probe's journal records the clone under the ID of the modification it was cloned from.
    EXPECT_TRUE (contains (journal (doc), "clone-modification mod-1"));
}

//==============================================================================
class HeldNotifications : public ProbeDocument
{
protected:
    // With polling off, pumping the message loop never calls notifyModelUpdates, so content
    // changes reach the host only when the test asks for them.
    HeldNotifications() : ProbeDocument (tarahost::DocumentOptions { .pollModelUpdates = false }) {}
};

TEST_F (HeldNotifications, ContentChangesWaitUntilTheHostAsks)
{
    command (doc, "notify\nnotify");
    // Pumping runs the message loop but delivers nothing while polling is off.
    probePlugIn().pump (5);
    EXPECT_TRUE (doc.contentChanges().empty());

    doc.notifyModelUpdates();
    const auto changes = doc.contentChanges();
    ASSERT_EQ (changes.size(), 1u); // two notifications of one region arrive as one
    EXPECT_EQ (changes[0].region, region);
    EXPECT_EQ (changes[0].flags, 30u);

    // Asking again brings no new change, and the one already received stays in the host's list.
    doc.notifyModelUpdates();
    EXPECT_EQ (doc.contentChanges().size(), 1u);
}

TEST_F (HeldNotifications, ChangesOfARemovedRegionAreDropped)
{
    command (doc, "notify");

    doc.beginEdit();
    // The region goes before the host asks for updates, so its pending change has no region left
    // to report.
    doc.remove (*region);
    doc.endEdit();

    doc.notifyModelUpdates();
    EXPECT_TRUE (doc.contentChanges().empty());
}

TEST_F (HeldNotifications, AsynchronousCallsAndTimersRunWhenTheHostPumps)
{
    command (doc, "notify-async");
    // The asynchronous call is queued on the message loop and has not run yet when the restore
    // returns.
    EXPECT_FALSE (contains (journal (doc), "async"));

    probePlugIn().pump (0);
    EXPECT_TRUE (contains (journal (doc), "async"));

    command (doc, "timer 20");
    // This pumps until the probe's timer has written "timer" to its journal, giving up after the
    // limit passed in.
    EXPECT_TRUE (probePlugIn().pumpUntil ([this] { return contains (journal (doc), "timer"); }, 2000));

    doc.notifyModelUpdates();
    EXPECT_EQ (doc.contentChanges().size(), 1u);
}

TEST (AraDocument, HostWithoutModelUpdatesHearsNothing)
{
    // The document offers the controller no way to report model updates, so the "notify" command
    // has nowhere to go and must not count as a violation.
    tarahost::Document doc (probePlugIn(), { .offerModelUpdates = false });
    doc.beginEdit();
    auto& source = doc.addSource ("s", rampAudio (1, 10, 48000.0));
    doc.addRegion (doc.addModification (source, "m"), nullptr, { 0.0, 0.1, 0.0, 0.1 });
    doc.endEdit();

    command (doc, "notify");
    doc.notifyModelUpdates();
    EXPECT_TRUE (doc.contentChanges().empty());
    EXPECT_TRUE (doc.violations().empty());
}

TEST_F (ProbeDocument, PollingHostHearsChangesWhenItPumps)
{
    command (doc, "notify");
    EXPECT_TRUE (doc.contentChanges().empty());

    // With the default options the host polls when it pumps, so a single pump delivers the change,
    // keyed by the region's ID.
    probePlugIn().pump (0);
    ASSERT_EQ (doc.contentChanges().size(), 1u);
    EXPECT_EQ (doc.contentChanges()[0].regionId, region->id);
}

//==============================================================================
TEST_F (ProbeDocument, PlaybackControllerRequestsReachTheHost)
{
    // Commands travel as an archive to restore. Each request reaches the host in the order given,
    // with the seek position intact.
    command (doc, "seek 1.5\nplay");

    const auto requests = doc.playbackRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].kind, tarahost::PlaybackRequest::Kind::setPosition);
    EXPECT_EQ (requests[0].seconds, 1.5);
    EXPECT_EQ (requests[1].kind, tarahost::PlaybackRequest::Kind::startPlayback);
}

TEST (AraDocument, HostWithoutPlaybackControllerGivesNone)
{
    tarahost::Document doc (probePlugIn(), { .offerPlaybackController = false });
    command (doc, "seek 1.5\nplay");

    EXPECT_TRUE (doc.playbackRequests().empty());
    // Without a controller, the probe writes one "no-playback-controller" line for each of its two
    // requests.
    EXPECT_EQ (startingWith (journal (doc), "no-playback-controller").size(), 2u);
}

//==============================================================================
TEST_F (ProbeDocument, StoreFollowsTheHostsListOfModifications)
{
    doc.beginEdit();
    auto& second = doc.addModification (*source, "mod-2");
    doc.endEdit();

    // The list puts mod-2 before mod-1, and the archive follows that order. The first 22 bytes
    // span the whole "store mod-2" line and the start of the next one.
    std::vector<tarahost::Modification*> only { &second, modification };
    auto archive = doc.store (&only);
    ASSERT_TRUE (archive.has_value());
    EXPECT_EQ (std::string (archive->begin(), archive->begin() + 22), "store mod-2\nstore mod-");

    EXPECT_EQ (startingWith (journal (doc), "store").size(), 2u); // everything, without a filter
}

TEST_F (ProbeDocument, RestoreFilterMapsArchivedToCurrentModifications)
{
    const std::vector<std::pair<std::string, std::string>> idMap { { "old-1", "mod-1" } };
    // With the map, the archived old-1 restores into mod-1. The archived ID mod-1 is not in the
    // map, so it finds no current modification.
    command (doc, "map old-1\nmap mod-1", &idMap);
    // With no map, an archived ID finds the current modification that has the same ID, and old-1
    // has none.
    command (doc, "map mod-1\nmap old-1");

    const auto maps = startingWith (journal (doc), "map");
    EXPECT_EQ (maps, (std::vector<std::string> { "map old-1 -> mod-1", "map mod-1 -> none",
                                                 "map mod-1 -> mod-1", "map old-1 -> none" }));
}

TEST_F (ProbeDocument, ArchiveFailuresReachThePlugIn)
{
    // The archive writer fails from byte 3 on, so the store as a whole reports failure.
    EXPECT_FALSE (doc.store (nullptr, { .failFromByte = 3 }).has_value());

    const std::string text = "notify\nseek 2\n";
    // The reader fails from byte 4 on. The probe reads zero bytes, flags the failure and runs none
    // of the commands, so the seek never happens.
    EXPECT_FALSE (doc.restore (std::vector<uint8_t> (text.begin(), text.end()), nullptr, { .failFromByte = 4 }));
    EXPECT_TRUE (doc.playbackRequests().empty());

    const auto restores = startingWith (journal (doc), "restore");
    ASSERT_EQ (restores.size(), 1u);
    EXPECT_EQ (restores[0], "restore bytes=0 failed=1");
}

TEST_F (ProbeDocument, RestoreBelongsInsideAnEdit)
{
    const std::string text = "play\n";
    std::vector<uint8_t> bytes (text.begin(), text.end());

    doc.beginEdit();
    // Inside an explicit edit, the document's restore is accepted and its "play" command reaches
    // the host.
    EXPECT_TRUE (doc.restore (bytes));
    doc.endEdit();
    EXPECT_EQ (doc.playbackRequests().size(), 1u);

    // The host API opens its own edit; the raw call outside one is refused.
    const auto& dc = *doc.controller().documentControllerInterface;
    // Null reader and filter, no open edit: the call returns 0 and is reported, and the raw
    // interface opens no edit of its own.
    EXPECT_EQ (dc.restoreObjectsFromArchive (doc.controller().documentControllerRef, nullptr, nullptr), 0);
    EXPECT_EQ (doc.violations(), std::vector<std::string> { "restoreObjectsFromArchive: " + outsideEdit });
    doc.clearRecords();
}

} // namespace
