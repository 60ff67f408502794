#include "CorvaneDocumentController.h"
#include "CorvanePlaybackRenderer.h"
#include "DocumentArchive.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace corvane
{

namespace
{
    constexpr int refreshIntervalMs = 300;
} // namespace

//==============================================================================
CorvaneDocumentController::CorvaneDocumentController (const ara_sdk::PlugIn::PlugInEntry* entry,
                                                      const ara_sdk::ARADocumentControllerHostInstance* instance)
    : ARADocumentControllerSpecialisation (entry, instance)
{
}

CorvaneDocumentController::~CorvaneDocumentController()
{
    stopTimer();
    stopAllJobs();
    endPoolThreads();
    masterReference.clear();
}

//==============================================================================
void CorvaneDocumentController::willBeginEditing (ara::ARADocument*)
{
    editLock.enterWrite();
}

void CorvaneDocumentController::didEndEditing (ara::ARADocument* document)
{
    // Roles read from an archive go back to their tracks before anything is judged by role: a
    // track given back the role it had keeps what was aligned for it.
    // The tracks are met in the order a store lists them, so that two tracks an archive cannot
    // tell apart (same name, same order index) get back the roles they had, not each other's.
    for (auto* source : document->getAudioSources())
        for (auto* modification : source->getAudioModifications<CorvaneAudioModification>())
            archive::matchSavedRoles (modification->trackRoles, archive::tracksOf (*modification));

    // The renderers must not read a source's new audio through a reader made for its old shape,
    // nor through one that let go of its source when the samples changed in place.
    renewRenderersReaders();

    // A region that left its double track must not play its aligned audio for even one block.
    dropResultsOffDoubles();
    // The renderers read again once the lock opens: by then they must not find the results and
    // tracks destroyed in this edit, which a region or track made later at the same address
    // would take for its own.
    publishPlaybackState();
    editLock.exitWrite();

    // Only the message thread reads the live-region set, so it is rebuilt without stateLock.
    liveRegions.clear();

    for (auto* track : document->getRegionSequences())
        for (auto* region : track->getPlaybackRegions())
            liveRegions.insert (region);

    needsRefresh = true;
}

ara::ARAAudioModification* CorvaneDocumentController::doCreateAudioModification (ara::ARAAudioSource* audioSource,
                                                                                ara_sdk::ARAAudioModificationHostRef hostRef,
                                                                                const ara::ARAAudioModification* optionalModificationToClone)
{
    if (! timerStarted)
    {
        timerStarted = true;
        startTimer (refreshIntervalMs);
    }

    auto* modification = new CorvaneAudioModification (audioSource, hostRef, optionalModificationToClone);

    // A copy keeps the user's amounts, edits and cuts; its tracks get their roles from the other
    // regions of the track at the next refresh.
    if (const auto* original = dynamic_cast<const CorvaneAudioModification*> (optionalModificationToClone))
    {
        modification->timingAmount = original->timingAmount.load();
        modification->pitchAmount = original->pitchAmount.load();

        if (original != modification)
        {
            modification->phraseEdits = original->phraseEdits;
            modification->cuts = original->cuts;
        }
    }

    return modification;
}

void CorvaneDocumentController::willDestroyPlaybackRegion (ara::ARAPlaybackRegion* region)
{
    // Nobody will hear what the region's jobs would make.
    stopRegionJob (region);
    stopOverviewJob (region);

    // The region's result and overview are freed after the lock is released.
    decltype (results)::node_type result;
    decltype (overviews)::node_type overview;

    const StateLock::ScopedLockType lock (stateLock);
    result = results.extract (region);
    pending.erase (region);
    statusMessages.erase (region);
    liveRegions.erase (region);
    overview = overviews.extract (region);
    pendingOverviews.erase (region);
    overviewRetries.erase (region);
}

void CorvaneDocumentController::willDestroyRegionSequence (ara::ARARegionSequence* track)
{
    {
        const StateLock::ScopedLockType lock (stateLock);
        bypassedTracks.erase (track);
        mutedTracks.erase (track);
        soloedTracks.erase (track);
    }

    for (auto* source : getDocument()->getAudioSources())
        for (auto* modification : source->getAudioModifications<CorvaneAudioModification>())
            modification->trackRoles.entries.erase (track);
}

// The host closes the document but keeps instances bound to this controller, which goes with the
// last of them. Every region is gone by now, and its jobs were asked to stop with it; the pool is
// idle before the host gets its thread back. The renderers have no regions left to play.
void CorvaneDocumentController::willDestroyDocument (ara::ARADocument*)
{
    documentGone = true;
    stopTimer();
    needsRefresh = false;
    stopAllJobs();
    changeBroadcaster.sendChangeMessage();
}

void CorvaneDocumentController::stopAllJobs()
{
    pool.removeAllJobs (true, -1);

    // No job reads any more: the readers lent to overview jobs let go of their sources here.
    for (auto& [region, job] : overviewJobs)
        job.reader->invalidate();

    overviewJobs.clear();
    newestJobs.clear();
}

// JUCE's pool gives each of its threads half a second to end once asked, and kills one that has
// not: on a heavily loaded machine even a thread that has just finished its job may not get there
// in time. Each thread takes one farewell job that tells it to end, and the threads are waited for
// here without a limit, so that the pool's own teardown finds none running.
void CorvaneDocumentController::endPoolThreads()
{
    struct Farewells
    {
        std::mutex mutex;
        std::vector<juce::Thread*> threads;
    };

    struct Farewell : juce::ThreadPoolJob
    {
        explicit Farewell (std::shared_ptr<Farewells> f) : ThreadPoolJob ("Farewell"), farewells (std::move (f)) {}

        JobStatus runJob() override
        {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit();

            const std::scoped_lock lock (farewells->mutex);
            farewells->threads.push_back (thread);
            return jobHasFinished;
        }

        std::shared_ptr<Farewells> farewells;
    };

    const auto farewells = std::make_shared<Farewells>();
    const auto numThreads = (size_t) pool.getNumThreads();

    for (size_t i = 0; i < numThreads; ++i)
        pool.addJob (new Farewell (farewells), true);

    // A thread that has said farewell runs no other job, so every thread takes one.
    for (;;)
    {
        {
            const std::scoped_lock lock (farewells->mutex);

            if (farewells->threads.size() == numThreads)
                break;
        }

        juce::Thread::sleep (1);
    }

    for (auto* thread : farewells->threads)
        thread->waitForThreadToExit (-1);
}

void CorvaneDocumentController::stopOverviewJob (const ara::ARAPlaybackRegion* region)
{
    const auto job = overviewJobs.find (region);

    if (job == overviewJobs.end())
        return;

    stopJob (job->second.ticket);

    // Waits for a read under way, if any; the job's reads fail from then on.
    job->second.reader->invalidate();
    overviewJobs.erase (job);
}

void CorvaneDocumentController::timerCallback()
{
    playbackState.freeUnreadRetired();

    if (! needsRefresh)
        return;

    needsRefresh = false;
    refreshAll();
}

void CorvaneDocumentController::publishPlaybackState()
{
    auto next = std::make_unique<PlaybackState>();

    {
        const StateLock::ScopedLockType lock (stateLock);
        next->results.assign (results.begin(), results.end());
        next->bypassedTracks.assign (bypassedTracks.begin(), bypassedTracks.end());
        next->mutedTracks.assign (mutedTracks.begin(), mutedTracks.end());
        next->soloedTracks.assign (soloedTracks.begin(), soloedTracks.end());
    }

    playbackState.publish (std::move (next));
}

void CorvaneDocumentController::renewRenderersReaders()
{
    for (auto* renderer : playbackRenderers)
        renderer->renewReaders();
}

// Every instance bound in the playback role plays the document through the aligned-audio renderer.
ara::ARAPlaybackRenderer* CorvaneDocumentController::doCreatePlaybackRenderer()
{
    return new CorvanePlaybackRenderer (getDocumentController());
}

} // namespace corvane
