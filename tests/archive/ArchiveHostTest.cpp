// Storing and restoring through the simulated host with the plug-in's Audio Unit binary: the
// host's ID mapping and store lists, roles going back to the live tracks at the end of the host's
// edit, older archives, limits, and failing, damaged and truncated archives. The plug-in's state
// is read back by storing it again.
#include "ArchiveBytes.h"
#include "TaraHost.h"
#include "loaded_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace
{
using namespace archivetest;
using corvane::archive::Contents;
using corvane::archive::ReadStatus;
using corvane::archive::Record;
using corvane::archive::StoredItem;

tarahost::PlugIn& tandrix()
{
    return testsupport::loadedPlugIn (TANDRIX_AU_PLUGIN);
}

std::string guideKey (const std::string& persistentID, const std::string& name, int orderIndex)
{
    return persistentID + "\x1f" + name + "\x1f" + std::to_string (orderIndex);
}

Bytes archiveOf (const std::vector<Record>& records)
{
    MemorySink sink;
    EXPECT_TRUE (corvane::archive::writeArchive (sink, records));
    return sink.bytes;
}

Record recordFor (std::string persistentID, double timing, std::vector<StoredItem> items = {})
{
    Record r;
    r.persistentID = std::move (persistentID);
    r.timingAmount = timing;
    r.items = std::move (items);
    return r;
}

using IdMap = std::vector<std::pair<std::string, std::string>>;

// A document of two tracks, Lead and ダブル, with one source whose modifications mod-A (on Lead),
// mod-B (on ダブル) and mod-C (on no track) the host has made.
class HostArchive : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();
        lead = &doc.addTrack ("Lead", 0);
        dub = &doc.addTrack ("ダブル", 1);
        source = &doc.addSource ("src-1", tarahost::Audio::silence (1, 4800, 48000.0));
        modA = &doc.addModification (*source, "mod-A");
        modB = &doc.addModification (*source, "mod-B");
        modC = &doc.addModification (*source, "mod-C");
        doc.addRegion (*modA, lead, { 0.0, 0.1, 0.0, 0.1 });
        doc.addRegion (*modB, dub, { 0.0, 0.1, 0.0, 0.1 });
        doc.endEdit();
    }

    void TearDown() override
    {
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    // Everything the plug-in stores now, read back.
    Contents stored (const std::vector<tarahost::Modification*>* only = nullptr)
    {
        const auto bytes = doc.store (only);
        EXPECT_TRUE (bytes.has_value());
        MemorySource source (bytes.value_or (Bytes {}));
        auto contents = corvane::archive::readArchive (source);
        EXPECT_EQ (contents.status, ReadStatus::ok);
        EXPECT_EQ (contents.version, 7);
        return contents;
    }

    Record storedRecord (const std::string& persistentID)
    {
        for (auto& r : stored().records)
            if (r.persistentID == persistentID)
                return r;

        ADD_FAILURE() << "no record for " << persistentID;
        return {};
    }

    std::vector<double> storedTimings()
    {
        std::vector<double> timings;

        for (auto& r : stored().records)
            timings.push_back (r.timingAmount);

        return timings;
    }

    tarahost::Document doc { tandrix() };
    tarahost::Track* lead = nullptr;
    tarahost::Track* dub = nullptr;
    tarahost::Source* source = nullptr;
    tarahost::Modification* modA = nullptr;
    tarahost::Modification* modB = nullptr;
    tarahost::Modification* modC = nullptr;
};

//==============================================================================
TEST_F (HostArchive, FreshDocumentStoresEveryModificationWithItsInitialState)
{
    const auto contents = stored();
    ASSERT_EQ (contents.records.size(), 3u);

    for (const auto* id : { "mod-A", "mod-B", "mod-C" })
    {
        Record initial;
        initial.persistentID = id;
        const auto& r = contents.records[(size_t) (id[4] - 'A')];
        expectSame (r, initial);
    }
}

