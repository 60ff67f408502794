// The host restores an archive into a document whose doubles are aligned already: a result made
// with amounts, edits or cuts other than those restored is rendered again, and a restore of the
// state the document already has keeps every result as it is.
#include "controller_fixture.h"
#include "../archive/ArchiveBytes.h"

namespace
{
using namespace controllertest;
using corvane::Role;
using corvane::archive::Record;

// A guide, and a double track whose two regions play two modifications of the double's take, the
// first half and the second, both aligned.
class RestoreIntoLiveDocument : public ControllerDocument
{
protected:
    RestoreIntoLiveDocument()
    {
        const auto& takes = demoTakes();
        doc.beginEdit();
        guide = addTake ("Guide", 0, monoAudio (takes.guide, takes.sampleRate));
        dubTrack = &doc.addTrack ("Double", 1);
        auto& source = doc.addSource ("double-take", monoAudio (takes.dub, takes.sampleRate));
        firstHalf = &doc.addModification (source, "double-first");
        secondHalf = &doc.addModification (source, "double-second");
        firstRegion = &doc.addRegion (*firstHalf, dubTrack, placementAt (0.0, halfSec()));
        secondRegion = &doc.addRegion (*secondHalf, dubTrack, placementAt (halfSec(), halfSec(), halfSec()));
        doc.endEdit();

        controller.setTrackRole (modelOf (*guide.track), Role::Guide);
        controller.setTrackRole (modelOf (*dubTrack), Role::Double);
    }

    void SetUp() override
    {
        ASSERT_TRUE (waitForJobs());
        ASSERT_NE (resultOf (*firstRegion), nullptr);
        ASSERT_NE (resultOf (*secondRegion), nullptr);
    }

    static double halfSec() { return demoSeconds() / 2.0; }

    std::vector<Record> storedRecords()
    {
        const auto bytes = doc.store();
        EXPECT_TRUE (bytes.has_value());
        archivetest::MemorySource source (bytes.value_or (archivetest::Bytes {}));
        return corvane::archive::readArchive (source).records;
    }

    Record storedRecordOf (const std::string& persistentID)
    {
        for (auto& record : storedRecords())
            if (record.persistentID == persistentID)
                return record;

        ADD_FAILURE() << "nothing stored for " << persistentID;
        return {};
    }

    void restore (const std::vector<Record>& records)
    {
        archivetest::MemorySink archive;
        ASSERT_TRUE (corvane::archive::writeArchive (archive, records));
        ASSERT_TRUE (doc.restore (archive.bytes));
    }

    // The refresh that the restore asked for, then every job it started.
    void settle()
    {
        ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return ! controller.needsRefresh; }, 10000));
        ASSERT_TRUE (waitForJobs());
    }

    // Whether the region's result was rendered with what its modification now holds.
    ::testing::AssertionResult renderedWithCurrentSettings (const tarahost::Region& region)
    {
        const auto result = resultOf (region);

        if (result == nullptr)
            return ::testing::AssertionFailure() << "no result";

        const auto& modification = *modelOf (*region.modification);
        const auto manual = controller.manualFor (modelOf (region));
        std::vector<double> editOffsets, renderedEditOffsets;

        for (const auto& edit : manual.edits)
            editOffsets.push_back (edit.second.offset);

        for (const auto& edit : result->manual.edits)
            renderedEditOffsets.push_back (edit.second.offset);

        if (result->timingAmount != modification.timingAmount.load() || result->pitchAmount != modification.pitchAmount.load()
            || result->manual.cuts != manual.cuts || renderedEditOffsets != editOffsets)
            return ::testing::AssertionFailure() << "rendered at TIGHTNESS " << result->timingAmount << ", PITCH "
                                                 << result->pitchAmount << " with " << result->manual.cuts.size() << " cuts and "
                                                 << result->manual.edits.size() << " edits; the modification holds "
                                                 << modification.timingAmount.load() << ", " << modification.pitchAmount.load()
                                                 << ", " << manual.cuts.size() << " and " << manual.edits.size();

        return ::testing::AssertionSuccess();
    }

    Take guide;
    tarahost::Track* dubTrack = nullptr;
    tarahost::Modification* firstHalf = nullptr;
    tarahost::Modification* secondHalf = nullptr;
    tarahost::Region* firstRegion = nullptr;
    tarahost::Region* secondRegion = nullptr;
};

