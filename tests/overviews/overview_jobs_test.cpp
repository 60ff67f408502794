// Overviews as the editor asks for them: made on the controller's pool from the host's audio,
// stored on the message thread, cached by key, renewed when a region moves, and left alone when
// the region, its source or the controller goes while the job is under way.
#include "../controller/controller_fixture.h"

#include <atomic>
#include <thread>

namespace
{
using namespace controllertest;
using SharedOverview = std::shared_ptr<const corvane::Overview>;

constexpr double rampRate = 8000.0;

// Stereo, one second: the channel mean of sample i is exactly -i / 65536, so each bucket's minimum
// tells which source samples were read.
tarahost::Audio rampAudio()
{
    tarahost::Audio audio;
    audio.sampleRate = rampRate;
    audio.channels.assign (2, std::vector<float> (8000));

    for (size_t i = 0; i < 8000; ++i)
    {
        audio.channels[0][i] = (float) i / 65536.0f;
        audio.channels[1][i] = -3.0f * (float) i / 65536.0f;
    }

    return audio;
}

// The cache key: the source's identity, playStart, modStart and length.
juce::String keyOf (const tarahost::Source& source, int64_t playStart, int64_t modStart, int64_t length)
{
    return juce::String (std::to_string ((int64_t) reinterpret_cast<intptr_t> (source.ref)) + ":" + std::to_string (playStart)
                         + ":" + std::to_string (modStart) + ":" + std::to_string (length));
}

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

// Keeps both pool threads busy until it is destroyed, so that jobs added meanwhile wait.
class PoolBlocker
{
public:
    explicit PoolBlocker (juce::ThreadPool& pool)
    {
        for (int i = 0; i < pool.getNumThreads(); ++i)
            pool.addJob (new Blocker (state), true);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (state->started < pool.getNumThreads() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_EQ (state->started, pool.getNumThreads());
    }

    ~PoolBlocker() { state->release.signal(); }

private:
    struct State
    {
        juce::WaitableEvent release { true };
        std::atomic<int> started { 0 };
    };

    struct Blocker : juce::ThreadPoolJob
    {
        explicit Blocker (std::shared_ptr<State> s) : ThreadPoolJob ("Blocker"), state (std::move (s)) {}

        JobStatus runJob() override
        {
            ++state->started;

            while (! state->release.wait (5) && ! shouldExit())
            {
            }

            return jobHasFinished;
        }

        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

class Overviews : public ControllerDocument
{
protected:
    Overviews() { controller.changeBroadcaster.addChangeListener (&changes); }
    ~Overviews() override { controller.changeBroadcaster.removeChangeListener (&changes); }

    // A track with one region playing a new source at the given placement.
    Take addPlaced (const std::string& name, tarahost::Audio audio, tarahost::Placement placement, bool sampleAccess = true)
    {
        Take take;
        const auto id = std::to_string (nextId++);
        take.track = &doc.addTrack (name, nextId);
        take.source = &doc.addSource ("source-" + id, std::move (audio), sampleAccess);
        take.modification = &doc.addModification (*take.source, "modification-" + id);
        take.region = &doc.addRegion (*take.modification, take.track, placement);
        return take;
    }

    std::vector<SharedOverview> ask (const tarahost::Track& track) { return controller.getTrackOverviews (modelOf (track)); }

    std::set<const ara::ARAPlaybackRegion*> pendingOverviews()
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return controller.pendingOverviews;
    }

    size_t numStored()
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return controller.overviews.size();
    }

    // Runs the message loop until every overview job has been answered, and then once more for
    // the change message that the answer sends.
    bool waitForOverviews()
    {
        const auto done = doc.plugIn().pumpUntil ([this] { return pendingOverviews().empty(); }, 10000);
        doc.plugIn().pump();
        return done;
    }

    // The overviews once the jobs that this call starts have ended.
    std::vector<SharedOverview> askAndWait (const tarahost::Track& track)
    {
        ask (track);
        EXPECT_TRUE (waitForOverviews());
        return ask (track);
    }

    ChangeCounter changes;
};

TEST_F (Overviews, OverviewShowsTheRegionsSpanAtItsPlaceOnTheTimeline)
{
    doc.beginEdit();
    auto take = addPlaced ("Lead", rampAudio(), { 0.5, 0.5, 0.25, 0.5 });
    doc.endEdit();

    EXPECT_TRUE (ask (*take.track).empty()) << "nothing is cached before the first job ends";
    EXPECT_EQ (pendingOverviews(), std::set<const ara::ARAPlaybackRegion*> { modelOf (*take.region) });

    const auto messagesBefore = changes.messages;
    ASSERT_TRUE (waitForOverviews());
    EXPECT_GT (changes.messages, messagesBefore);

    const auto shown = ask (*take.track);
    ASSERT_EQ (shown.size(), 1u);
    const auto& overview = *shown.front();
    EXPECT_EQ (overview.playStart, 4000);
    EXPECT_EQ (overview.numSamples, 4000);
    EXPECT_EQ (overview.sampleRate, rampRate);
    EXPECT_EQ (overview.samplesPerBucket, 64);
    EXPECT_EQ (overview.key, keyOf (*take.source, 4000, 2000, 4000));
    ASSERT_EQ (overview.minima.size(), 63u);
    ASSERT_EQ (overview.maxima.size(), 63u);

    // The read starts at the region's start in its source, 2000; the last bucket ends at 5999.
    for (size_t b = 0; b < 63; ++b)
    {
        const auto lastRead = 2000 + std::min ((int) b * 64 + 63, 3999);
        ASSERT_EQ (overview.minima[b], -(float) lastRead / 65536.0f) << b;
        ASSERT_EQ (overview.maxima[b], 0.0f) << b;
    }
}

// A real take: every bucket against the take's own samples at the region's place.
TEST_F (Overviews, OverviewOfASungTakeMatchesItsSamples)
{
    const auto& takes = demoTakes();
    const auto rate = takes.sampleRate;
    doc.beginEdit();
    auto take = addPlaced ("Lead", monoAudio (takes.guide, rate), { 2.0, 5.0, 1.0, 5.0 });
    doc.endEdit();

    const auto shown = askAndWait (*take.track);
    ASSERT_EQ (shown.size(), 1u);
    const auto& overview = *shown.front();
    const auto first = (size_t) std::floor (1.0 * rate + 0.5);
    const auto length = (size_t) std::floor (5.0 * rate + 0.5);
    EXPECT_EQ (overview.playStart, (int64_t) std::floor (2.0 * rate + 0.5));
    ASSERT_EQ (overview.numSamples, (int64_t) length);
    ASSERT_EQ (overview.minima.size(), (length + 63) / 64);

    float loudest = 0.0f;

    for (size_t b = 0; b < overview.minima.size(); ++b)
    {
        float lo = 0.0f, hi = 0.0f;

        for (size_t j = b * 64; j < std::min (b * 64 + 64, length); ++j)
        {
            lo = std::min (lo, takes.guide[first + j]);
            hi = std::max (hi, takes.guide[first + j]);
        }

        ASSERT_EQ (overview.minima[b], lo) << b;
        ASSERT_EQ (overview.maxima[b], hi) << b;
        loudest = std::max (loudest, hi);
    }

    EXPECT_GT (loudest, 0.05f) << "the span holds singing";
}

TEST_F (Overviews, SpanIsTheShorterOfPlaybackAndModification)
{
    struct Case
    {
        const char* what;
        tarahost::Placement placement;
        int64_t length; // 0: no job
    };

    // Without time-stretching both spans last equally long (the host may not send otherwise), but
    // each is rounded to samples on its own: 2000.2 samples from 0.4 cover samples 0 to 2001 on
    // the timeline, from 0.0 samples 0 to 2000 in the source.
    const double duration = 2000.2 / rampRate, offset = 0.4 / rampRate;
    const std::vector<Case> cases {
        { "playback span a sample longer than the modification's", { offset, duration, 0.0, duration }, 2000 },
        { "modification span a sample longer than the playback's", { 0.0, duration, offset, duration }, 2000 },
        { "no duration", { 0.5, 0.0, 0.0, 0.0 }, 0 },
    };

    doc.beginEdit();
    std::vector<Take> takes;
    for (const auto& c : cases)
        takes.push_back (addPlaced (c.what, rampAudio(), c.placement));
    doc.endEdit();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        const auto shown = askAndWait (*takes[i].track);

        if (cases[i].length == 0)
        {
            EXPECT_TRUE (shown.empty());
            continue;
        }

        ASSERT_EQ (shown.size(), 1u);
        EXPECT_EQ (shown.front()->numSamples, cases[i].length);
        EXPECT_EQ (shown.front()->key, keyOf (*takes[i].source, shown.front()->playStart,
                                                  (int64_t) (cases[i].placement.startInModificationTime * rampRate),
                                                  cases[i].length));
    }