TEST_F (HostArchive, RestoresThroughTheHostsIdMapAndStoresEveryFieldBack)
{
    auto b = recordFor ("old-B", 0.3, { { "ダブル", 1, 2, guideKey ("mod-A", "Lead", 0) } });
    b.phraseEdits[1.0] = { 0.1, -0.2, 0.3 };
    b.phraseEdits[2.5] = { -1.5, 0.0, 2.0 };
    b.cuts = { 0.5, 1.5 };
    b.pitchAmount = 0.6;
    const auto a = recordFor ("old-A", 0.9, { { "Lead", 0, 1, "" } });
    const auto stranger = recordFor ("old-X", 0.0, { { "Lead", 0, 2, "x" } });

    const IdMap idMap { { "old-A", "mod-A" }, { "old-B", "mod-B" } };
    ASSERT_TRUE (doc.restore (archiveOf ({ b, stranger, a }), &idMap));

    const auto contents = stored();
    ASSERT_EQ (contents.records.size(), 3u);

    auto expectedA = a;
    expectedA.persistentID = "mod-A";
    expectSame (contents.records[0], expectedA);

    auto expectedB = b;
    expectedB.persistentID = "mod-B";
    expectSame (contents.records[1], expectedB);

    Record untouched;
    untouched.persistentID = "mod-C";
    expectSame (contents.records[2], untouched);
}

TEST_F (HostArchive, WithoutAnIdMapArchivedIdsAreTheCurrentOnes)
{
    ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-B", 0.25), recordFor ("mod-Z", 0.5) })));
    EXPECT_EQ (storedTimings(), (std::vector<double> { 1.0, 0.25, 1.0 }));
}

TEST_F (HostArchive, StoreListGivesTheRecordsAndTheirOrder)
{
    const std::vector<tarahost::Modification*> reversed { modC, modA };
    const auto contents = stored (&reversed);
    ASSERT_EQ (contents.records.size(), 2u);
    EXPECT_EQ (contents.records[0].persistentID, "mod-C");
    EXPECT_EQ (contents.records[1].persistentID, "mod-A");

    const std::vector<tarahost::Modification*> none;
    EXPECT_EQ (doc.store (&none), ByteBuilder().int64 (-7).int64 (0).bytes);
}

TEST_F (HostArchive, RestoreReplacesAModificationsStateWholesale)
{
    auto first = recordFor ("mod-A", 0.4, { { "Lead", 0, 1, "" } });
    first.phraseEdits[1.0] = { 0.5, 0.0, 0.0 };
    first.cuts = { 2.0 };
    first.pitchAmount = 0.8;
    ASSERT_TRUE (doc.restore (archiveOf ({ first })));

    ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-A", 0.7) })));
    expectSame (storedRecord ("mod-A"), recordFor ("mod-A", 0.7));
}

//==============================================================================
// Stored amounts out of range, and values no rendering may see.
struct AmountCase
{
    double storedTiming, storedPitch;
    double timing, pitch;
};

TEST_F (HostArchive, AmountsAreLimitedWhenRestored)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    for (const auto& c : { AmountCase { 1.7, 0.5, 1.0, 0.5 },
                           AmountCase { -0.2, -3.0, 0.0, 0.0 },
                           AmountCase { 0.5, inf, 0.5, 0.0 },
                           AmountCase { inf, -inf, 1.0, 0.0 },
                           AmountCase { nan, nan, 1.0, 0.0 },
                           AmountCase { -inf, 4.0, 0.0, 1.0 } })
    {
        SCOPED_TRACE (testing::Message() << "stored " << c.storedTiming << ", " << c.storedPitch);
        auto r = recordFor ("mod-A", c.storedTiming);
        r.pitchAmount = c.storedPitch;
        ASSERT_TRUE (doc.restore (archiveOf ({ r })));

        const auto back = storedRecord ("mod-A");
        EXPECT_EQ (back.timingAmount, c.timing);
        EXPECT_EQ (back.pitchAmount, c.pitch);
    }
}

