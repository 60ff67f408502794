// The archive's byte format on its own: layout byte for byte, round trips, every older version,
// the reading rules, and damaged, truncated and failing archives.
#include "ArchiveBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace archivetest;
using namespace corvane::archive;
using corvane::PhraseEdit;

// Used to check that amounts are kept as held and that edit values are limited.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Writes to a sink that never fails and expects the writer to report success.
Bytes written (const std::vector<Record>& records)
{
    MemorySink sink;
    EXPECT_TRUE (writeArchive (sink, records));
    return sink.bytes;
}

// Reads through a source that never fails.
Contents read (const Bytes& bytes)
{
    MemorySource source (bytes);
    return readArchive (source);
}

// Separates the three parts of a guide key, as in the golden bytes "m0␟Lead␟0".
const std::string unitSeparator = "\x1f";

// Joins ID, name and index with the separator.
std::string guideKey (const std::string& persistentID, const std::string& name, const std::string& index)
{
    return persistentID + unitSeparator + name + unitSeparator + index;
}

// A record with every field in use, with non-ASCII names and keys.
Record fullRecord (const std::string& persistentID, double base)
{
    Record r;
    r.persistentID = persistentID;
    r.timingAmount = 0.25 + base;
    r.phraseEdits[1.5 + base] = { 0.125, -0.25, 1.75 };
    // Key -0.5 stays the same for every base, while the other keys move with it.
    r.phraseEdits[-0.5] = { -2.0, 2.0, 0.0 };
    r.phraseEdits[12.0 + base] = { 0.001, 0.0, -0.003 };
    r.cuts = { 0.75 + base, 3.0, 8.5 };
    r.pitchAmount = 0.5 - base;
    r.legacyFlag = true;
    r.legacyRole = 1;
    r.legacyGuideKey = guideKey ("src-9", "ガイド", "0");
    // Covers an empty name and key, a negative order index and the largest 32-bit one.
    r.items = { { "ダブル 1", 3, 2, guideKey ("mod-1", "ガイド", "0") },
                { "", -4, 1, "" },
                { "Bass DI", 2147483647, 0, guideKey ("mod-2", "", "-1") } };
    return r;
}

//==============================================================================
// A small archive spelled out byte by byte from the layout.
TEST (ArchiveLayout, VersionSevenRecordIsWrittenByteForByte)
{
    Record r;
    r.persistentID = "m1";
    r.timingAmount = 0.5;
    r.phraseEdits[1.0] = { 0.25, -0.5, 0.125 };
    r.cuts = { 2.0 };
    r.pitchAmount = 0.75;
    r.legacyFlag = true;
    r.legacyRole = 1;
    r.legacyGuideKey = "g";
    r.items = { { "Vox", -3, 2, "m0\x1f" "Lead\x1f" "0" } };

    // Each int64 and double takes 8 bytes, least significant first, and text ends in a zero byte.
    // The marker is the version negated: -7 is 0xf9 followed by seven 0xff. 0.5 is
    // 0x3fe0000000000000, so its last two bytes are e0 3f.
    const Bytes golden {
        0xf9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // version marker -7
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // one record
        0x6d, 0x31, 0x00,                               // "m1"
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f, // TIGHTNESS 0.5
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // one edit
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f, //   key 1.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xd0, 0x3f, //   offset 0.25
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0xbf, //   head -0.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x3f, //   tail 0.125
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // one cut
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, //   2.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe8, 0x3f, // PITCH 0.75
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // legacy flag
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //   role guide
        0x67, 0x00,                                     //   guide key "g"
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // one item
        0x56, 0x6f, 0x78, 0x00,                         //   "Vox"
        0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, //   order index -3
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //   role double
        0x6d, 0x30, 0x1f, 0x4c, 0x65, 0x61, 0x64, 0x1f, 0x30, 0x00 // "m0␟Lead␟0"
    };

    // The writer's output must match exactly, and the same bytes must read back as r.
    EXPECT_EQ (written ({ r }), golden);

    const auto contents = read (golden);
    EXPECT_EQ (contents.status, ReadStatus::ok);
    EXPECT_EQ (contents.version, 7);
    ASSERT_EQ (contents.records.size(), 1u);
    expectSame (contents.records[0], r);
}

