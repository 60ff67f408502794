// The plug-in's ARA document controller: one per host document, made by the ARA factory. Beyond
// the host's own model graph it owns everything the plug-in knows about the document: the
// published alignment results and status messages per region, the BEFORE, mute and solo sets per
// track, the waveform overviews, the worker pool on which alignment and overview jobs run, and the
// edit lock and published copy of the state through which the host's audio thread reads results
// while the message thread changes them.
#pragma once

#include "ARA.h"
#include "CorvaneAudioModification.h"
#include "EditLock.h"
#include "Overview.h"
#include "PlaybackState.h"
#include "PublishedValue.h"
#include "RegionResult.h"
#include "StateLock.h"
#include "TrackRoles.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace corvane
{

class CorvanePlaybackRenderer;

// The alignment state of one track, summed over its regions.
struct TrackStatus
{
    int numRegions = 0;
    int numAligned = 0;              // regions whose stored result has rendered audio
    int numPending = 0;              // regions with a job in flight
    double avgCorrectionMs = 0.0;    // mean of the aligned regions' average corrections
    double maxCorrectionMs = 0.0;    // largest correction of the aligned regions
    juce::String message;            // the status message of the last region (track order) that has one
    int numPitchOk = 0;              // aligned regions with a guide pitch track whose pitch plan succeeded
    int numPitchFailed = 0;          // aligned regions with a guide pitch track whose pitch plan failed
    double maxPitchDeviationCents = 0.0;
};

// Threads: every hook, the timer, the track interface, scheduling and publication run on the
// message thread. Pool jobs touch no member; they carry copies of what they need and a weak
// reference that their message-thread callback resolves. The audio thread only tries editLock
// (for reading) and reads playbackState; it never takes stateLock. Lock order: editLock before
// stateLock.
class CorvaneDocumentController : public ara::ARADocumentControllerSpecialisation,
                                  private juce::Timer
{
public:
    CorvaneDocumentController (const ara_sdk::PlugIn::PlugInEntry* entry,
                               const ara_sdk::ARADocumentControllerHostInstance* instance);
    ~CorvaneDocumentController() override;

    //==============================================================================
    // Track interface (message thread). A null track is accepted everywhere and does nothing.
    Role getTrackRole (ara::ARARegionSequence* track) const;
    std::vector<ara::ARARegionSequence*> getGuideTracks();
    // Names a guide across a save and reload: the persistent ID of the modification of its first
    // region, its name and its order index, joined by 0x1F. Empty for a track without regions.
    juce::String guideKey (ara::ARARegionSequence* track) const;
    // The guide the track follows; with no key that names a guide and exactly one guide in the
    // document, that guide, whose key is then stored for the track.
    ara::ARARegionSequence* guideFor (ara::ARARegionSequence* track);
    void setTrackGuide (ara::ARARegionSequence* track, ara::ARARegionSequence* guide);
    // Drops the track's results, tells the host its regions changed, refreshes and sends a change
    // message.
    void setTrackRole (ara::ARARegionSequence* track, Role role, ara::ARARegionSequence* guide = nullptr);
    TrackStatus getTrackStatus (ara::ARARegionSequence* track);

    //==============================================================================
    // Request pipeline (message thread).
    // Gives every track's regions its role and requests alignment for every double region whose
    // stored result no longer fits the positions of the region and of its guide's regions.
    void refreshAll();
    // Renders the region again from its stored analysis with the modification's current amounts,
    // phrase edits and cuts.
    void rerenderRegion (ara::ARAPlaybackRegion* region);
    // The positions a region's alignment depends on, as text; guide may be null.
    juce::String signatureFor (const ara::ARAPlaybackRegion* region, ara::ARARegionSequence* guide) const;
    // The modification's phrase edits and cuts that apply to the region, relative to its start.
    ManualShifts manualFor (const ara::ARAPlaybackRegion* region) const;
    // Stores a finished job's result for the region, or its failure message, when the job is the
    // region's newest (its ticket); results of older jobs and of destroyed regions are dropped.
    void publish (ara::ARAPlaybackRegion* region, uint64_t ticket, std::shared_ptr<const RegionResult> result);

    //==============================================================================
    // Waveform overviews of the track's regions that are cached (message thread); requests the
    // missing and stale ones.
    std::vector<std::shared_ptr<const Overview>> getTrackOverviews (ara::ARARegionSequence* track);

    //==============================================================================
    // The controller's change message; the editor listens.
    juce::ChangeBroadcaster changeBroadcaster;

    // Write-held by the host's edit cycle from its beginning to its end; the audio thread only
    // tries the read side, which never waits and never allocates.
    EditLock editLock;

    // Guards every map and set below. Held only for map and set operations and pointer copies.
    StateLock stateLock;
    std::map<const ara::ARAPlaybackRegion*, std::shared_ptr<const RegionResult>> results;
    std::set<const ara::ARAPlaybackRegion*> pending;
    std::map<const ara::ARAPlaybackRegion*, juce::String> statusMessages;
    std::set<const ara::ARARegionSequence*> bypassedTracks; // BEFORE
    std::set<const ara::ARARegionSequence*> mutedTracks;
    std::set<const ara::ARARegionSequence*> soloedTracks;
    // Every region of every track as of the end of the last edit, less those destroyed since.
    // Rebuilt without stateLock (only the message thread reads it).
    std::set<const ara::ARAPlaybackRegion*> liveRegions;
    std::map<const ara::ARAPlaybackRegion*, std::shared_ptr<const Overview>> overviews;
    std::set<const ara::ARAPlaybackRegion*> pendingOverviews;
    // Regions whose overview read failed, and when to read again. Message thread only, no lock.
    std::map<const ara::ARAPlaybackRegion*, OverviewRetry> overviewRetries;
    // How often the host has put new samples behind a source in place; part of what an overview
    // shows. Message thread only, no lock.
    std::map<const ara::ARAAudioSource*, uint64_t> samplesVersions;

    // results and the BEFORE, mute and solo sets as the playback renderers see them. Whoever
    // changes one of them calls publishPlaybackState after releasing stateLock (message thread);
    // a refresh by the timer publishes too. Replaced copies, and with them the results that
    // nothing else holds, are freed on the message thread only.
    PublishedValue<PlaybackState> playbackState;
    void publishPlaybackState();

    // The playback renderers made for this document, while they live (message thread only): they
    // read the document's sources, so their readers follow the host's changes of those sources.
    std::vector<CorvanePlaybackRenderer*> playbackRenderers;

    // Alignment, re-render and overview jobs.
    juce::ThreadPool pool { 2 };

    // The region's newest job, while one is in flight (message thread only). Tickets come from a
    // counter that never repeats and the entry goes with the region, so a job of a destroyed
    // region never matches a region made later at the same address.
    struct NewestJob
    {
        uint64_t ticket = 0;
        bool aligns = false; // a request (the analysis runs), not a re-render
    };
    std::map<const ara::ARAPlaybackRegion*, NewestJob> newestJobs;
    uint64_t lastTicket = 0;

    // The region's overview job while it is in flight, with the reader lent to it (message thread
    // only). A reader must let go of its source on the message thread: the job of a region that
    // goes is asked to stop and its reader let go of it here, so the job's own copy may end anywhere.
    struct OverviewJobEntry
    {
        uint64_t ticket = 0;
        std::shared_ptr<ara::ARAAudioSourceReader> reader;
    };
    std::map<const ara::ARAPlaybackRegion*, OverviewJobEntry> overviewJobs;

    // Called on the pool thread as an alignment job passes its stages; empty in the plug-in.
    // Tests follow the jobs with it.
    talign::ProgressCallback jobProgress;

    // Asks the job with the ticket to stop, if it is still in the pool; returns at once.
    void stopJob (uint64_t ticket);
    // The region's alignment or re-render job is of no more use: it is asked to stop, and the
    // region is no longer pending.
    void stopRegionJob (const ara::ARAPlaybackRegion* region);
    void stopOverviewJob (const ara::ARAPlaybackRegion* region);
    // Asks every job to stop and waits until none runs. Jobs stop within moments of being asked;
    // the pool's own teardown would kill a thread it found still running, and the host with it.
    void stopAllJobs();
    // Ends the pool's threads and waits for them (teardown only: the pool runs nothing afterwards).
    void endPoolThreads();

    // The next timer tick runs refreshAll.
    bool needsRefresh = false;
    // The host destroyed the document while instances were still bound to this controller, which
    // lives on without it until the last of them goes: nothing reads the document again.
    bool documentGone = false;
    bool hasDocument() const noexcept { return ! documentGone; }
    bool timerStarted = false;

    // Jobs and their callbacks hold weak references made from this.
    juce::WeakReference<CorvaneDocumentController>::Master masterReference;

    //==============================================================================
    // Host-facing hooks (message thread).
    void willBeginEditing (ara::ARADocument* document) override;
    void didEndEditing (ara::ARADocument* document) override;
    void willDestroyPlaybackRegion (ara::ARAPlaybackRegion* region) override;
    void willDestroyRegionSequence (ara::ARARegionSequence* track) override;
    void willDestroyDocument (ara::ARADocument* document) override;
    void willUpdateAudioSourceProperties (ara::ARAAudioSource* source, ara::ARAAudioSource::PropertiesPtr newProperties) override;
    void doUpdateAudioSourceContent (ara::ARAAudioSource* source, ara::ARAContentUpdateScopes scopes) override;
    void willDestroyAudioSource (ara::ARAAudioSource* source) override;
    void willUpdateAudioModificationProperties (ara::ARAAudioModification* modification,
                                                ara::ARAAudioModification::PropertiesPtr newProperties) override;

protected:
    bool doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::ARARestoreObjectsFilter* filter) override;
    bool doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::ARAStoreObjectsFilter* filter) override;
    ara::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    ara::ARAAudioModification* doCreateAudioModification (ara::ARAAudioSource* audioSource,
                                                          ara_sdk::ARAAudioModificationHostRef hostRef,
                                                          const ara::ARAAudioModification* optionalModificationToClone) override;