TEST_F (HostArchive, EditValuesAreLimitedWhenRestored)
{
    ASSERT_TRUE (doc.restore (ByteBuilder().int64 (-7).int64 (1).text ("mod-A").real (1.0)
                                  .int64 (2).real (0.5).real (5.0).real (-2.5).real (0.25)
                                            .real (0.5).real (-5.0).real (3.0).real (-1.0) // same key: this one wins
                                  .int64 (0).real (0.0).int64 (0).int64 (0).bytes));

    const auto back = storedRecord ("mod-A");
    ASSERT_EQ (back.phraseEdits.size(), 1u);
    EXPECT_EQ (back.phraseEdits.at (0.5).offset, -2.0);
    EXPECT_EQ (back.phraseEdits.at (0.5).head, 2.0);
    EXPECT_EQ (back.phraseEdits.at (0.5).tail, -1.0);
}

//==============================================================================
// Saved items find their tracks at the end of the host's edit, and what finds none is stored again.
struct MatchCase
{
    const char* what;
    std::vector<std::pair<std::string, int>> tracks; // each with a region of mod-M
    std::vector<StoredItem> items;
    std::vector<StoredItem> storedBack;              // live tracks' roles first, then unmatched items
    bool regionsMadeLastTrackFirst = false;
};

std::vector<MatchCase> matchCases()
{
    return {
        { "name and order index", { { "A", 3 }, { "B", 4 } },
          { { "B", 4, 2, "kb" }, { "A", 3, 1, "" } },
          { { "A", 3, 1, "" }, { "B", 4, 2, "kb" } } },
        { "name alone when unambiguous on both sides", { { "A", 5 } },
          { { "A", 3, 1, "" } },
          { { "A", 5, 1, "" } } },
        { "two items of the name, neither index matching", { { "A", 5 } },
          { { "A", 3, 1, "" }, { "A", 4, 2, "k" } },
          { { "A", 3, 1, "" }, { "A", 4, 2, "k" } } },
        { "two tracks of the name, neither index matching", { { "A", 5 }, { "A", 6 } },
          { { "A", 3, 1, "" } },
          { { "A", 3, 1, "" } } },
        { "items of missing tracks survive the save", { { "B", 1 } },
          { { "Gone", 9, 1, "kg" }, { "B", 1, 2, "kb" } },
          { { "B", 1, 2, "kb" }, { "Gone", 9, 1, "kg" } } },
        { "an unknown role is none; a track with neither role nor key is not stored", { { "A", 0 }, { "B", 1 } },
          { { "A", 0, 7, "ka" }, { "B", 1, 0, "" } },
          { { "A", 0, 0, "ka" } } },
        { "a track without a name", { { "", 2 } },
          { { "", 2, 2, "k" } },
          { { "", 2, 2, "k" } } },
        // Nothing in the archive tells these two apart but the order it lists them in.
        { "two tracks alike in name and order index, met in the order a store lists them", { { "", 4 }, { "", 4 } },
          { { "", 4, 2, "k2" }, { "", 4, 1, "k1" } },
          { { "", 4, 2, "k2" }, { "", 4, 1, "k1" } },
          true },
    };
}

TEST (HostArchiveMatching, SavedItemsGoToTheirLiveTracks)
{
    for (const auto& c : matchCases())
    {
        SCOPED_TRACE (c.what);
        tarahost::Document doc (tandrix());
        doc.beginEdit();
        auto& source = doc.addSource ("src", tarahost::Audio::silence (1, 4800, 48000.0));
        auto& modification = doc.addModification (source, "mod-M");

        std::vector<tarahost::Track*> tracks;

        for (const auto& [name, index] : c.tracks)
            tracks.push_back (&doc.addTrack (name.empty() ? std::nullopt : std::optional<std::string> (name), index));

        if (c.regionsMadeLastTrackFirst)
            std::reverse (tracks.begin(), tracks.end());

        for (auto* track : tracks)
            doc.addRegion (modification, track, { 0.0, 0.1, 0.0, 0.1 });

        doc.endEdit();

        ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-M", 1.0, c.items) })));
        const auto bytes = doc.store();
        ASSERT_TRUE (bytes.has_value());
        MemorySource back (*bytes);
        const auto contents = corvane::archive::readArchive (back);
        ASSERT_EQ (contents.records.size(), 1u);
        expectItems (contents.records[0].items, c.storedBack);
        EXPECT_TRUE (doc.violations().empty());
    }
}

