// Alignment of real takes through the whole pipeline: a guide and a double sung with known timing
// offsets, requested by refreshAll, analysed on the pool and published on the message thread.
#include "controller_fixture.h"

#include <cmath>

namespace
{
using namespace controllertest;
using corvane::Role;

// RMS per 10 ms block.
std::vector<double> envelope (const float* samples, int numSamples, double sampleRate)
{
    const auto block = (int) (0.01 * sampleRate);
    std::vector<double> rms;

    for (int start = 0; start + block <= numSamples; start += block)
    {
        double sum = 0.0;

        for (int i = start; i < start + block; ++i)
            sum += (double) samples[i] * samples[i];

        rms.push_back (std::sqrt (sum / block));
    }

    return rms;
}

double correlation (const std::vector<double>& a, const std::vector<double>& b)
{
    const auto n = std::min (a.size(), b.size());
    double meanA = 0.0, meanB = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        meanA += a[i];
        meanB += b[i];
    }

    meanA /= (double) n;
    meanB /= (double) n;
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }

    return ab / std::sqrt (aa * bb);
}

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

class Alignment : public DemoPair
{
protected:
    Alignment()
    {
        controller.changeBroadcaster.addChangeListener (&changes);
    }

    ~Alignment() override
    {
        controller.changeBroadcaster.removeChangeListener (&changes);
    }

    void alignAndWait()
    {
        alignDouble();
        ASSERT_TRUE (waitForJobs());
    }

    ChangeCounter changes;
};

TEST_F (Alignment, PublishesTheAlignedDoubleAndTellsTheHost)
{
    alignDouble();
    EXPECT_TRUE (isPending (*dub.region));
    EXPECT_FALSE (isPending (*guide.region)) << "guides are not aligned";
    forgetChanges();

    ASSERT_TRUE (waitForJobs());
    doc.plugIn().pump (20);

    const auto result = resultOf (*dub.region);
    ASSERT_NE (result, nullptr);
    ASSERT_NE (result->renderedAudio, nullptr);
    ASSERT_NE (result->analysis, nullptr);
    EXPECT_NE (result->guidePitch, nullptr);
    EXPECT_NE (result->dubPitch, nullptr);
    EXPECT_EQ (result->region, modelOf (*dub.region));
    EXPECT_EQ (result->signature, currentSignature (*dub.region));
    EXPECT_EQ (result->playStart, 0);
    EXPECT_EQ (result->sampleRate, demoTakes().sampleRate);

    const auto numSamples = (int) demoTakes().dub.size();
    EXPECT_EQ (result->unalignedAudio->getNumSamples(), numSamples);
    EXPECT_EQ (result->guideAudio->getNumChannels(), 1);
    EXPECT_EQ (result->guideAudio->getNumSamples(), numSamples);
    EXPECT_EQ (result->renderedAudio->getNumChannels(), 1);
    EXPECT_EQ (result->renderedAudio->getNumSamples(), numSamples);

    // What was mixed as the guide is the guide, and what was read as the double is the double.
    EXPECT_EQ (result->guideAudio->getSample (0, numSamples / 2), demoTakes().guide[(size_t) numSamples / 2]);
    EXPECT_EQ (result->unalignedAudio->getSample (0, numSamples / 2), demoTakes().dub[(size_t) numSamples / 2]);

    // The double's notes lie up to 80 ms off the guide's; the aligned double follows the guide.
    EXPECT_GT (result->avgCorrectionMs, 5.0);
    EXPECT_LT (result->avgCorrectionMs, 80.0);
    EXPECT_LT (result->maxCorrectionMs, 200.0);

    const auto rate = demoTakes().sampleRate;
    const auto guideEnvelope = envelope (demoTakes().guide.data(), numSamples, rate);
    const auto before = correlation (envelope (demoTakes().dub.data(), numSamples, rate), guideEnvelope);
    const auto after = correlation (envelope (result->renderedAudio->getReadPointer (0), numSamples, rate), guideEnvelope);
    EXPECT_GT (after, before + 0.05) << "before " << before << ", after " << after;

    const auto status = controller.getTrackStatus (modelOf (*dub.track));
    EXPECT_EQ (status.numRegions, 1);
    EXPECT_EQ (status.numAligned, 1);
    EXPECT_EQ (status.numPending, 0);
    EXPECT_EQ (status.message, "");
    EXPECT_DOUBLE_EQ (status.avgCorrectionMs, result->avgCorrectionMs);

    EXPECT_EQ (changesFor (*dub.region), 1u);
    EXPECT_EQ (changesFor (*guide.region), 0u);
    EXPECT_EQ (doc.contentChanges().front().flags, 30u);
    EXPECT_GE (changes.messages, 2) << "one when the job was submitted, one when it was published";
}