    EXPECT_EQ (numStored(), 2u);
}

TEST_F (Overviews, CurrentOverviewIsReturnedWithoutAnotherJob)
{
    doc.beginEdit();
    auto take = addPlaced ("Lead", rampAudio(), { 0.0, 1.0, 0.0, 1.0 });
    doc.endEdit();

    // Asked twice before the first job has run: one job.
    {
        PoolBlocker blocker (controller.pool);
        ask (*take.track);
        ask (*take.track);
        EXPECT_EQ (controller.pool.getNumJobs(), controller.pool.getNumThreads() + 1);
    }

    ASSERT_TRUE (waitForOverviews());
    const auto reads = doc.readCount (*take.source);
    EXPECT_GE (reads, 1);

    const auto first = ask (*take.track);
    ASSERT_EQ (first.size(), 1u);

    for (int i = 0; i < 3; ++i)
    {
        const auto again = ask (*take.track);
        ASSERT_EQ (again.size(), 1u);
        EXPECT_EQ (again.front(), first.front());
    }

    EXPECT_TRUE (pendingOverviews().empty());
    EXPECT_EQ (doc.readCount (*take.source), reads) << "no job read the source again";
}

TEST_F (Overviews, MovedRegionShowsItsOldOverviewUntilTheNewOneArrives)
{
    doc.beginEdit();
    auto take = addPlaced ("Lead", rampAudio(), { 0.0, 0.5, 0.0, 0.5 });
    doc.endEdit();

    const auto before = askAndWait (*take.track);
    ASSERT_EQ (before.size(), 1u);
    EXPECT_EQ (before.front()->playStart, 0);

    doc.beginEdit();
    doc.updateRegion (*take.region, { 1.0, 0.5, 0.0, 0.5 }, take.track);
    doc.endEdit();

    const auto stale = ask (*take.track);
    ASSERT_EQ (stale.size(), 1u);
    EXPECT_EQ (stale.front(), before.front());
    EXPECT_EQ (pendingOverviews().size(), 1u);

    ASSERT_TRUE (waitForOverviews());
    const auto moved = ask (*take.track);
    ASSERT_EQ (moved.size(), 1u);
    EXPECT_EQ (moved.front()->playStart, 8000);
    EXPECT_EQ (moved.front()->key, keyOf (*take.source, 8000, 0, 4000));
    EXPECT_EQ (moved.front()->minima, before.front()->minima) << "the same audio at another place";

    // A change that leaves the same samples in the same place (the track renamed) keeps it.
    doc.beginEdit();
    doc.updateTrack (*take.track, std::string ("Renamed"), take.track->orderIndex);
    doc.endEdit();
    EXPECT_EQ (ask (*take.track).front(), moved.front());
    EXPECT_TRUE (pendingOverviews().empty());

    // Another start in the source does change it.
    doc.beginEdit();
    doc.updateRegion (*take.region, { 1.0, 0.5, 0.125, 0.5 }, take.track);
    doc.endEdit();
    const auto slid = askAndWait (*take.track);
    ASSERT_EQ (slid.size(), 1u);
    EXPECT_EQ (slid.front()->key, keyOf (*take.source, 8000, 1000, 4000));
    EXPECT_EQ (slid.front()->minima.front(), -1063.0f / 65536.0f);
}

TEST_F (Overviews, OnlyRegionsWithAStoredOverviewAreReturned)
{
    doc.beginEdit();
    auto& track = doc.addTrack ("Lead", 0);
    std::vector<tarahost::Source*> sources;
    std::vector<tarahost::Region*> regions;

    for (int i = 0; i < 3; ++i)
    {
        sources.push_back (&doc.addSource ("source-" + std::to_string (i), rampAudio(), i == 1));
        auto& modification = doc.addModification (*sources.back(), "modification-" + std::to_string (i));
        regions.push_back (&doc.addRegion (modification, &track, placementAt (i, 1.0)));
    }

    doc.endEdit();

    EXPECT_TRUE (ask (track).empty());
    EXPECT_EQ (pendingOverviews(), std::set<const ara::ARAPlaybackRegion*> { modelOf (*regions[1]) })
        << "no job without sample access";
    ASSERT_TRUE (waitForOverviews());

    const auto one = ask (track);
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one.front()->playStart, 8000);
    EXPECT_TRUE (pendingOverviews().empty());