TEST_F (HostArchive, ItemsOfAModificationWithoutTracksWaitForThem)
{
    const auto r = recordFor ("mod-C", 1.0, { { "Lead", 0, 1, "" } });
    ASSERT_TRUE (doc.restore (archiveOf ({ r })));
    expectItems (storedRecord ("mod-C").items, r.items);

    // Once it plays on Lead, Lead takes the role; the item is stored from the track from then on.
    doc.beginEdit();
    doc.addRegion (*modC, lead, { 1.0, 0.1, 0.0, 0.1 });
    doc.endEdit();
    expectItems (storedRecord ("mod-C").items, { { "Lead", 0, 1, "" } });

    // A rename is stored with the new name: the item now comes from the live track.
    doc.beginEdit();
    doc.updateTrack (*lead, "Lead vocal", 0);
    doc.endEdit();
    expectItems (storedRecord ("mod-C").items, { { "Lead vocal", 0, 1, "" } });
}

//==============================================================================
// A store after a restore writes the archive restored, and the restore gives every track the role
// it held: also where only the order of the items tells two tracks apart, and where a track came
// to match a waiting item after the edit that matched the others.
std::optional<std::string> trackName (const std::string& name)
{
    return name.empty() ? std::nullopt : std::optional<std::string> (name);
}

std::vector<StoredItem> itemsOf (const Bytes& archive, const std::string& persistentID)
{
    MemorySource source (archive);

    for (auto& r : corvane::archive::readArchive (source).records)
        if (r.persistentID == persistentID)
            return r.items;

    ADD_FAILURE() << "no record for " << persistentID;
    return {};
}

// Renamed apart, each track is stored with the role it holds and meets no waiting item; an edit
// before that lets every waiting role reach the track that can take it.
void renameApart (tarahost::Document& doc, const std::vector<tarahost::Track*>& tracks)
{
    doc.beginEdit();
    doc.endEdit();

    doc.beginEdit();

    for (size_t i = 0; i < tracks.size(); ++i)
        doc.updateTrack (*tracks[i], "apart " + std::to_string (i), 100 + (int) i);

    doc.endEdit();
}

// Byte for byte; where they differ, the records say how.
void expectSameArchive (const std::optional<Bytes>& actual, const std::optional<Bytes>& expected)
{
    ASSERT_TRUE (actual.has_value() && expected.has_value());

    if (*actual == *expected)
        return;

    ADD_FAILURE() << "the archives differ";
    MemorySource actualSource (*actual), expectedSource (*expected);
    const auto actualRecords = corvane::archive::readArchive (actualSource).records;
    const auto expectedRecords = corvane::archive::readArchive (expectedSource).records;
    ASSERT_EQ (actualRecords.size(), expectedRecords.size());

    for (size_t i = 0; i < actualRecords.size(); ++i)
        expectSame (actualRecords[i], expectedRecords[i]);
}

// A document of one plug-in, with the tracks a test names by position.
struct TrackedDocument
{
    tarahost::Document doc { tandrix() };
    std::vector<tarahost::Track*> tracks;
};

// A: the archive stored. Its round trip must store A again and leave the document holding the
// roles of one that never went through it.
void expectRoundTrip (TrackedDocument& restored, TrackedDocument& untouched, const std::string& persistentID,
                      const std::vector<StoredItem>& expected)
{
    const auto archive = restored.doc.store();
    ASSERT_TRUE (archive.has_value());
    expectItems (itemsOf (*archive, persistentID), expected);

    ASSERT_TRUE (restored.doc.restore (*archive));
    expectSameArchive (restored.doc.store(), archive);

    renameApart (restored.doc, restored.tracks);
    renameApart (untouched.doc, untouched.tracks);
    expectSameArchive (restored.doc.store(), untouched.doc.store());
    EXPECT_TRUE (restored.doc.violations().empty());
}

struct Renamed
{
    size_t track;
    std::string name;
    int orderIndex;
};

struct RoundTripCase
{
    const char* what;
    std::vector<std::pair<std::string, int>> tracks; // each with a region of mod-M, made in this order
    std::vector<StoredItem> restored;
    std::vector<Renamed> renamed;                    // in one host edit after the restore
    std::vector<StoredItem> stored;                  // live tracks' roles first, then waiting items
};

