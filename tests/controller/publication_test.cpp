// What publication keeps while the user and the host keep changing things: only the newest job of
// a region is published, a result made with amounts, edits or cuts that changed meanwhile is
// rendered again, a job never lands on a region made later at the old one's address, and a region
// that leaves its double track stops playing aligned audio.
#include "controller_fixture.h"

#include <set>

namespace
{
using namespace controllertest;
using corvane::Role;

class Publication : public DemoPair
{
protected:
    corvane::CorvaneAudioModification& dubModification() { return *modelOf (*dub.modification); }

    // Runs the message loop until every job has run and its result has come back, calling seen
    // with each new result of the region on the way.
    template <typename Seen>
    bool settle (const tarahost::Region& region, Seen&& seen)
    {
        auto last = resultOf (region);
        const auto watch = [&]
        {
            const auto now = resultOf (region);

            if (now != last && now != nullptr)
                seen (*now);

            last = now;
        };

        const bool done = doc.plugIn().pumpUntil ([&]
        {
            watch();
            return controller.pool.getNumJobs() == 0 && ! anyPending();
        }, 60000);

        // Callbacks of jobs that have just finished are still on their way.
        for (int i = 0; i < 5; ++i)
        {
            doc.plugIn().pump (10);
            watch();
        }

        return done;
    }
};

// Two TIGHTNESS changes in quick succession: two re-renders run at once on the pool's two
// threads, and whichever finishes first, only the newer amount is ever published, and the
// region stays pending until it is.
TEST_F (Publication, OnlyTheNewestOfTwoJobsIsPublished)
{
    alignDouble();
    ASSERT_TRUE (waitForJobs());
    ASSERT_NE (resultOf (*dub.region), nullptr);

    for (const auto& [older, newer] : { std::pair { 0.5, 0.0 }, std::pair { 0.0, 0.75 }, std::pair { 0.25, 1.0 } })
    {
        SCOPED_TRACE ("older " + std::to_string (older) + ", newer " + std::to_string (newer));
        dubModification().timingAmount = older;
        controller.rerenderRegion (modelOf (*dub.region));
        dubModification().timingAmount = newer;
        controller.rerenderRegion (modelOf (*dub.region));

        std::vector<double> published;
        ASSERT_TRUE (settle (*dub.region, [&] (const corvane::RegionResult& result)
        {
            published.push_back (result.timingAmount);
            EXPECT_TRUE (result.timingAmount == newer || ! isPending (*dub.region))
                << "the region stays pending until its newest job is published";
        }));

        EXPECT_EQ (published, std::vector<double> { newer });
        EXPECT_EQ (resultOf (*dub.region)->timingAmount, newer);
    }
}

// The user changes the amounts, the edits or the cuts while the region's alignment runs; the
// published result is rendered again so that what plays is what the modification holds.
TEST_F (Publication, ChangesMadeWhileAligningAreRenderedAfterPublication)
{
    struct Case
    {
        const char* name;
        bool alignedBefore;  // an older result for other positions exists while the new job runs
        double timingAmount;
        double pitchAmount;
        bool addCut;
    };

    for (const auto& c : { Case { "first alignment, TIGHTNESS", false, 0.0, 0.0, false },
                           Case { "first alignment, PITCH", false, 1.0, 0.5, false },
                           Case { "realignment after a guide move, TIGHTNESS and a cut", true, 0.25, 0.0, true } })
    {
        SCOPED_TRACE (c.name);
        controller.setTrackRole (modelOf (*dub.track), Role::None);
        dubModification().timingAmount = 1.0;
        dubModification().pitchAmount = 0.0;
        dubModification().cuts.clear();

        double cutSec = 0.0;

        if (c.alignedBefore)
        {
            alignDouble();
            ASSERT_TRUE (waitForJobs());
            const auto older = resultOf (*dub.region);
            ASSERT_NE (older, nullptr);
            ASSERT_FALSE (older->phrases.empty());
            cutSec = (older->phrases.front().sourceStart + older->phrases.front().sourceEnd) / 2.0;

            doc.beginEdit();
            auto moved = guide.region->placement;
            moved.startInPlaybackTime = moved.startInPlaybackTime > 0.0 ? 0.0 : 0.03;
            doc.updateRegion (*guide.region, moved, guide.track);
            doc.endEdit();
            controller.needsRefresh = false;
            controller.refreshAll();
        }
        else
        {
            alignDouble();
        }

        ASSERT_TRUE (isPending (*dub.region));
        dubModification().timingAmount = c.timingAmount;
        dubModification().pitchAmount = c.pitchAmount;

        if (c.addCut)
            dubModification().cuts.insert (cutSec);

        controller.rerenderRegion (modelOf (*dub.region));

        ASSERT_TRUE (settle (*dub.region, [] (const corvane::RegionResult&) {}));
        const auto result = resultOf (*dub.region);
        ASSERT_NE (result, nullptr);
        EXPECT_EQ (result->timingAmount, c.timingAmount);
        EXPECT_EQ (result->pitchAmount, c.pitchAmount);
        EXPECT_EQ (result->signature, currentSignature (*dub.region)) << "made for the current positions";

        const bool cutShown = std::any_of (result->phrases.begin(), result->phrases.end(),
                                           [] (const auto& phrase) { return phrase.endsAtCut; });
        EXPECT_EQ (cutShown, c.addCut);
    }
}

// Regions are told apart by more than their address: a job of a destroyed region never publishes
// onto a region that the allocator later placed at the same address.
TEST_F (Publication, JobOfADestroyedRegionNeverLandsOnItsSuccessor)
{
    // A second region keeps the track a double when the first is replaced; it lies where the
    // guide has no audio, so it asks for nothing itself.
    doc.beginEdit();
    addRegion (dub, *dub.track, placementAt (100.0, 1.0));
    auto& silentSource = doc.addSource ("silent", tarahost::Audio::silence (1, (int64_t) demoTakes().dub.size(),
                                                                            demoTakes().sampleRate));
    auto& silentModification = doc.addModification (silentSource, "silent");
    doc.endEdit();

    alignDouble();
    ASSERT_TRUE (isPending (*dub.region));
    auto* const oldAddress = modelOf (*dub.region);
    const auto oldTicket = controller.newestJobs.at (oldAddress).ticket;
    const auto placement = dub.region->placement;

    // A region of a silent take in the same place, at the same address if the allocator gives it.
    tarahost::Region* successor = dub.region;

    for (int attempt = 0; attempt < 8 && modelOf (*successor) != nullptr; ++attempt)
    {
        doc.beginEdit();
        doc.remove (*successor);
        successor = &doc.addRegion (silentModification, dub.track, placement);
        doc.endEdit();

        if (modelOf (*successor) == oldAddress)
            break;
    }

    controller.needsRefresh = false;
    controller.refreshAll();

    // Where the allocator holds freed memory back (as the sanitizers do), the old job's
    // callback is delivered for the successor's address by hand.
    if (modelOf (*successor) != oldAddress)
    {
        auto audio = std::make_shared<juce::AudioBuffer<float>> (1, 16);
        audio->clear();
        audio->setSample (0, 0, 0.5f);

        auto vocal = std::make_shared<corvane::RegionResult>();
        vocal->renderedAudio = vocal->unalignedAudio = audio;
        vocal->signature = currentSignature (*successor);
        controller.publish (modelOf (*successor), oldTicket, vocal);
        EXPECT_FALSE (resultOf (*successor)) << "the new region plays another region's aligned vocal";
    }

    ASSERT_TRUE (settle (*successor, [&] (const corvane::RegionResult& result)
    {
        ASSERT_NE (result.unalignedAudio, nullptr);
        EXPECT_EQ (result.unalignedAudio->getMagnitude (0, result.unalignedAudio->getNumSamples()), 0.0f)
            << "the new region plays another region's aligned vocal";
    }));
}

// A region that the host moves off its double track plays its own audio again at once: its
// result is dropped and no track counts it as aligned.
TEST_F (Publication, RegionThatLeavesItsDoubleTrackDropsItsResult)
{
    for (const bool toGuide : { false, true })
    {
        SCOPED_TRACE (toGuide ? "moved onto the guide track" : "moved onto a track without a role");
        alignDouble();
        ASSERT_TRUE (waitForJobs());
        ASSERT_NE (resultOf (*dub.region), nullptr);
        forgetChanges();

        doc.beginEdit();
        auto& target = toGuide ? *guide.track : doc.addTrack ("Other", 2);
        doc.updateRegion (*dub.region, dub.region->placement, &target);
        doc.endEdit();

        EXPECT_FALSE (resultOf (*dub.region)) << "dropped with the host's edit";
        EXPECT_EQ (controller.getTrackStatus (modelOf (target)).numAligned, 0);
        EXPECT_GE (changesFor (*dub.region), 1u) << "the host hears that the region sounds different";

        doc.plugIn().pump (400);
        EXPECT_EQ (resultOf (*dub.region), nullptr);
        EXPECT_FALSE (anyPending());

        // Back on the double track for the next case.
        doc.beginEdit();
        doc.updateRegion (*dub.region, dub.region->placement, dub.track);
        doc.endEdit();
        controller.setTrackRole (modelOf (*dub.track), Role::None);
    }
}

} // namespace