    // Access given later: the next request makes the missing one; the result keeps track order.
    doc.setSampleAccess (*sources[0], true);
    EXPECT_EQ (ask (track).size(), 1u);
    ASSERT_TRUE (waitForOverviews());
    const auto two = ask (track);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_EQ (two[0]->playStart, 0);
    EXPECT_EQ (two[1], one.front());
}

TEST_F (Overviews, WithoutSampleAccessAStaleOverviewIsKept)
{
    doc.beginEdit();
    auto take = addPlaced ("Lead", rampAudio(), { 0.0, 0.5, 0.0, 0.5 });
    doc.endEdit();
    const auto before = askAndWait (*take.track);
    ASSERT_EQ (before.size(), 1u);

    doc.setSampleAccess (*take.source, false);
    doc.beginEdit();
    doc.updateRegion (*take.region, { 2.0, 0.5, 0.0, 0.5 }, take.track);
    doc.endEdit();

    for (int i = 0; i < 2; ++i)
    {
        const auto stale = ask (*take.track);
        ASSERT_EQ (stale.size(), 1u);
        EXPECT_EQ (stale.front(), before.front());
        EXPECT_TRUE (pendingOverviews().empty());
    }

    doc.setSampleAccess (*take.source, true);
    const auto renewed = askAndWait (*take.track);
    ASSERT_EQ (renewed.size(), 1u);
    EXPECT_EQ (renewed.front()->playStart, 16000);
}