TEST_F (Alignment, CurrentResultIsNotRequestedAgainUntilPositionsChange)
{
    alignAndWait();
    const auto first = resultOf (*dub.region);
    ASSERT_NE (first, nullptr);
    const auto reads = doc.readCount (*dub.source);

    for (int i = 0; i < 3; ++i)
        controller.refreshAll();

    doc.plugIn().pump (400);
    EXPECT_FALSE (isPending (*dub.region));
    EXPECT_EQ (doc.readCount (*dub.source), reads);
    EXPECT_EQ (resultOf (*dub.region), first);

    // An edit that moves nothing (the double's track renamed) leaves its signature as it was.
    doc.beginEdit();
    doc.updateTrack (*dub.track, std::string ("Renamed double"), dub.track->orderIndex);
    doc.endEdit();

    EXPECT_TRUE (doc.plugIn().pumpUntil ([this] { return ! controller.needsRefresh; }, 5000)) << "the timer has run the refresh";
    EXPECT_FALSE (isPending (*dub.region));
    EXPECT_EQ (resultOf (*dub.region), first);

    // Moving the guide's region moves what the double follows: aligned again at the next tick.
    doc.beginEdit();
    auto moved = guide.region->placement;
    moved.startInPlaybackTime = 0.05;
    doc.updateRegion (*guide.region, moved, guide.track);
    doc.endEdit();

    ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return isPending (*dub.region); }, 2000));
    ASSERT_TRUE (waitForJobs());

    const auto second = resultOf (*dub.region);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_EQ (second->signature, currentSignature (*dub.region));
    EXPECT_NE (second->signature, first->signature);

    // So does moving the double's own region.
    doc.beginEdit();
    auto later = dub.region->placement;
    later.startInPlaybackTime = 0.02;
    doc.updateRegion (*dub.region, later, dub.track);
    doc.endEdit();

    ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return isPending (*dub.region); }, 2000));
    ASSERT_TRUE (waitForJobs());
    EXPECT_EQ (resultOf (*dub.region)->signature, currentSignature (*dub.region));
    EXPECT_EQ (resultOf (*dub.region)->playStart, (int64_t) std::floor (0.02 * demoTakes().sampleRate + 0.5));
}

// A refresh while the job runs leaves the region alone; the result that comes back was made for
// the old positions, so the next tick asks again.
TEST_F (Alignment, PositionsThatMoveWhileAligningAreAlignedAgainAtTheNextTick)
{
    alignDouble();
    ASSERT_TRUE (isPending (*dub.region));

    doc.beginEdit();
    auto moved = guide.region->placement;
    moved.startInPlaybackTime = 0.05;
    doc.updateRegion (*guide.region, moved, guide.track);
    doc.endEdit();

    controller.needsRefresh = false;
    controller.refreshAll();

    // Up to the first result only: waiting for every job would also wait for the one that the
    // next tick starts.
    ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return resultOf (*dub.region) != nullptr; }, 60000));

    const auto stale = resultOf (*dub.region);
    EXPECT_NE (stale->signature, currentSignature (*dub.region));
    // The next tick asks again, or already has when it fell in the same turn of the message loop.
    EXPECT_TRUE (controller.needsRefresh || isPending (*dub.region));

    ASSERT_TRUE (doc.plugIn().pumpUntil ([this]
    {
        const auto result = resultOf (*dub.region);
        return ! anyPending() && result != nullptr && result->signature == currentSignature (*dub.region);
    }, 60000));
}

