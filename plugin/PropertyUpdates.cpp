// How the controller follows the host's changes of an audio source's or an audio modification's
// properties, and of a source's samples in place. All arrive inside an edit: what is dropped here
// leaves the renderers' state when the edit ends, and is freed on the message thread.
#include "CorvaneDocumentController.h"
#include "DocumentAccess.h"

#include <string>

namespace corvane
{

namespace
{
    constexpr char keySeparator = '\x1f';

    // A guide key whose first token names the modification by its old persistent ID names it by
    // the new one; every other key stays as it is. An empty ID names no modification: keys that
    // start with an empty token, and the empty key of a double that never chose a guide, stay.
    void renameKeyedModification (std::string& key, const std::string& oldID, const std::string& newID)
    {
        if (! oldID.empty() && key.substr (0, key.find (keySeparator)) == oldID)
            key.replace (0, oldID.size(), newID);
    }

    bool sameShape (const ara::ARAAudioSource& source, const ara::ARAAudioSource::PropertiesPtr& properties)
    {
        return source.getSampleRate() == properties->sampleRate && source.getSampleCount() == properties->sampleCount
            && source.getChannelCount() == properties->channelCount;
    }

    bool playsSource (ara::ARARegionSequence& track, const ara::ARAAudioSource* source)
    {
        for (auto* region : track.getPlaybackRegions())
            if (region->getAudioModification()->getAudioSource() == source)
                return true;

        return false;
    }
} // namespace

// Guide keys name a guide by the persistent ID of its first region's modification: keys that
// name the re-identified modification follow it, so its doubles keep their guide.
void CorvaneDocumentController::willUpdateAudioModificationProperties (ara::ARAAudioModification* modification,
                                                                       ara::ARAAudioModification::PropertiesPtr newProperties)
{
    const std::string oldID = modification->getPersistentID();
    const std::string newID = newProperties->persistentID != nullptr ? newProperties->persistentID : "";

    if (oldID == newID)
        return;

    for (auto* source : getDocument()->getAudioSources())
    {
        for (auto* held : source->getAudioModifications<CorvaneAudioModification>())
        {
            auto& roles = held->trackRoles;

            for (auto& entry : roles.entries)
                renameKeyedModification (entry.second.guideKey, oldID, newID);

            for (auto& saved : roles.saved)
                renameKeyedModification (saved.guideKey, oldID, newID);

            renameKeyedModification (roles.legacy.guideKey, oldID, newID);
        }
    }
}

// New audio behind a source (another rate, length or channel count) makes what was aligned from
// it stale, although no position moved.
void CorvaneDocumentController::willUpdateAudioSourceProperties (ara::ARAAudioSource* source,
                                                                 ara::ARAAudioSource::PropertiesPtr newProperties)
{
    if (! sameShape (*source, newProperties))
        dropResultsReadFrom (source);
}

// New samples in place (a destructive edit of the take) make stale what was aligned from the old
// ones, as new audio of another shape does. The source's readers have let go of it for good (the
// glue's readers invalidate themselves): the renderers get new ones as the edit ends, and the
// overviews are read again. A change that leaves the signal as it was changes nothing.
void CorvaneDocumentController::doUpdateAudioSourceContent (ara::ARAAudioSource* source, ara::ARAContentUpdateScopes scopes)
{
    if (! scopes.affectSamples())
        return;

    dropResultsReadFrom (source);
    ++samplesVersions[source];
    changeBroadcaster.sendChangeMessage();
}

void CorvaneDocumentController::willDestroyAudioSource (ara::ARAAudioSource* source)
{
    samplesVersions.erase (source);
}

void CorvaneDocumentController::dropResultsReadFrom (const ara::ARAAudioSource* source)
{
    std::vector<ara::ARAPlaybackRegion*> stale;

    for (auto* track : getDocument()->getRegionSequences())
    {
        const bool followsIt = getTrackRole (track) == Role::Double
                            && [&] { auto* guide = guideFor (track); return guide != nullptr && playsSource (*guide, source); }();

        for (auto* region : track->getPlaybackRegions())
            if (followsIt || region->getAudioModification()->getAudioSource() == source)
                stale.push_back (region);
    }

    // A job in flight read the old audio: it is asked to stop, and the refresh asks again.
    for (auto* region : stale)
    {
        stopRegionJob (region);

        {
            const StateLock::ScopedLockType lock (stateLock);
            pending.erase (region);
            statusMessages.erase (region);
        }

        // A double that had aligned audio plays its take until it is aligned again.
        dropResult (region);
    }

    needsRefresh = true;
}

} // namespace corvane