TEST (ArchiveLayout, ModificationWithoutRolesEditsOrCuts)
{
    Record r;
    r.persistentID = "a";
    r.timingAmount = 1.0;
    r.pitchAmount = 0.0;

    // Field order for a bare record: ID, TIGHTNESS, edit count, cut count, PITCH, legacy flag,
    // item count. With the flag 0 no role or key follows.
    EXPECT_EQ (written ({ r }), ByteBuilder().int64 (-7).int64 (1)
                                    .text ("a").real (1.0).int64 (0).int64 (0).real (0.0).int64 (0).int64 (0).bytes);
}

TEST (ArchiveLayout, EmptyStoreListIsHeaderOnly)
{
    // Marker and a zero record count, 16 bytes in all.
    EXPECT_EQ (written ({}), ByteBuilder().int64 (-7).int64 (0).bytes);
}

TEST (ArchiveLayout, TextEndsAtItsFirstZeroByte)
{
    Record r;
    // The header is 16 bytes, so the ID starts at byte 16. Writing stops at the embedded zero, so
    // only "ab" and its terminator are stored and read back.
    r.persistentID = std::string ("ab\0cd", 5);
    const auto bytes = written ({ r });

    EXPECT_EQ (Bytes (bytes.begin() + 16, bytes.begin() + 19), (Bytes { 'a', 'b', 0 }));
    const auto contents = read (bytes);
    ASSERT_EQ (contents.records.size(), 1u);
    EXPECT_EQ (contents.records[0].persistentID, "ab");
}

//==============================================================================
TEST (ArchiveRoundTrip, EveryFieldOfSeveralRecordsReadsBack)
{
    Record bare;
    bare.persistentID = "bare";
    Record unusual;
    unusual.persistentID = "ünïcode-ID-🎤";
    unusual.timingAmount = 1.7;  // stored as held; limits apply when restoring
    unusual.pitchAmount = inf;
    unusual.legacyRole = 7;      // not flagged: not written
    unusual.items = { { "x", std::numeric_limits<int64_t>::min(), 99, "k" } };

    const std::vector<Record> records { fullRecord ("mod-1", 0.0), bare, fullRecord ("モジュール-2", 0.125), unusual };
    auto expectedUnusual = unusual;
    // Without the flag the role is not written, so it reads back as 0. The infinite PITCH and the
    // minimum order index come back bit for bit.
    expectedUnusual.legacyRole = 0;

    const auto contents = read (written (records));
    EXPECT_EQ (contents.status, ReadStatus::ok);
    ASSERT_EQ (contents.records.size(), 4u);
    expectSame (contents.records[0], records[0]);
    expectSame (contents.records[1], records[1]);
    expectSame (contents.records[2], records[2]);
    expectSame (contents.records[3], expectedUnusual);
}

//==============================================================================
// Hand-built archives of every older version, each with two records.
struct OlderVersionCase
{
    int version;
    Bytes bytes;
    std::vector<Record> expected;
};

// Every older version stores a role for each record, so the flag is always set.
Record olderRecord (std::string id, int64_t role, double timing, std::string key = {})
{
    Record r;
    r.persistentID = std::move (id);
    r.legacyFlag = true;
    r.legacyRole = role;
    r.timingAmount = timing;
    r.legacyGuideKey = std::move (key);
    return r;
}