private:
    friend class juce::WeakReference<CorvaneDocumentController>;

    void timerCallback() override;

    // What a refresh reads of a double's guide once for all of the double's regions.
    struct GuideSnapshot;
    void requestRegion (ara::ARAPlaybackRegion* region, const GuideSnapshot& guide);
    // Reads the region's and its guide's audio and submits a job; false when it cannot (no guide,
    // no sample access, nothing of the guide where the region lies).
    bool requestAlignment (ara::ARAPlaybackRegion* region, const GuideSnapshot& guide, const std::string& regionPart);
    void submitRequest (ara::ARAPlaybackRegion* region, juce::String signature,
                        SharedBuffer unaligned, SharedBuffer guideMix, double sampleRate, int64_t playStart);
    uint64_t issueTicket (const ara::ARAPlaybackRegion* region, bool aligns);
    void setStatus (const ara::ARAPlaybackRegion* region, const juce::String& message);
    // Renders the region again when its stored result was rendered with amounts, edits or cuts
    // other than its modification's.
    void rerenderIfSettingsChanged (ara::ARAPlaybackRegion* region);
    // Drops the region's result and tells the host; false when it had none. The caller publishes
    // the playback state once it has dropped what it drops.
    bool dropResult (ara::ARAPlaybackRegion* region);
    // Regions play aligned audio only on a double track.
    void dropResultsOffDoubles();
    // What was aligned from the source's old audio: the results of the regions that play it and
    // of the doubles that follow a guide playing it go, with their jobs in flight; the refresh
    // after the edit aligns them anew.
    void dropResultsReadFrom (const ara::ARAAudioSource* source);
    // Gives the renderers new readers where the old ones cannot read what the sources now hold.
    // The caller holds editLock for writing.
    void renewRenderersReaders();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneDocumentController)
};

} // namespace corvane
