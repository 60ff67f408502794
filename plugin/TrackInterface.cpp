// Roles, guides and status per track: what the editor reads and changes. Message thread; roles
// and guide keys are touched only here, so they need no lock.
#include "CorvaneDocumentController.h"
#include "DocumentAccess.h"

#include <string>

namespace corvane
{

namespace
{
    // Joins the three parts of a guide key: the persistent ID of the guide's first modification,
    // the guide's name and its order index, which keyTokens splits again.
    constexpr char keySeparator = '\x1f';

    // A host may give no name; null becomes the empty string, so a nameless track and a track
    // named "" give the same key part.
    std::string trackName (const ara::ARARegionSequence& track)
    {
        const char* name = track.getName();
        return name != nullptr ? std::string (name) : std::string();
    }

    // The first token of a guide key is compared with this value for each region a candidate guide
    // plays.
    std::string persistentIdOf (const ara::ARAPlaybackRegion& region)
    {
        return modificationOf (region).getPersistentID();
    }

    // Every 0x1F separates; there is no quoting, so empty tokens count.
    std::vector<std::string> keyTokens (const std::string& key)
    {
        // Starts with one empty token, so any key, even an empty one, yields at least tokens[0]; a
        // key of id, Vox and 3 joined by two separators yields {"id", "Vox", "3"}.
        std::vector<std::string> tokens (1);

        for (auto c : key)
        {
            if (c == keySeparator)
                tokens.emplace_back();
            else
                tokens.back() += c;
        }

        return tokens;
    }

    // The key stored for the track by the first of its regions whose modification has an entry.
    std::string storedGuideKey (const ara::ARARegionSequence& track)
    {
        // A track with no regions, or whose modifications hold no entry for it, gives an empty
        // key, which guideFor treats as no stored guide.
        for (auto* region : track.getPlaybackRegions())
            if (const auto* entry = findRoleEntry (*region, &track))
                return entry->guideKey;

        return {};
    }

    bool playsModification (const ara::ARARegionSequence& track, const std::string& persistentId)
    {
        for (auto* region : track.getPlaybackRegions())
            if (persistentIdOf (*region) == persistentId)
                return true;

        return false;
    }