std::vector<OlderVersionCase> olderVersionCases()
{
    std::vector<OlderVersionCase> cases;

    // Version 1: no marker; the first int64 is the record count; ID, role, TIGHTNESS.
    cases.push_back ({ 1, ByteBuilder().int64 (2).text ("a").int64 (1).real (0.5).text ("b").int64 (2).real (0.75).bytes,
                       { olderRecord ("a", 1, 0.5), olderRecord ("b", 2, 0.75) } });

    // Version 2 adds the guide key after TIGHTNESS.
    cases.push_back ({ 2, ByteBuilder().int64 (-2).int64 (2)
                              .text ("a").int64 (2).real (0.5).text ("g1")
                              .text ("b").int64 (0).real (1.0).text ("").bytes,
                       { olderRecord ("a", 2, 0.5, "g1"), olderRecord ("b", 0, 1.0) } });

    // Version 3 adds edits of key and offset only.
    {
        auto a = olderRecord ("a", 2, 0.5, "g");
        a.phraseEdits[1.0] = { 0.25, 0.0, 0.0 };
        a.phraseEdits[3.5] = { -0.125, 0.0, 0.0 };
        // Edits are written key-descending, 3.5 before 1.0, and read into the ordered map. Head
        // and tail stay 0.
        cases.push_back ({ 3, ByteBuilder().int64 (-3).int64 (2)
                                  .text ("a").int64 (2).real (0.5).text ("g").int64 (2).real (3.5).real (-0.125).real (1.0).real (0.25)
                                  .text ("b").int64 (1).real (0.0).text ("").int64 (0).bytes,
                           { a, olderRecord ("b", 1, 0.0) } });
    }

    // Version 4: edits carry head and tail.
    {
        auto a = olderRecord ("a", 2, 0.5, "g");
        a.phraseEdits[1.0] = { 0.25, -0.125, 0.5 };
        cases.push_back ({ 4, ByteBuilder().int64 (-4).int64 (2)
                                  .text ("a").int64 (2).real (0.5).text ("g").int64 (1).real (1.0).real (0.25).real (-0.125).real (0.5)
                                  .text ("b").int64 (1).real (0.0).text ("").int64 (0).bytes,
                           { a, olderRecord ("b", 1, 0.0) } });
    }

    // Version 5 adds cuts.
    {
        auto a = olderRecord ("a", 2, 0.5, "g");
        a.phraseEdits[1.0] = { 0.25, -0.125, 0.5 };
        a.cuts = { 0.5, 2.25 };
        auto b = olderRecord ("b", 1, 0.0);
        b.cuts = { 9.0 };
        // Cuts written as 2.25 then 0.5 come back as a sorted set.
        cases.push_back ({ 5, ByteBuilder().int64 (-5).int64 (2)
                                  .text ("a").int64 (2).real (0.5).text ("g").int64 (1).real (1.0).real (0.25).real (-0.125).real (0.5)
                                             .int64 (2).real (2.25).real (0.5)
                                  .text ("b").int64 (1).real (0.0).text ("").int64 (0).int64 (1).real (9.0).bytes,
                           { a, b } });
    }

    // Version 6 adds PITCH.
    {
        auto a = olderRecord ("a", 2, 0.5, "g");
        a.cuts = { 0.5 };
        a.pitchAmount = 0.75;
        auto b = olderRecord ("b", 3, 0.25, "k");
        b.pitchAmount = 1.0;
        // Record a has no edits, one cut at 0.5 and PITCH 0.75; record b has no edits and no cuts.
        cases.push_back ({ 6, ByteBuilder().int64 (-6).int64 (2)
                                  .text ("a").int64 (2).real (0.5).text ("g").int64 (0).int64 (1).real (0.5).real (0.75)
                                  .text ("b").int64 (3).real (0.25).text ("k").int64 (0).int64 (0).real (1.0).bytes,
                           { a, b } });
    }

    return cases;
}

// The version comes from the marker; version 1 has none, and its positive first int64 is the
// record count.
TEST (ArchiveOlderVersions, EachVersionReadsItsFields)
{
    for (const auto& c : olderVersionCases())
    {
        SCOPED_TRACE ("version " + std::to_string (c.version));
        const auto contents = read (c.bytes);
        EXPECT_EQ (contents.version, c.version);
        EXPECT_EQ (contents.status, ReadStatus::ok);
        ASSERT_EQ (contents.records.size(), c.expected.size());

        for (size_t i = 0; i < c.expected.size(); ++i)
            expectSame (contents.records[i], c.expected[i]);
    }
}