TEST_F (Alignment, EveryRegionOfADoubleGetsItsOwnJob)
{
    const auto half = demoSeconds() / 2.0;

    doc.beginEdit();
    doc.updateRegion (*dub.region, placementAt (0.0, half), dub.track);
    auto& second = addRegion (dub, *dub.track, placementAt (half, half, half));
    doc.endEdit();

    alignDouble();
    EXPECT_TRUE (isPending (*dub.region));
    EXPECT_TRUE (isPending (second));
    ASSERT_TRUE (waitForJobs());

    const auto first = resultOf (*dub.region), later = resultOf (second);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (later, nullptr);
    EXPECT_NE (first->signature, later->signature);
    EXPECT_EQ (later->playStart, (int64_t) std::floor (half * demoTakes().sampleRate + 0.5));
    EXPECT_EQ (later->unalignedAudio->getSample (0, 100), demoTakes().dub[(size_t) later->playStart + 100]);
    EXPECT_EQ (controller.getTrackStatus (modelOf (*dub.track)).numAligned, 2);
}

TEST_F (Alignment, DoubleThatLosesItsGuideDropsItsResult)
{
    alignAndWait();
    ASSERT_NE (resultOf (*dub.region), nullptr);
    forgetChanges();

    controller.setTrackRole (modelOf (*guide.track), Role::None);

    EXPECT_EQ (resultOf (*dub.region), nullptr);
    EXPECT_EQ (statusOf (*dub.region), "Choose which guide this track follows.");
    EXPECT_EQ (controller.getTrackStatus (modelOf (*dub.track)).message, "Choose which guide this track follows.");
    EXPECT_EQ (changesFor (*dub.region), 1u);
    EXPECT_FALSE (isPending (*dub.region));
}

TEST_F (Alignment, DoubleReleasedWhileItsJobRunsKeepsNoResult)
{
    alignDouble();
    ASSERT_TRUE (isPending (*dub.region));

    // Its job is of no more use and is asked to stop.
    controller.setTrackRole (modelOf (*dub.track), Role::None);
    EXPECT_FALSE (isPending (*dub.region));

    ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return controller.pool.getNumJobs() == 0; }, 60000));
    doc.plugIn().pump (50);
    EXPECT_EQ (resultOf (*dub.region), nullptr);
    EXPECT_EQ (statusOf (*dub.region), "");
}

TEST_F (Alignment, RegionDestroyedWhileItsJobRunsIsForgotten)
{
    alignDouble();
    ASSERT_TRUE (isPending (*dub.region));

    doc.beginEdit();
    doc.remove (*dub.region);
    doc.endEdit();
    EXPECT_FALSE (anyPending());

    // The job runs to its end and its result finds no region: no store, no notification for a
    // region the host no longer has (the host would report that as a broken rule).
    ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return controller.pool.getNumJobs() == 0; }, 60000));
    doc.plugIn().pump (50);

    const corvane::StateLock::ScopedLockType lock (controller.stateLock);
    EXPECT_TRUE (controller.results.empty());
    EXPECT_TRUE (controller.statusMessages.empty());
}