    // Among the guides that play the modification the key names, the one whose name and order
    // index match as well; else the first with the name; else the first.
    ara::ARARegionSequence* guideNamedBy (const std::string& key, const std::vector<ara::ARARegionSequence*>& guides)
    {
        // tokens[0] always exists, so a key without separators is compared whole as a persistent
        // ID.
        const auto tokens = keyTokens (key);
        std::vector<ara::ARARegionSequence*> candidates;

        for (auto* guide : guides)
            if (playsModification (*guide, tokens[0]))
                candidates.push_back (guide);

        if (candidates.empty())
            return nullptr;

        // Name and order index only choose between two or more candidates, and only when the key
        // has at least three parts; a single candidate is returned even if its name has changed
        // since the key was written.
        if (candidates.size() >= 2 && tokens.size() >= 3)
        {
            // The order index is compared as decimal text, as guideKey writes it: order index 3
            // matches the token "3".
            for (auto* candidate : candidates)
                if (trackName (*candidate) == tokens[1] && std::to_string (candidate->getOrderIndex()) == tokens[2])
                    return candidate;

            // The track may have been moved since the key was written, so a matching name alone is
            // the next choice.
            for (auto* candidate : candidates)
                if (trackName (*candidate) == tokens[1])
                    return candidate;
        }

        return candidates.front();
    }
} // namespace

// The role comes from the first region whose modification holds an entry for this track; a track
// with no regions or no entries is None.
Role CorvaneDocumentController::getTrackRole (ara::ARARegionSequence* track) const
{
    if (track == nullptr)
        return Role::None;

    for (auto* region : track->getPlaybackRegions())
        if (const auto* entry = findRoleEntry (*region, track))
            return entry->role;

    return Role::None;
}

// Guides are collected in the order the document lists its tracks, so "first" in guideFor depends
// on that order.
std::vector<ara::ARARegionSequence*> CorvaneDocumentController::getGuideTracks()
{
    std::vector<ara::ARARegionSequence*> guides;

    for (auto* track : getDocument()->getRegionSequences())
        if (getTrackRole (track) == Role::Guide)
            guides.push_back (track);

    return guides;
}

// Only the first region gives the persistent ID; a null track or one without regions gives an
// empty key, which setTrackGuide stores as no guide.
juce::String CorvaneDocumentController::guideKey (ara::ARARegionSequence* track) const
{
    if (track == nullptr || track->getPlaybackRegions().empty())
        return {};

    const auto separator = juce::String::charToString (keySeparator);
    return juce::String::fromUTF8 (persistentIdOf (*track->getPlaybackRegions().front()).c_str())
         + separator + juce::String::fromUTF8 (trackName (*track).c_str())
         + separator + juce::String (track->getOrderIndex());
}

void CorvaneDocumentController::setTrackGuide (ara::ARARegionSequence* track, ara::ARARegionSequence* guide)
{
    if (track == nullptr)
        return;

    // A null guide gives an empty key, so this clears the track's guide.
    const auto key = guideKey (guide).toStdString();

    // Each region's modification gets the same key, so storedGuideKey reads it back from whichever
    // region first holds an entry.
    for (auto* region : track->getPlaybackRegions())
        roleEntry (*region, track).guideKey = key;
}

ara::ARARegionSequence* CorvaneDocumentController::guideFor (ara::ARARegionSequence* track)
{
    if (track == nullptr)
        return nullptr;

    // Fetched before the guides are listed; both are needed for the fallback below.
    const auto key = storedGuideKey (*track);
    const auto guides = getGuideTracks();

    if (! key.empty())
        if (auto* guide = guideNamedBy (key, guides))
            return guide;

    // A key that names no guide gives way to the only guide there is.
    if (guides.size() == 1)
    {
        // Writes the single guide's key over a stale or empty one, so later calls find this guide
        // by its key.
        setTrackGuide (track, guides.front());
        return guides.front();
    }

    return nullptr;
}

void CorvaneDocumentController::setTrackRole (ara::ARARegionSequence* track, Role role, ara::ARARegionSequence* guide)
{
    if (track == nullptr)
        return;

    const auto& regions = track->getPlaybackRegions();

    // roleEntry gives a writable entry for this track in each region's modification.
    for (auto* region : regions)
        roleEntry (*region, track).role = role;

    // Only Double picks a guide: an explicit guide wins, else the only guide, else the stored key
    // stays; other roles keep whatever key was stored.
    if (role == Role::Double)
    {
        if (guide != nullptr)
        {
            setTrackGuide (track, guide);
        }
        else
        {
            const auto guides = getGuideTracks();

            if (guides.size() == 1)
                setTrackGuide (track, guides.front());
        }
    }

    // The refresh below asks the jobs of regions that no longer align to stop.
    std::vector<std::shared_ptr<const RegionResult>> dropped;
    // Each region yields at most one result, so the push_back calls under the spin lock never
    // allocate.
    dropped.reserve (regions.size());

    {
        // Held only for the map operations; notification and refresh run after it is released.
        const StateLock::ScopedLockType lock (stateLock);

        for (auto* region : regions)
        {
            if (auto node = results.extract (region))
                dropped.push_back (std::move (node.mapped()));

            statusMessages.erase (region);
        }
    }

    // The controller's references are dropped after the lock is released, so any destruction they
    // cause happens outside the spin lock.
    dropped.clear();

    for (auto* region : regions)
        notifySamplesChanged (*region);

    // Publishes the playback state without the dropped results.
    refreshAll();
    changeBroadcaster.sendChangeMessage();
}

TrackStatus CorvaneDocumentController::getTrackStatus (ara::ARARegionSequence* track)
{
    TrackStatus status;

    if (track == nullptr)
        return status;

    double correctionSumMs = 0.0;
    // One lock for the whole loop, so all counts come from the same state of the maps.
    const StateLock::ScopedLockType lock (stateLock);

    for (auto* region : track->getPlaybackRegions())
    {
        ++status.numRegions;

        if (pending.count (region) != 0)
            ++status.numPending;

        const auto found = results.find (region);

        // Only a result with rendered audio counts as aligned; an entry without audio adds to no
        // count.
        if (found != results.end() && found->second != nullptr && found->second->renderedAudio != nullptr)
        {
            const auto& result = *found->second;
            ++status.numAligned;
            correctionSumMs += result.avgCorrectionMs;
            status.maxCorrectionMs = std::max (status.maxCorrectionMs, result.maxCorrectionMs);

            // Pitch is judged only for results that carry a guide pitch; the others count toward
            // neither pitch count.
            if (result.guidePitch != nullptr)
            {
                if (result.pitchOk)
                {
                    ++status.numPitchOk;
                    status.maxPitchDeviationCents = std::max (status.maxPitchDeviationCents, result.pitchDeviationCents);
                }
                else
                {
                    ++status.numPitchFailed;
                }
            }
        }

        const auto message = statusMessages.find (region);

        // Each region with a message overwrites the last, so the message of the latest such region
        // wins.
        if (message != statusMessages.end())
            status.message = message->second;
    }

    // Averages over aligned regions only: 4 ms and 8 ms give 6 ms; with none aligned the result is
    // 0 rather than a division by zero.
    status.avgCorrectionMs = status.numAligned > 0 ? correctionSumMs / status.numAligned : 0.0;
    return status;
}

} // namespace corvane