TEST (ArchiveOlderVersions, OlderArchivesCutShortKeepOnlyWholeRecords)
{
    for (const auto& c : olderVersionCases())
    {
        SCOPED_TRACE ("version " + std::to_string (c.version));
        // Dropping the last byte leaves the second record incomplete, so only the first is kept.
        const auto firstRecordEnd = read (Bytes (c.bytes.begin(), c.bytes.end() - 1)).records.size();
        EXPECT_EQ (firstRecordEnd, 1u);
    }
}

TEST (ArchiveHeader, MarkersOutsideTheKnownVersionsReadAsEmpty)
{
    // Neither the known markers nor a version 1 count: each yields no records with status ok.
    for (const int64_t first : { int64_t (-1), int64_t (0), int64_t (-8), std::numeric_limits<int64_t>::min() })
    {
        SCOPED_TRACE (first);
        const auto contents = read (ByteBuilder().int64 (first).int64 (1).text ("a").int64 (1).real (0.5).bytes);
        EXPECT_TRUE (contents.records.empty());
        EXPECT_EQ (contents.status, ReadStatus::ok);
    }

    // A negative record count under a valid marker reads no records but keeps version 7.
    const auto negativeCount = read (ByteBuilder().int64 (-7).int64 (-3).text ("a").bytes);
    EXPECT_TRUE (negativeCount.records.empty());
    EXPECT_EQ (negativeCount.version, 7);
}

TEST (ArchiveHeader, EmptyArchiveReadsAsNoRecords)
{
    // No bytes at all ends the read at once.
    const auto contents = read ({});
    EXPECT_TRUE (contents.records.empty());
    EXPECT_EQ (contents.status, ReadStatus::ended);
}

//==============================================================================
ByteBuilder versionSevenStart (const std::string& id, double timing = 1.0)
{
    // Header for one record plus its ID and TIGHTNESS; callers append the remaining fields.
    return std::move (ByteBuilder().int64 (-7).int64 (1).text (id).real (timing));
}

TEST (ArchiveReadingRules, RepeatedEditKeyKeepsTheLaterEditAndRepeatedCutIsKeptOnce)
{
    // Three edits, two of them at key 1.0, then three cuts with 4.0 twice, then PITCH 0, flag 0
    // and no items.
    const auto contents = read (versionSevenStart ("a")
                                    .int64 (3).real (1.0).real (0.1).real (0.2).real (0.3)
                                              .real (2.0).real (0.0).real (0.0).real (0.0)
                                              .real (1.0).real (-0.1).real (-0.2).real (-0.3)
                                    .int64 (3).real (4.0).real (1.0).real (4.0)
                                    .real (0.0).int64 (0).int64 (0).bytes);

    ASSERT_EQ (contents.records.size(), 1u);
    const auto& r = contents.records[0];
    ASSERT_EQ (r.phraseEdits.size(), 2u);
    EXPECT_EQ (r.phraseEdits.at (1.0).offset, -0.1);
    EXPECT_EQ (r.phraseEdits.at (1.0).head, -0.2);
    EXPECT_EQ (r.phraseEdits.at (1.0).tail, -0.3);
    EXPECT_EQ (r.cuts, (std::set<double> { 1.0, 4.0 }));
}

TEST (ArchiveReadingRules, EditValuesAreLimitedAndNaNsNeverPassOn)
{
    // Edit values are limited to -2..2: offset 5 becomes 2, head -3 becomes -2, tail inf becomes
    // 2. At key 2.0 the NaN offset becomes 0 and -inf becomes -2. PITCH NaN is kept as read.
    const auto contents = read (versionSevenStart ("a")
                                    .int64 (3).real (1.0).real (5.0).real (-3.0).real (inf)
                                              .real (nan).real (0.5).real (0.5).real (0.5)
                                              .real (2.0).real (nan).real (-inf).real (1.25)
                                    .int64 (3).real (nan).real (-7.0).real (100.0)
                                    .real (nan).int64 (0).int64 (0).bytes);

    ASSERT_EQ (contents.records.size(), 1u);
    const auto& r = contents.records[0];
    ASSERT_EQ (r.phraseEdits.size(), 2u); // the NaN key is left out
    EXPECT_EQ (r.phraseEdits.at (1.0).offset, 2.0);
    EXPECT_EQ (r.phraseEdits.at (1.0).head, -2.0);
    EXPECT_EQ (r.phraseEdits.at (1.0).tail, 2.0);
    EXPECT_EQ (r.phraseEdits.at (2.0).offset, 0.0);
    EXPECT_EQ (r.phraseEdits.at (2.0).head, -2.0);
    EXPECT_EQ (r.phraseEdits.at (2.0).tail, 1.25);
    EXPECT_EQ (r.cuts, (std::set<double> { -7.0, 100.0 })); // cuts are not limited; the NaN is left out
    EXPECT_TRUE (std::isnan (r.pitchAmount));                 // amounts are limited when restoring
}

