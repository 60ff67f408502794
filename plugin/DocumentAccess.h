// Small readers of the host's model shared by the controller's sources. Message thread.
#pragma once

#include "ARA.h"
#include "CorvaneAudioModification.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane
{

// A time in seconds as a sample position at the given rate: the nearest sample, halves upwards.
inline int64_t samplePosition (double seconds, double sampleRate) noexcept
{
    return (int64_t) std::floor (seconds * sampleRate + 0.5);
}

// The part of a region that sounds, at the given rate: where it starts on the timeline and in its
// modification, and how long it is (the shorter of its playback and modification spans).
struct RegionSpan
{
    int64_t playStart = 0;
    int64_t modStart = 0;
    int64_t length = 0;
};

inline RegionSpan spanOf (const ara::ARAPlaybackRegion& region, double rate)
{
    const auto startSec = region.getStartInPlaybackTime();
    const auto endSec = std::max (startSec + region.getDurationInPlaybackTime(), startSec);
    const auto modStartSec = region.getStartInAudioModificationTime();

    RegionSpan span;
    span.playStart = samplePosition (startSec, rate);
    span.modStart = samplePosition (modStartSec, rate);
    const auto modLength = samplePosition (modStartSec + region.getDurationInAudioModificationTime(), rate) - span.modStart;
    const auto playLength = std::max (samplePosition (endSec, rate), span.playStart) - span.playStart;
    span.length = std::min (modLength, playLength);
    return span;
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
