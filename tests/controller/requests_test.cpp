// What refreshAll asks for and what it tells the user when it cannot: request signatures, the
// manual shifts a region takes, the status messages, and retries while sample access is off. The
// takes are short and silent, so a job that is submitted fails fast.
#include "controller_fixture.h"

namespace
{
using namespace controllertest;
using corvane::Role;

const juce::String noGuideAudio = "The guide has no audio at this region.";
const juce::String rateMismatch = "Guide and this track have different sample rates.";
const juce::String couldNotAlign = "Could not align this region.";

tarahost::Audio silence (double seconds, double sampleRate)
{
    return tarahost::Audio::silence (1, (int64_t) (seconds * sampleRate), sampleRate);
}

std::string addressOf (const tarahost::Source& source)
{
    return std::to_string ((int64_t) reinterpret_cast<intptr_t> (source.ref));
}

class Requests : public ControllerDocument
{
protected:
    Requests()
    {
        doc.beginEdit();
        guide = addTake ("Guide", 0, silence (2.0, 8000.0));
        dub = addTake ("Double", 1, silence (2.0, 8000.0));
        doc.endEdit();
        controller.setTrackRole (modelOf (*guide.track), Role::Guide);
    }

    void alignDouble() { controller.setTrackRole (modelOf (*dub.track), Role::Double); }

    // An older result for the double, made for other positions.
    std::shared_ptr<const corvane::RegionResult> giveOldResult()
    {
        auto result = std::make_shared<corvane::RegionResult>();
        result->renderedAudio = std::make_shared<juce::AudioBuffer<float>> (1, 16);
        result->signature = "older positions";
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        controller.results[modelOf (*dub.region)] = result;
        return result;
    }