TEST (OverviewRetry, WaitDoublesFromHalfASecondUpToTenSeconds)
{
    const std::pair<int, double> waits[] = { { 1, 0.5 }, { 2, 1.0 }, { 3, 2.0 }, { 4, 4.0 }, { 5, 8.0 }, { 6, 10.0 }, { 1000, 10.0 } };

    for (const auto& [failures, seconds] : waits)
        EXPECT_EQ (corvane::OverviewRetry::waitAfterSec (failures), seconds) << failures << " failures";
}

TEST_F (Overviews, FailedReadIsReadAgainOnlyAfterItsWait)
{
    doc.beginEdit();
    auto take = addPlaced ("Lead", rampAudio(), { 0.0, 1.0, 0.0, 1.0 });
    doc.endEdit();

    doc.setReadFailure (*take.source, true);
    const auto messagesBefore = changes.messages;
    EXPECT_TRUE (askAndWait (*take.track).empty());
    EXPECT_GT (changes.messages, messagesBefore) << "the editor is told";
    EXPECT_EQ (numStored(), 0u);

    // The editor asks on every change message and on its timer: no read until the wait is over.
    const auto reads = doc.readCount (*take.source);
    const auto failedAtMs = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE (ask (*take.track).empty());
        EXPECT_TRUE (pendingOverviews().empty());
        doc.plugIn().pump();
    }

    EXPECT_EQ (doc.readCount (*take.source), reads);

    // Half a second on, asking reads again.
    ASSERT_TRUE (doc.plugIn().pumpUntil ([&] { ask (*take.track); return ! pendingOverviews().empty(); }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - failedAtMs, 400.0);
    ASSERT_TRUE (waitForOverviews());
    EXPECT_EQ (controller.overviewRetries.at (modelOf (*take.region)).failures, 2);

    // Reads that work again show the overview after the longer wait.
    doc.setReadFailure (*take.source, false);
    ASSERT_TRUE (doc.plugIn().pumpUntil ([&] { ask (*take.track); return ! pendingOverviews().empty(); }, 3000));
    ASSERT_TRUE (waitForOverviews());
    const auto shown = ask (*take.track);
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown.front()->numSamples, 8000);
    EXPECT_TRUE (controller.overviewRetries.empty());
}

TEST_F (Overviews, ChangedSourceIsReadAtOnceAndReplacesItsOverview)
{
    doc.beginEdit();
    auto failing = addPlaced ("Failing", rampAudio(), { 0.0, 0.5, 0.0, 0.5 });
    auto shown = addPlaced ("Shown", rampAudio(), { 0.0, 0.5, 0.0, 0.5 });
    doc.endEdit();

    doc.setReadFailure (*failing.source, true);
    EXPECT_TRUE (askAndWait (*failing.track).empty());
    const auto before = askAndWait (*shown.track);
    ASSERT_EQ (before.size(), 1u);

    // The host gives both sources new audio, twice as long and inverted; the regions stay.
    auto longer = rampAudio();
    for (auto& channel : longer.channels)
    {
        channel.resize (16000, 0.0f);
        for (auto& sample : channel)
            sample = -sample;
    }

    doc.setReadFailure (*failing.source, false);
    for (auto* take : { &failing, &shown })
    {
        doc.setSampleAccess (*take->source, false);
        doc.beginEdit();
        doc.updateSource (*take->source, take->source->persistentID, longer);
        doc.endEdit();
        doc.setSampleAccess (*take->source, true);
    }

    // The failed one does not wait out its failure; the shown one is replaced, not kept.
    EXPECT_EQ (askAndWait (*failing.track).size(), 1u);
    const auto renewed = askAndWait (*shown.track);
    ASSERT_EQ (renewed.size(), 1u);
    EXPECT_NE (renewed.front(), before.front());
    EXPECT_EQ (renewed.front()->key, before.front()->key) << "same place, same span";
    EXPECT_EQ (renewed.front()->maxima[1], -before.front()->minima[1]) << "the new audio";
}