TEST (ArchiveReadingRules, LegacyFlagOtherThanZeroReadsTheLegacyEntry)
{
    // Flag 5 counts as set, so role 2 and key "k" follow and are read.
    const auto contents = read (versionSevenStart ("a").int64 (0).int64 (0).real (0.0)
                                    .int64 (5).int64 (2).text ("k").int64 (0).bytes);

    ASSERT_EQ (contents.records.size(), 1u);
    EXPECT_TRUE (contents.records[0].legacyFlag);
    EXPECT_EQ (contents.records[0].legacyRole, 2);
    EXPECT_EQ (contents.records[0].legacyGuideKey, "k");
}

TEST (ArchiveReadingRules, CountsOfZeroOrBelowReadNothingAndStayInStep)
{
    // Edit count -1, cut count -100, PITCH 0.25, flag 0 and the minimum item count. Each
    // nonpositive count reads no entries, and the next field is still read in place.
    const auto contents = read (versionSevenStart ("a", 0.5).int64 (-1).int64 (-100).real (0.25).int64 (0)
                                    .int64 (std::numeric_limits<int64_t>::min()).bytes);

    ASSERT_EQ (contents.records.size(), 1u);
    EXPECT_EQ (contents.records[0].timingAmount, 0.5);
    EXPECT_EQ (contents.records[0].pitchAmount, 0.25);
    EXPECT_TRUE (contents.records[0].phraseEdits.empty());
    EXPECT_TRUE (contents.records[0].cuts.empty());
    EXPECT_TRUE (contents.records[0].items.empty());
    EXPECT_EQ (contents.status, ReadStatus::ok);
}

//==============================================================================
// Counts at the reading limits are read; one more marks the archive damaged: the record is left
// out and nothing after it is read (it would be read out of step).
struct LimitCase
{
    // Which list the count goes to, the largest count still read, and the bytes per entry: an edit
    // is four doubles (32), a cut one (8). Items vary in size, so they are built one by one.
    const char* field;
    int64_t limit;
    size_t entryBytes;
};

// Two records: "a" with count entries in the chosen list, then a bare "b" whose reading shows the
// reader stayed in step.
Bytes recordWithCount (const LimitCase& c, int64_t count)
{
    ByteBuilder b;
    b.int64 (-7).int64 (2).text ("a").real (1.0);
    const std::string field = c.field;

    auto entries = [&]
    {
        if (field == "items")
            for (int64_t i = 0; i < count; ++i)
                b.text ("t").int64 (i).int64 (1).text ("");
        else
            b.raw (Bytes ((size_t) count * c.entryBytes, 0));
    };

    b.int64 (field == "edits" ? count : 0);
    if (field == "edits")
        entries();

    b.int64 (field == "cuts" ? count : 0);
    if (field == "cuts")
        entries();

    b.real (0.0).int64 (0);
    b.int64 (field == "items" ? count : 0);
    if (field == "items")
        entries();

    // Record b: ID, TIGHTNESS 1.0, no edits or cuts, PITCH 0, flag 0, no items.
    b.text ("b").real (1.0).int64 (0).int64 (0).real (0.0).int64 (0).int64 (0);
    return b.bytes;
}