std::vector<RoundTripCase> roundTripCases()
{
    return {
        { "a track without a role, like a later one with a role", { { "X", 5 }, { "Lead", 0 }, { "", 5 } },
          { { "Lead", 0, 2, "k" }, { "", 5, 1, "" }, { "Gone", 6, 2, "k" } },
          { { 0, "", 5 } },
          { { "", 5, 0, "" }, { "Lead", 0, 2, "k" }, { "", 5, 1, "" }, { "Gone", 6, 2, "k" } } },
        { "a track without a role, renamed as the track of a waiting item", { { "B", 1 }, { "A", 0 } },
          { { "A", 0, 1, "" }, { "B", 1, 0, "" }, { "Gone", 9, 2, "k" } },
          { { 0, "Gone", 9 } },
          { { "Gone", 9, 0, "" }, { "A", 0, 1, "" }, { "Gone", 9, 2, "k" } } },
        { "two tracks alike, the later one with a role", { { "", 4 }, { "", 4 } },
          { { "", 4, 0, "" }, { "", 4, 2, "k" } },
          {},
          { { "", 4, 0, "" }, { "", 4, 2, "k" } } },
        { "a track without a role that no waiting item fits is not stored", { { "A", 0 }, { "B", 1 } },
          { { "A", 0, 1, "" }, { "B", 1, 0, "" }, { "Gone", 9, 2, "k" } },
          {},
          { { "A", 0, 1, "" }, { "Gone", 9, 2, "k" } } },
    };
}

void build (TrackedDocument& d, const RoundTripCase& c)
{
    auto& doc = d.doc;
    doc.beginEdit();
    auto& source = doc.addSource ("src", tarahost::Audio::silence (1, 4800, 48000.0));
    auto& modification = doc.addModification (source, "mod-M");

    for (const auto& [name, index] : c.tracks)
    {
        d.tracks.push_back (&doc.addTrack (trackName (name), index));
        doc.addRegion (modification, d.tracks.back(), { 0.0, 0.1, 0.0, 0.1 });
    }

    doc.endEdit();
    EXPECT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-M", 1.0, c.restored) })));

    doc.beginEdit();

    for (const auto& r : c.renamed)
        doc.updateTrack (*d.tracks[r.track], trackName (r.name), r.orderIndex);

    doc.endEdit();
}

TEST (HostArchiveRoundTrip, StoreAfterRestoreWritesTheArchiveRestored)
{
    for (const auto& c : roundTripCases())
    {
        SCOPED_TRACE (c.what);
        TrackedDocument restored, untouched;
        build (restored, c);
        build (untouched, c);
        expectRoundTrip (restored, untouched, "mod-M", c.stored);
    }
}

// The refresh gives a guide's role to all of its track's regions, outside the host's edits. Here it
// leaves one track named X without a role, so the item waiting for a track named X fits that one
// now; the end of the host's next edit, as that of a restore, gives it the role.
void buildRefreshed (TrackedDocument& d)
{
    auto& doc = d.doc;
    doc.beginEdit();
    auto& source = doc.addSource ("src", tarahost::Audio::silence (1, 4800, 48000.0));
    auto& guide = doc.addModification (source, "mod-N");
    auto& modification = doc.addModification (source, "mod-M");
    d.tracks = { &doc.addTrack ("X", 5), &doc.addTrack ("X", 7) };
    doc.addRegion (guide, d.tracks[0], { 0.0, 0.1, 0.0, 0.1 });
    doc.addRegion (modification, d.tracks[0], { 1.0, 0.1, 0.0, 0.1 });
    doc.addRegion (modification, d.tracks[1], { 0.0, 0.1, 0.0, 0.1 });
    doc.endEdit();

    EXPECT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-N", 1.0, { { "X", 5, 1, "" } }),
                                           recordFor ("mod-M", 1.0, { { "X", 3, 2, "k" } }) })));

    const bool refreshed = tandrix().pumpUntil ([&doc]
    {
        const auto archive = doc.store();
        const auto items = archive.has_value() ? itemsOf (*archive, "mod-M") : std::vector<StoredItem>();
        return ! items.empty() && items.front().orderIndex == 5;
    }, 20000);

    EXPECT_TRUE (refreshed);
}

