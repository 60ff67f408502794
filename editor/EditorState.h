// What the editor's refresh hands to the panel and the lane view: plain values, copied member by
// member. The results and overviews inside are the controller's published objects, shared as
// pointers to const; a copy shares them, it never duplicates them. Tracks are identities only:
// nothing reads through them once the document may have changed.
#pragma once

#include "ARA.h"
#include "Overview.h"
#include "RegionResult.h"
#include "TrackRoles.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane
{

using SharedResult = std::shared_ptr<const RegionResult>;
using SharedOverview = std::shared_ptr<const Overview>;

// Tracks and regions travel from the lane view and the panel to the editor as integers holding
// the object's identity; the editor matches them against the document before it reads anything.
inline juce::int64 identityOf (const void* object) noexcept
{
    return static_cast<juce::int64> (reinterpret_cast<std::intptr_t> (object));
}

// One track with regions, as listed for the document.
struct TrackRow
{
    ara::ARARegionSequence* track = nullptr;
    juce::String name;                         // "Track" when the host gives none
    Role role = Role::None;
    juce::String status;
    bool isHost = false;                       // this instance's own track

    bool operator== (const TrackRow&) const = default;
};

// One shown track of the lane view.
struct Lane
{
    ara::ARARegionSequence* track = nullptr;
    juce::String name;                         // "Track" when the host gives none
    bool isDouble = false;
    bool isEdited = false;
    bool isHost = false;                       // this instance's own track
    bool isGuide = false;
    float heightWeight = 1.0f;                 // relative height of the lane
    bool before = false;                       // BEFORE is on for the track
    juce::String status;
    std::vector<SharedResult> results;         // doubles: published results, in region order
    std::vector<SharedOverview> overviews;     // the track's own regions
    std::vector<SharedOverview> guideOverviews; // doubles with a guide: the guide's regions
    juce::String guideName;                    // doubles with a guide
    bool muted = false;
    bool soloed = false;
    bool silencedBySolo = false;               // another lane is soloed and this one is not
    int editCount = 0;                         // phrase edits and cuts over the track's modifications

    // Member by member; results and overviews compare by identity, so a re-rendered result differs.
    bool operator== (const Lane&) const = default;
};

// The edited track's state, with the lanes, as the panel draws it.
struct PanelState
{
    bool ara = true;                           // false when no document controller was found
    std::vector<TrackRow> rows;
    ara::ARARegionSequence* editedTrack = nullptr;
    Role role = Role::None;
    bool anyGuide = false;
    juce::String trackName;
    juce::String guideName;
    int followers = 0;                         // doubles following an edited guide
    int numGuides = 0;
    int numRegions = 0;
    int numAligned = 0;
    int numPending = 0;
    double avgCorrectionMs = 0.0;
    double maxCorrectionMs = 0.0;
    juce::String message;
    double tightness = 1.0;                    // 0..1
    double pitchAmount = 0.0;                  // 0..1
    int numPitchOk = 0;
    int numPitchFailed = 0;
    double maxPitchDeviationCents = 0.0;
    bool before = false;
    std::vector<Lane> lanes;                   // in display order
    std::vector<SharedOverview> guideOverviews; // the first guide track's regions, for the overview bar

    bool operator== (const PanelState&) const = default;
};

} // namespace corvane