    Take guide, dub;
};

TEST_F (Requests, SignatureHoldsTheRegionAndEveryGuideRegionPosition)
{
    doc.beginEdit();
    doc.updateRegion (*dub.region, { 1.5, 1.0, 0.25, 1.0 }, dub.track);
    auto other = addTake ("Other", 2, silence (4.0, 16000.0));
    doc.updateRegion (*guide.region, { 0.1234567, 1.0, 0.5, 1.0 }, guide.track);
    doc.remove (*other.region);
    doc.addRegion (*other.modification, guide.track, { 1234567.0, 1.0, 0.0, 1.0 });
    doc.endEdit();

    const std::string regionPart = "12000:2000:10000|";
    EXPECT_EQ (controller.signatureFor (modelOf (*dub.region), nullptr).toStdString(), regionPart);

    // The guide's regions in the track's order, each at its own source's rate.
    const auto expected = regionPart
                        + addressOf (*guide.source) + ":0.1234567:4000:12000;"
                        + addressOf (*other.source) + ":1234567:0:16000;";
    EXPECT_EQ (controller.signatureFor (modelOf (*dub.region), modelOf (*guide.track)).toStdString(), expected);
}

// A guide region's start is written exactly: late in a long song a move of a few milliseconds
// still changes what the double follows.
TEST_F (Requests, SignatureTellsGuideMovesApartAtAnyTime)
{
    for (const auto startSec : { 0.5, 1000.0, 3600.0, 86400.0 })
    {
        const auto signatureAt = [&] (double guideStartSec)
        {
            doc.beginEdit();
            doc.updateRegion (*guide.region, { guideStartSec, 2.0, 0.0, 2.0 }, guide.track);
            doc.endEdit();
            return controller.signatureFor (modelOf (*dub.region), modelOf (*guide.track));
        };

        const auto before = signatureAt (startSec);
        EXPECT_NE (signatureAt (startSec + 0.004), before) << "guide at " << startSec << " s moved by 4 ms";
        EXPECT_EQ (signatureAt (startSec), before);
    }
}

TEST_F (Requests, ManualShiftsAreTheEditsAndCutsInsideTheRegion)
{
    auto& modification = *modelOf (*dub.modification);
    EXPECT_TRUE (controller.manualFor (modelOf (*dub.region)).edits.empty());
    EXPECT_TRUE (controller.manualFor (modelOf (*dub.region)).cuts.empty());

    // The region's bounds in modification time fall on the source's samples: 1.00004 s is sample
    // 8000, so the region begins at 1.0 s and ends at 3.0 s.
    doc.beginEdit();
    doc.updateRegion (*dub.region, { 0.0, 1.99996, 1.00004, 1.99996 }, dub.track);
    doc.endEdit();

    const corvane::PhraseEdit edit { 0.01, 0.02, -0.03 };
    for (auto key : { 0.94, 0.96, 1.5, 2.99, 3.0 })
        modification.phraseEdits[key] = edit;

    modification.cuts = { 1.0, 1.25, 2.9999, 3.0, 3.5 };

    const auto manual = controller.manualFor (modelOf (*dub.region));
    ASSERT_EQ (manual.edits.size(), 3u);
    EXPECT_NEAR (manual.edits[0].first, -0.04, 1e-12) << "an edit keyed just before the start belongs to the region";
    EXPECT_NEAR (manual.edits[1].first, 0.5, 1e-12);
    EXPECT_NEAR (manual.edits[2].first, 1.99, 1e-12);
    EXPECT_EQ (manual.edits[1].second.head, 0.02);
    EXPECT_EQ (manual.edits[1].second.tail, -0.03);

    ASSERT_EQ (manual.cuts.size(), 2u);
    EXPECT_NEAR (manual.cuts[0], 0.25, 1e-12);
    EXPECT_NEAR (manual.cuts[1], 1.9999, 1e-12);
}

// Of a guide track with many regions, only those that overlap the double's region are read: a
// long one that starts far earlier is, neighbours that only touch it are not.
TEST_F (Requests, OnlyGuideRegionsOverlappingTheRegionAreRead)
{
    struct Part
    {
        const char* name;
        double startSec, seconds;
        bool read;
    };

    const std::vector<Part> parts { { "long, from far earlier", 0.0, 60.0, true },
                                    { "touching the start", 29.0, 1.0, false },
                                    { "inside", 30.5, 0.1, true },
                                    { "touching the end", 31.0, 1.0, false },
                                    { "far later", 45.0, 1.0, false } };
    std::vector<Take> takes;

    doc.beginEdit();
    doc.updateRegion (*guide.region, placementAt (50.0, 2.0), guide.track);
    doc.updateRegion (*dub.region, placementAt (30.0, 1.0), dub.track);

    // Added in reverse, so the track's order is not the timeline's.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
    {
        takes.push_back (addTake (part->name, 10, silence (part->seconds, 8000.0), 0.0));
        doc.remove (*takes.back().region);
        doc.addRegion (*takes.back().modification, guide.track, placementAt (part->startSec, part->seconds));
    }

    doc.endEdit();
    alignDouble();
    EXPECT_TRUE (isPending (*dub.region));

    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ (doc.readCount (*takes[parts.size() - 1 - i].source), parts[i].read ? 1 : 0) << parts[i].name;

    EXPECT_EQ (doc.readCount (*guide.source), 0);
    ASSERT_TRUE (waitForJobs());
}

TEST_F (Requests, GuideWithoutAudioAtTheRegionSubmitsNothing)
{
    doc.beginEdit();
    doc.updateRegion (*guide.region, placementAt (20.0, 2.0), guide.track);
    doc.endEdit();

    alignDouble();
    EXPECT_FALSE (anyPending());
    EXPECT_EQ (statusOf (*dub.region), noGuideAudio);

    const auto older = giveOldResult();
    controller.refreshAll();
    EXPECT_FALSE (anyPending());
    EXPECT_EQ (statusOf (*dub.region), noGuideAudio);
    EXPECT_EQ (resultOf (*dub.region), older) << "the older result plays on";
}

TEST_F (Requests, GuideAtAnotherRateIsReportedEvenWhereItDoesNotOverlap)
{
    doc.beginEdit();
    auto other = addTake ("Other", 2, silence (1.0, 16000.0));
    doc.remove (*other.region);
    doc.updateRegion (*guide.region, placementAt (20.0, 2.0), guide.track);
    doc.addRegion (*other.modification, guide.track, placementAt (30.0, 1.0));
    doc.endEdit();

    alignDouble();

    EXPECT_FALSE (anyPending());
    EXPECT_EQ (statusOf (*dub.region), rateMismatch);
}

TEST_F (Requests, GuideAudioAtTheRightRateIsAlignedDespiteARegionAtAnotherRate)
{
    // 15 ms is too short to align: the job fails fast.
    doc.beginEdit();
    auto other = addTake ("Other", 2, silence (1.0, 16000.0));
    doc.remove (*other.region);
    doc.addRegion (*other.modification, guide.track, placementAt (0.0, 1.0));
    doc.updateRegion (*dub.region, placementAt (0.0, 0.015), dub.track);
    doc.endEdit();

    alignDouble();
    ASSERT_TRUE (waitForJobs());
    const auto older = giveOldResult();
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        controller.statusMessages[modelOf (*dub.region)] = noGuideAudio;
    }