// The second modification's record as stored, changed one setting at a time (each change on top
// of the ones before) and restored on its own; the first modification keeps its entry, so the
// track stays a double throughout and nothing is aligned anew.
TEST_F (RestoreIntoLiveDocument, ResultRenderedWithOtherSettingsIsRenderedAgain)
{
    struct Case
    {
        const char* what;
        void (*change) (Record&, double halfSec);
    };

    const Case cases[] {
        { "TIGHTNESS", [] (Record& r, double) { r.timingAmount = 0.25; } },
        { "PITCH", [] (Record& r, double) { r.pitchAmount = 0.5; } },
        { "a phrase edit", [] (Record& r, double half) { r.phraseEdits[half + 1.0] = { 0.1, 0.0, 0.0 }; } },
        { "a cut", [] (Record& r, double half) { r.cuts = { half + 2.0 }; } },
    };

    const auto firstResult = resultOf (*firstRegion);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto record = storedRecordOf ("double-second");
        c.change (record, halfSec());

        restore ({ record });
        settle();

        EXPECT_TRUE (renderedWithCurrentSettings (*secondRegion));
        EXPECT_EQ (resultOf (*firstRegion).get(), firstResult.get()) << "its settings did not change";
    }
}

// Everything stored, then restored as it is: the double never drops its aligned audio, not even
// between the end of the restore and the next refresh, and the host hears of no change.
TEST_F (RestoreIntoLiveDocument, RestoringTheStateItAlreadyHasKeepsEveryResult)
{
    const auto records = storedRecords();
    const auto firstResult = resultOf (*firstRegion);
    const auto secondResult = resultOf (*secondRegion);
    forgetChanges();

    restore (records);

    EXPECT_EQ (resultOf (*firstRegion).get(), firstResult.get());
    EXPECT_EQ (resultOf (*secondRegion).get(), secondResult.get());
    EXPECT_EQ (controller.getTrackRole (modelOf (*dubTrack)), Role::Double);

    settle();

    EXPECT_EQ (resultOf (*firstRegion).get(), firstResult.get());
    EXPECT_EQ (resultOf (*secondRegion).get(), secondResult.get());
    EXPECT_EQ (changesFor (*firstRegion) + changesFor (*secondRegion), 0u);
}

// The second region moved where it cannot be aligned again, so it plays its older result on; a
// restore of other amounts reaches that result too, since a re-render reads no audio.
struct UnalignableMove
{
    const char* what;
    bool sampleAccess;
    double startSec; // where the second region goes
};

class RestoreOverAnOlderResult : public RestoreIntoLiveDocument,
                                 public ::testing::WithParamInterface<UnalignableMove>
{
};

TEST_P (RestoreOverAnOlderResult, ItIsRenderedWithTheRestoredAmounts)
{
    const auto& move = GetParam();
    SCOPED_TRACE (move.what);
    const auto olderResult = resultOf (*secondRegion);

    doc.setSampleAccess (*secondRegion->modification->source, move.sampleAccess);
    doc.beginEdit();
    doc.updateRegion (*secondRegion, placementAt (move.startSec, halfSec(), halfSec()), dubTrack);
    doc.endEdit();

    auto record = storedRecordOf ("double-second");
    record.timingAmount = 0.5;
    record.pitchAmount = 0.6;
    restore ({ record });

    // With access off every refresh asks for the next, so the wait is for the result itself.
    EXPECT_TRUE (doc.plugIn().pumpUntil ([this] { return ! anyPending() && renderedWithCurrentSettings (*secondRegion); },
                                         30000));
    EXPECT_TRUE (renderedWithCurrentSettings (*secondRegion));
    ASSERT_NE (resultOf (*secondRegion), nullptr);
    EXPECT_EQ (resultOf (*secondRegion)->signature, olderResult->signature) << "it is the older alignment, rendered again";
}

INSTANTIATE_TEST_SUITE_P (Moves, RestoreOverAnOlderResult,
                          ::testing::Values (UnalignableMove { "its take's sample access is off", false, 0.5 + demoSeconds() / 2.0 },
                                             UnalignableMove { "no guide audio where it now lies", true, demoSeconds() + 5.0 }),
                          [] (const auto& info) { return std::string (info.param.sampleAccess ? "NoGuideAudioThere" : "SampleAccessOff"); });

} // namespace