TEST_F (Overviews, NoTrackAndNoRegionsGiveNothing)
{
    doc.beginEdit();
    auto& empty = doc.addTrack ("Empty", 0);
    doc.endEdit();

    EXPECT_TRUE (controller.getTrackOverviews (nullptr).empty());
    EXPECT_TRUE (ask (empty).empty());
    EXPECT_TRUE (pendingOverviews().empty());
    EXPECT_EQ (controller.pool.getNumJobs(), 0);
}

// The job is queued behind busy pool threads while the host takes its region away.
TEST_F (Overviews, RegionDestroyedWhileItsJobWaitsIsNotStored)
{
    for (const bool sourceGoesToo : { false, true })
    {
        SCOPED_TRACE (sourceGoesToo ? "region and source destroyed" : "region destroyed");
        doc.beginEdit();
        auto take = addPlaced ("Lead", rampAudio(), { 0.0, 1.0, 0.0, 1.0 });
        auto& other = doc.addRegion (*take.modification, take.track, placementAt (2.0, 1.0));
        doc.endEdit();

        {
            PoolBlocker blocker (controller.pool);
            EXPECT_TRUE (ask (*take.track).empty());
            EXPECT_EQ (pendingOverviews().size(), 2u);

            doc.beginEdit();
            doc.remove (*take.region);

            if (sourceGoesToo)
            {
                doc.remove (other);
                doc.remove (*take.modification);
                doc.remove (*take.source);
            }

            doc.endEdit();
            EXPECT_EQ (pendingOverviews().size(), sourceGoesToo ? 0u : 1u);
        }

        ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return controller.pool.getNumJobs() == 0; }, 10000));
        doc.plugIn().pump (20);
        EXPECT_TRUE (pendingOverviews().empty());

        if (sourceGoesToo)
        {
            EXPECT_EQ (numStored(), 0u);
        }
        else
        {
            const corvane::StateLock::ScopedLockType lock (controller.stateLock);
            EXPECT_EQ (controller.overviews.size(), 1u);
            EXPECT_EQ (controller.overviews.count (modelOf (other)), 1u) << "only the region still there";
        }

        doc.beginEdit();
        while (! doc.regions().empty())
            doc.remove (*doc.regions().back());
        doc.endEdit();

        EXPECT_EQ (numStored(), 0u) << "destroying a region drops its overview";
    }
}

//==============================================================================
class OverviewShutdown : public ::testing::Test
{
protected:
    // A document whose one track plays four regions of a long stereo take.
    std::unique_ptr<tarahost::Document> documentWithJobs()
    {
        auto doc = std::make_unique<tarahost::Document> (linkedPlugIn());
        doc->beginEdit();
        auto& track = doc->addTrack ("Lead", 0);
        auto& source = doc->addSource ("take", tarahost::Audio::silence (2, 20 * 48000, 48000.0));
        auto& modification = doc->addModification (source, "take");

        for (int i = 0; i < 4; ++i)
            doc->addRegion (modification, &track, placementAt (i * 20.0, 20.0));

        doc->endEdit();
        EXPECT_TRUE (controllerOf (*doc).getTrackOverviews (modelOf (track)).empty());
        EXPECT_EQ (controllerOf (*doc).pendingOverviews.size(), 4u);
        return doc;
    }

    // JUCE outlives the documents here, so the callbacks that come late are delivered.
    const juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI> runtime;
};

// The controller waits for the running jobs and drops the queued ones.
TEST_F (OverviewShutdown, ControllerDestroyedWhileJobsRun)
{
    auto doc = documentWithJobs();
    const auto violations = doc->violations();
    doc.reset();
    linkedPlugIn().pump (50);
    EXPECT_TRUE (violations.empty());
}

// Every job has answered, but the answers are still in the message queue when the controller goes.
TEST_F (OverviewShutdown, AnswersArrivingAfterTheControllerFindNothing)
{
    auto doc = documentWithJobs();
    auto& pool = controllerOf (*doc).pool;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (pool.getNumJobs() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_EQ (pool.getNumJobs(), 0);
    doc.reset();

    // Posted after the answers, so it runs after them.
    bool delivered = false;
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });
    EXPECT_TRUE (linkedPlugIn().pumpUntil ([&delivered] { return delivered; }, 2000));
}

} // namespace