TEST (ArchiveReadingLimits, CountsBeyondTheLimitsMarkTheArchiveDamaged)
{
    for (const auto& c : { LimitCase { "edits", maxEditsPerRecord, 32 },
                           LimitCase { "cuts", maxCutsPerRecord, 8 },
                           LimitCase { "items", maxItemsPerRecord, 0 } })
    {
        SCOPED_TRACE (c.field);
        const auto atLimit = read (recordWithCount (c, c.limit));
        EXPECT_EQ (atLimit.status, ReadStatus::ok);
        ASSERT_EQ (atLimit.records.size(), 2u);
        EXPECT_EQ (atLimit.records[1].persistentID, "b");

        // One over the limit drops both records: "a" is left out and "b" is never reached.
        const auto beyond = read (recordWithCount (c, c.limit + 1));
        EXPECT_EQ (beyond.status, ReadStatus::damaged);
        EXPECT_TRUE (beyond.records.empty());
    }

    const auto atLimit = read (recordWithCount ({ "edits", maxEditsPerRecord, 32 }, maxEditsPerRecord));
    EXPECT_EQ (atLimit.records[0].phraseEdits.size(), 1u); // all keys 0: one edit
    const auto items = read (recordWithCount ({ "items", maxItemsPerRecord, 0 }, maxItemsPerRecord));
    // Items have no key to collapse on, so all of them are kept.
    EXPECT_EQ (items.records[0].items.size(), (size_t) maxItemsPerRecord);
}

// A store never writes what a restore refuses: lists at and beyond the reading limits are written
// up to the limit, their first entries kept, and the record after them reads in step.
TEST (ArchiveWritingLimits, ListsBeyondTheReadingLimitsAreStoredUpToThem)
{
    struct Case
    {
        const char* field;
        int64_t limit;
    };

    for (const auto& c : { Case { "edits", maxEditsPerRecord }, Case { "cuts", maxCutsPerRecord },
                           Case { "items", maxItemsPerRecord } })
    {
        // At the limit, one over it and nine over it.
        for (const auto extra : { int64_t (0), int64_t (1), int64_t (9) })
        {
            const auto count = c.limit + extra;
            const std::string field = c.field;
            SCOPED_TRACE (field + " " + std::to_string (count));

            Record big;
            big.persistentID = "big";

            // Keys, cuts and order indices run 0 to count-1, so the first entries kept end at
            // limit-1.
            for (int64_t i = 0; i < count; ++i)
            {
                if (field == "edits")
                    big.phraseEdits[(double) i] = { 0.5, 0.0, 0.0 };
                else if (field == "cuts")
                    big.cuts.insert ((double) i);
                else
                    big.items.push_back ({ "t", i, 2, "" });
            }

            const auto after = fullRecord ("after", 0.5);
            const auto contents = read (written ({ big, after }));
            ASSERT_EQ (contents.status, ReadStatus::ok);
            ASSERT_EQ (contents.records.size(), 2u);
            // The record after the long list reads intact, which shows the written count matches
            // the entries written.
            expectSame (contents.records[1], after);

            const auto& back = contents.records[0];
            const auto kept = (size_t) c.limit;

            if (field == "edits")
            {
                ASSERT_EQ (back.phraseEdits.size(), kept);
                EXPECT_EQ (back.phraseEdits.rbegin()->first, (double) (c.limit - 1));
            }
            else if (field == "cuts")
            {
                ASSERT_EQ (back.cuts.size(), kept);
                EXPECT_EQ (*back.cuts.rbegin(), (double) (c.limit - 1));
            }
            else
            {
                ASSERT_EQ (back.items.size(), kept);
                EXPECT_EQ (back.items.back().orderIndex, c.limit - 1);
            }
        }
    }
}

TEST (ArchiveReadingLimits, HugeRecordCountStopsAtTheEndOfTheArchive)
{
    // Claims the largest possible record count but holds only one record. The reader stops at the
    // end with status ended, and the limit on read calls shows it does not loop over the claimed
    // count.
    MemorySource source (ByteBuilder().int64 (-7).int64 (std::numeric_limits<int64_t>::max())
                             .text ("a").real (1.0).int64 (0).int64 (0).real (0.0).int64 (0).int64 (0).bytes);
    const auto contents = readArchive (source);

    EXPECT_EQ (contents.records.size(), 1u);
    EXPECT_EQ (contents.status, ReadStatus::ended);
    EXPECT_LT (source.readCalls, 20);
}