    controller.needsRefresh = false;
    controller.refreshAll();
    EXPECT_TRUE (isPending (*dub.region));
    EXPECT_EQ (statusOf (*dub.region), "");
    forgetChanges();

    // The failure is shown, the host is told, the older result stays.
    ASSERT_TRUE (waitForJobs());
    EXPECT_EQ (statusOf (*dub.region), couldNotAlign);
    EXPECT_EQ (resultOf (*dub.region), older);
    EXPECT_EQ (changesFor (*dub.region), 1u);
    EXPECT_FALSE (controller.needsRefresh) << "a failure is not retried by the timer";

    // Without a current result the region is requested again by the next refresh.
    controller.refreshAll();
    EXPECT_TRUE (isPending (*dub.region));
    ASSERT_TRUE (waitForJobs());
}

// The region moved while its job ran and the job failed: the failure was for positions the region
// no longer has, so the region is asked for again, as a result for old positions would be.
TEST_F (Requests, FailureForPositionsThatMovedIsRequestedAgain)
{
    // 15 ms is too short to align: the job fails.
    doc.beginEdit();
    doc.updateRegion (*dub.region, placementAt (0.0, 0.015), dub.track);
    doc.endEdit();

    alignDouble();
    ASSERT_TRUE (isPending (*dub.region));

    doc.beginEdit();
    doc.updateRegion (*dub.region, placementAt (0.5, 0.015), dub.track);
    doc.endEdit();
    controller.needsRefresh = false;
    controller.refreshAll();

    ASSERT_TRUE (waitForJobs());
    EXPECT_EQ (statusOf (*dub.region), couldNotAlign);

    // The next request reads the double's audio again.
    const auto reads = doc.readCount (*dub.source);
    EXPECT_TRUE (doc.plugIn().pumpUntil ([&] { return doc.readCount (*dub.source) > reads; }, 2000))
        << "the region is requested again at the next tick";
    ASSERT_TRUE (waitForJobs());
}

TEST_F (Requests, MissingSampleAccessIsRetriedByTheTimer)
{
    for (auto* source : { dub.source, guide.source })
    {
        SCOPED_TRACE (source == dub.source ? "the double's source" : "the guide's source");
        controller.setTrackRole (modelOf (*dub.track), Role::None);
        doc.setSampleAccess (*source, false);
        controller.needsRefresh = false;

        alignDouble();
        EXPECT_FALSE (anyPending());
        EXPECT_EQ (statusOf (*dub.region), "");
        EXPECT_TRUE (controller.needsRefresh);

        doc.plugIn().pump (400);
        EXPECT_TRUE (controller.needsRefresh) << "each tick tries again";
        EXPECT_FALSE (anyPending());

        // The silent takes fail at once, so the job may be asked for and answered within one
        // pump: the status it leaves tells that it ran.
        doc.setSampleAccess (*source, true);
        EXPECT_TRUE (doc.plugIn().pumpUntil ([this] { return isPending (*dub.region) || statusOf (*dub.region) != ""; }, 2000))
            << "the region is requested once sample access is back";
        ASSERT_TRUE (waitForJobs());
        EXPECT_EQ (statusOf (*dub.region), couldNotAlign);
    }
}

TEST_F (Requests, RegionWithoutLengthIsLeftAlone)
{
    doc.beginEdit();
    doc.updateRegion (*dub.region, { 0.5, 0.0, 0.0, 0.0 }, dub.track);
    doc.endEdit();

    alignDouble();
    EXPECT_FALSE (anyPending());
    EXPECT_EQ (statusOf (*dub.region), "");
}

TEST_F (Requests, DoubleWithoutAnyGuideIsAskedToChooseOne)
{
    controller.setTrackRole (modelOf (*guide.track), Role::None);
    alignDouble();
    EXPECT_EQ (statusOf (*dub.region), "Choose which guide this track follows.");
    EXPECT_FALSE (anyPending());

    const auto older = giveOldResult();
    forgetChanges();
    controller.refreshAll();

    EXPECT_EQ (statusOf (*dub.region), "Choose which guide this track follows.");
    EXPECT_EQ (resultOf (*dub.region), nullptr);
    EXPECT_EQ (changesFor (*dub.region), 1u);
}

} // namespace