TEST (HostArchiveRoundTrip, RoleThatATrackCameToFitSinceTheLastEditIsStoredWithIt)
{
    TrackedDocument restored, untouched;
    buildRefreshed (restored);
    buildRefreshed (untouched);
    expectRoundTrip (restored, untouched, "mod-M", { { "X", 5, 1, "" }, { "X", 7, 2, "k" } });
}

//==============================================================================
// Archives of versions 1 to 6 carried one role per modification.
TEST_F (HostArchive, VersionOneRolesGoToEveryTrackOfTheModification)
{
    const IdMap idMap { { "a", "mod-A" }, { "b", "mod-B" }, { "c", "mod-C" } };
    ASSERT_TRUE (doc.restore (ByteBuilder().int64 (3)
                                  .text ("a").int64 (1).real (0.5)
                                  .text ("b").int64 (2).real (0.25)
                                  .text ("c").int64 (2).real (0.75).bytes, &idMap));

    const auto contents = stored();
    ASSERT_EQ (contents.records.size(), 3u);

    auto expectedA = recordFor ("mod-A", 0.5, { { "Lead", 0, 1, "" } });
    expectSame (contents.records[0], expectedA);
    auto expectedB = recordFor ("mod-B", 0.25, { { "ダブル", 1, 2, "" } });
    expectSame (contents.records[1], expectedB);

    // mod-C plays on no track: its role waits and is stored as the legacy entry.
    auto expectedC = recordFor ("mod-C", 0.75);
    expectedC.legacyFlag = true;
    expectedC.legacyRole = 2;
    expectSame (contents.records[2], expectedC);
}

TEST_F (HostArchive, LegacyRolesOfEveryOlderVersionKeepTheirGuideKey)
{
    const auto key = guideKey ("mod-A", "Lead", 0);

    for (int version = 2; version <= 6; ++version)
    {
        SCOPED_TRACE ("version " + std::to_string (version));
        ByteBuilder b;
        b.int64 (-version).int64 (1).text ("mod-B").int64 (2).real (0.5).text (key);

        if (version >= 3)
            b.int64 (0);
        if (version >= 5)
            b.int64 (0);
        if (version >= 6)
            b.real (0.125);

        ASSERT_TRUE (doc.restore (b.bytes));
        const auto back = storedRecord ("mod-B");
        EXPECT_FALSE (back.legacyFlag);
        expectItems (back.items, { { "ダブル", 1, 2, key } });
        EXPECT_EQ (back.pitchAmount, version >= 6 ? 0.125 : 0.0);
    }
}

TEST_F (HostArchive, LegacyRoleThatReadsAsNoneIsDropped)
{
    ASSERT_TRUE (doc.restore (ByteBuilder().int64 (-6).int64 (1).text ("mod-C").int64 (7).real (1.0).text ("key")
                                  .int64 (0).int64 (0).real (0.0).bytes));
    expectSame (storedRecord ("mod-C"), recordFor ("mod-C", 1.0));
}

TEST_F (HostArchive, VersionSevenLegacyEntryWaitsLikeAnOlderOne)
{
    auto r = recordFor ("mod-C", 1.0);
    r.legacyFlag = true;
    r.legacyRole = 1;
    r.legacyGuideKey = "gk";
    ASSERT_TRUE (doc.restore (archiveOf ({ r })));
    expectSame (storedRecord ("mod-C"), r);
}