TEST_F (Alignment, RerenderUsesTheStoredAnalysisWithTheNewAmounts)
{
    alignAndWait();
    const auto aligned = resultOf (*dub.region);
    ASSERT_NE (aligned, nullptr);
    ASSERT_FALSE (aligned->phrases.empty());
    forgetChanges();
    const auto messagesBefore = changes.messages;

    // The same amounts render the same audio again, from the stored analysis alone.
    const auto reads = doc.readCount (*dub.source);
    controller.rerenderRegion (modelOf (*dub.region));
    EXPECT_TRUE (isPending (*dub.region));
    doc.plugIn().pump (1);
    EXPECT_EQ (changes.messages, messagesBefore) << "the editor sends its own change message";
    ASSERT_TRUE (waitForJobs());

    const auto again = resultOf (*dub.region);
    ASSERT_NE (again, aligned);
    EXPECT_EQ (doc.readCount (*dub.source), reads);
    EXPECT_EQ (again->analysis, aligned->analysis);
    EXPECT_EQ (again->unalignedAudio, aligned->unalignedAudio);
    EXPECT_EQ (again->guideAudio, aligned->guideAudio);
    EXPECT_EQ (again->guidePitch, aligned->guidePitch);
    EXPECT_EQ (again->signature, aligned->signature);
    EXPECT_EQ (again->playStart, aligned->playStart);
    ASSERT_NE (again->renderedAudio, aligned->renderedAudio);
    EXPECT_EQ (again->renderedAudio->getNumSamples(), aligned->renderedAudio->getNumSamples());

    for (int i = 0; i < aligned->renderedAudio->getNumSamples(); i += 97)
        ASSERT_EQ (again->renderedAudio->getSample (0, i), aligned->renderedAudio->getSample (0, i)) << i;

    EXPECT_EQ (changesFor (*dub.region), 1u);

    // New amounts and a phrase edit, keyed by the phrase's start in modification time.
    auto& modification = *modelOf (*dub.modification);
    modification.timingAmount = 0.0;
    modification.pitchAmount = 0.5;
    modification.phraseEdits[aligned->phrases.front().sourceStart] = { 0.03, 0.0, 0.0 };
    controller.rerenderRegion (modelOf (*dub.region));
    ASSERT_TRUE (waitForJobs());

    const auto edited = resultOf (*dub.region);
    ASSERT_NE (edited, again);
    EXPECT_EQ (edited->analysis, aligned->analysis);
    EXPECT_EQ (edited->timingAmount, 0.0);
    EXPECT_EQ (edited->pitchAmount, 0.5);
    EXPECT_NEAR (edited->phrases.front().offset, 0.03, 0.003);
    EXPECT_NE (edited->avgCorrectionMs, aligned->avgCorrectionMs);

    // Nothing to render from without a stored result.
    controller.rerenderRegion (modelOf (*guide.region));
    controller.rerenderRegion (nullptr);
    EXPECT_FALSE (anyPending());
}

// From the next block on the instance plays what was published, sample for sample.
TEST_F (Alignment, PublishedResultIsWhatTheInstancePlays)
{
    alignAndWait();
    const auto result = resultOf (*dub.region);
    ASSERT_NE (result, nullptr);

    tarahost::Instance instance (linkedPlugIn());
    ASSERT_TRUE (instance.bind (doc));
    instance.addToRenderer (*dub.region);
    ASSERT_TRUE (instance.prepare (demoTakes().sampleRate, 512));

    const auto numSamples = result->renderedAudio->getNumSamples();
    const auto out = instance.render (0, numSamples, { .offline = true });
    ASSERT_EQ (out.numSamples(), numSamples);

    for (int i = 0; i < numSamples; ++i)
        ASSERT_EQ (out.channels[0][(size_t) i], result->renderedAudio->getSample (0, i)) << i;

    instance.release();
}

// The document goes while its jobs run: the controller waits for the running jobs, drops the
// queued ones, and the callbacks that come after it find nothing.
TEST (AlignmentShutdown, ControllerDestroyedWithJobsInFlight)
{
    // JUCE outlives the document here, so the callbacks that come late are delivered.
    const juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI> runtime;
    const auto& takes = demoTakes();
    auto doc = std::make_unique<tarahost::Document> (linkedPlugIn());
    auto& controller = controllerOf (*doc);

    doc->beginEdit();
    auto& guideTrack = doc->addTrack ("Guide", 0);
    auto& guideMod = doc->addModification (doc->addSource ("guide", monoAudio (takes.guide, takes.sampleRate)), "guide");
    doc->addRegion (guideMod, &guideTrack, placementAt (0.0, demoSeconds()));
    auto& dubTrack = doc->addTrack ("Double", 1);
    auto& dubMod = doc->addModification (doc->addSource ("double", monoAudio (takes.dub, takes.sampleRate)), "double");

    for (int i = 0; i < 3; ++i)
        doc->addRegion (dubMod, &dubTrack, placementAt (0.0, demoSeconds()));

    doc->endEdit();

    controller.setTrackRole (modelOf (guideTrack), Role::Guide);
    controller.setTrackRole (modelOf (dubTrack), Role::Double);
    ASSERT_EQ (controller.pool.getNumJobs(), 3) << "two running, one waiting";

    const auto violations = doc->violations();
    doc.reset();
    linkedPlugIn().pump (100);
    EXPECT_TRUE (violations.empty());
}

} // namespace