TEST (ArchiveReadingLimits, HugeListCountInAShortArchiveStopsAtItsEnd)
{
    // An edit count at the limit, followed by only three doubles: the record is left out, and the
    // read ends within a few calls.
    MemorySource source (versionSevenStart ("a").int64 (maxEditsPerRecord).real (1.0).real (0.5).bytes);
    const auto contents = readArchive (source);

    EXPECT_TRUE (contents.records.empty());
    EXPECT_EQ (contents.status, ReadStatus::ended);
    EXPECT_LT (source.readCalls, 20);
}

//==============================================================================
// Cut short or failing at every byte: the whole records before the damage are read, the one being
// read is left out, nothing crashes.
class DamagedArchive : public testing::Test
{
protected:
    // Three full records; bytes is their complete archive.
    std::vector<Record> records { fullRecord ("mod-1", 0.0), fullRecord ("mod-2", 0.5), fullRecord ("mod-3", 0.25) };
    Bytes bytes = written (records);

    // Where each record ends in bytes.
    std::vector<size_t> recordEnds() const
    {
        std::vector<size_t> ends;
        MemorySink sink;
        // Writes header and records one at a time, so the sink size after each record is where
        // that record ends.
        writeHeader (sink, (int64_t) records.size());

        for (const auto& r : records)
        {
            writeRecord (sink, r);
            ends.push_back (sink.bytes.size());
        }

        return ends;
    }

    size_t wholeRecordsWithin (size_t numBytes) const
    {
        const auto ends = recordEnds();
        // A record counts as whole if it ends at or before numBytes.
        return (size_t) std::count_if (ends.begin(), ends.end(), [&] (size_t end) { return end <= numBytes; });
    }
};

TEST_F (DamagedArchive, CutShortAtEveryByte)
{
    // Every prefix shorter than the whole archive, from empty up to one byte short.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        const auto contents = read (Bytes (bytes.begin(), bytes.begin() + (std::ptrdiff_t) length));
        ASSERT_EQ (contents.status, ReadStatus::ended) << "length " << length;
        ASSERT_EQ (contents.records.size(), wholeRecordsWithin (length)) << "length " << length;

        for (size_t i = 0; i < contents.records.size(); ++i)
            ASSERT_EQ (contents.records[i].persistentID, records[i].persistentID);
    }
}

TEST_F (DamagedArchive, HostReadFailureAtEveryByte)
{
    for (size_t failFrom = 0; failFrom < bytes.size(); ++failFrom)
    {
        // Any read touching byte failFrom or later fails. A record ending exactly at failFrom is
        // still whole.
        MemorySource source (bytes, (int64_t) failFrom);
        const auto contents = readArchive (source);
        ASSERT_EQ (contents.status, ReadStatus::failed) << "failing from " << failFrom;
        ASSERT_EQ (contents.records.size(), wholeRecordsWithin (failFrom)) << "failing from " << failFrom;
    }
}

TEST_F (DamagedArchive, WriteFailureAtEveryByteStopsAtOnce)
{
    // Up to and including the full size: only at bytes.size() does no write touch the failing
    // byte, so only that case succeeds.
    for (size_t failFrom = 0; failFrom <= bytes.size(); ++failFrom)
    {
        MemorySink sink ((int64_t) failFrom);
        const bool ok = writeArchive (sink, records);
        ASSERT_EQ (ok, failFrom == bytes.size()) << "failing from " << failFrom;
        // The writer makes no further write after the first failed one.
        ASSERT_EQ (sink.writesAfterFailure, 0) << "failing from " << failFrom;
        // What was written before the failure stays, and is the archive's beginning.
        ASSERT_LE (sink.bytes.size(), failFrom);
        ASSERT_EQ (sink.bytes, Bytes (bytes.begin(), bytes.begin() + (std::ptrdiff_t) sink.bytes.size()));
    }
}

} // namespace
