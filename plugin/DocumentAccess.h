// Small readers of the host's model shared by the controller's sources. Message thread.
#pragma once

#include "ARA.h"
#include "CorvaneAudioModification.h"

#include <cmath>
#include <cstdint>

namespace corvane
{

// A time in seconds as a sample position at the given rate: the nearest sample, halves upwards.
inline int64_t samplePosition (double seconds, double sampleRate) noexcept
{
    return (int64_t) std::floor (seconds * sampleRate + 0.5);
}

inline CorvaneAudioModification& modificationOf (const ara::ARAPlaybackRegion& region) noexcept
{
    return *region.getAudioModification<CorvaneAudioModification>();
}

// The track's entry in the region's modification, or null.
inline const TrackRoleEntry* findRoleEntry (const ara::ARAPlaybackRegion& region, const ara::ARARegionSequence* track)
{
    const auto& entries = modificationOf (region).trackRoles.entries;
    const auto found = entries.find (track);
    return found != entries.end() ? &found->second : nullptr;
}

// The track's entry in the region's modification, made as {None, ""} when missing.
inline TrackRoleEntry& roleEntry (const ara::ARAPlaybackRegion& region, const ara::ARARegionSequence* track)
{
    return modificationOf (region).trackRoles.entries[track];
}

// Tells the host and the plug-in's own listeners that the region sounds different now.
inline void notifySamplesChanged (ara::ARAPlaybackRegion& region)
{
    region.notifyContentChanged (ara::ARAContentUpdateScopes::samplesAreAffected(), true);
}

} // namespace corvane