// A project restored with as many waiting items as a record may hold gains one more when a live
// track takes an older archive's role: stored as is, the next load would refuse the archive and
// every modification would lose its settings. The store keeps to the limit, live roles first.
TEST_F (HostArchive, RolesBeyondTheItemLimitAreStoredUpToIt)
{
    auto crowded = recordFor ("mod-B", 0.3);
    crowded.legacyFlag = true;
    crowded.legacyRole = 2;

    for (int64_t i = 0; i < corvane::archive::maxItemsPerRecord; ++i)
        crowded.items.push_back ({ "gone " + std::to_string (i), i, 2, "" });

    ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-A", 0.4), crowded, recordFor ("mod-C", 0.6) })));

    // The host's next edit gives ダブル the legacy role.
    doc.beginEdit();
    doc.endEdit();

    const auto bytes = doc.store();
    ASSERT_TRUE (bytes.has_value());
    const auto items = storedRecord ("mod-B").items;
    ASSERT_EQ (items.size(), (size_t) corvane::archive::maxItemsPerRecord);
    expectItems ({ items.front() }, { { "ダブル", 1, 2, "" } });
    expectItems ({ items.back() }, { { "gone 9998", 9998, 2, "" } });

    ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-A", 0.1), recordFor ("mod-B", 0.1), recordFor ("mod-C", 0.1) })));
    EXPECT_TRUE (doc.restore (*bytes));
    EXPECT_EQ (storedTimings(), (std::vector<double> { 0.4, 0.3, 0.6 }));
}

//==============================================================================
// Damaged archives: what was read whole stays applied, the record being read is not applied.
class DamagedHostArchive : public HostArchive
{
protected:
    void SetUp() override
    {
        HostArchive::SetUp();
        ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-A", 0.9), recordFor ("mod-B", 0.3) })));
        ASSERT_EQ (storedTimings(), before);
    }

    const std::vector<double> before { 0.9, 0.3, 1.0 };
    const Bytes update = archiveOf ({ recordFor ("mod-A", 0.1), recordFor ("mod-B", 0.2) });
    const size_t secondRecordStart = 16 + 6 + 8 * 6; // header, "mod-A", six int64s and doubles
};

TEST_F (DamagedHostArchive, HostReadFailureKeepsTheRecordsReadBeforeIt)
{
    for (size_t failFrom = 0; failFrom < update.size(); ++failFrom)
    {
        SCOPED_TRACE (failFrom);
        ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-A", 0.9), recordFor ("mod-B", 0.3) })));
        EXPECT_FALSE (doc.restore (update, nullptr, { (int64_t) failFrom }));
        EXPECT_EQ (storedTimings(), (std::vector<double> { failFrom >= secondRecordStart ? 0.1 : 0.9, 0.3, 1.0 }));
    }
}

TEST_F (DamagedHostArchive, ArchiveCutShortKeepsTheRecordsReadWhole)
{
    for (const size_t length : { size_t (0), size_t (7), size_t (16), secondRecordStart - 1, secondRecordStart, update.size() - 1 })
    {
        SCOPED_TRACE (length);
        ASSERT_TRUE (doc.restore (archiveOf ({ recordFor ("mod-A", 0.9), recordFor ("mod-B", 0.3) })));
        EXPECT_TRUE (doc.restore (Bytes (update.begin(), update.begin() + (std::ptrdiff_t) length)));
        EXPECT_EQ (storedTimings(), (std::vector<double> { length >= secondRecordStart ? 0.1 : 0.9, 0.3, 1.0 }));
    }
}

TEST_F (DamagedHostArchive, CountBeyondTheLimitFailsTheRestore)
{
    auto damaged = update;
    damaged[16 + 6 + 8 + 2] = 0x10; // mod-A's edit count becomes 1048576
    EXPECT_FALSE (doc.restore (damaged));
    EXPECT_EQ (storedTimings(), before);
}

TEST_F (DamagedHostArchive, ArchivesWithoutRecordsChangeNothing)
{
    for (const auto& bytes : { Bytes {}, ByteBuilder().int64 (-1).bytes, ByteBuilder().int64 (-8).int64 (1).bytes,
                               ByteBuilder().int64 (0).bytes, ByteBuilder().int64 (-7).int64 (0).bytes })
    {
        EXPECT_TRUE (doc.restore (bytes));
        EXPECT_EQ (storedTimings(), before);
    }
}

TEST_F (HostArchive, WriteFailureFailsTheStore)
{
    const auto whole = doc.store();
    ASSERT_TRUE (whole.has_value());

    for (size_t failFrom = 0; failFrom < whole->size(); ++failFrom)
        EXPECT_FALSE (doc.store (nullptr, { (int64_t) failFrom }).has_value()) << failFrom;

    EXPECT_EQ (doc.store (nullptr, { (int64_t) whole->size() }), whole);
}

} // namespace

