// What the playback renderers read of the document controller: the published results and the
// BEFORE, mute and solo sets, copied on the message thread each time one of them changes and read
// on the audio thread through a PublishedValue. The copy owns its results, so the last reference
// to a replaced result goes with the copy, on the message thread.
#pragma once

#include "ARA.h"
#include "RegionResult.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvane
{

struct PlaybackState
{
    using Region = const ara::ARAPlaybackRegion*;
    using Track = const ara::ARARegionSequence*;

    // Each ascending by address, as the controller's ordered maps and sets give them.
    std::vector<std::pair<Region, std::shared_ptr<const RegionResult>>> results;
    std::vector<Track> bypassedTracks;
    std::vector<Track> mutedTracks;
    std::vector<Track> soloedTracks;

    // Audio thread: binary searches, nothing more.
    const RegionResult* resultFor (Region region) const noexcept
    {
        const auto found = std::lower_bound (results.begin(), results.end(), region, [] (const auto& entry, Region key)
        {
            return std::less<Region>() (entry.first, key);
        });

        return found != results.end() && found->first == region ? found->second.get() : nullptr;
    }

    bool isBypassed (Track track) const noexcept { return contains (bypassedTracks, track); }

    // Muted, or another track is soloed: mute wins over solo.
    bool isSilenced (Track track) const noexcept
    {
        return contains (mutedTracks, track) || (! soloedTracks.empty() && ! contains (soloedTracks, track));
    }

private:
    static bool contains (const std::vector<Track>& tracks, Track track) noexcept
    {
        return std::binary_search (tracks.begin(), tracks.end(), track, std::less<Track>());
    }
};

} // namespace corvane
