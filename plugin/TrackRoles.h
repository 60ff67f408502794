// The role each track plays in alignment. Tracks belong to the host, so their roles live in the
// audio modifications of their regions, keyed by the track, and travel with the host's project in
// the document archive.
#pragma once

#include "ARA.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane
{

enum class Role : int32_t
{
    None = 0,   // takes no part in alignment and plays unaligned
    Guide = 1,  // a reference that doubles follow
    Double = 2  // aligned to its guide
};

// The role of one track as one audio modification records it.
struct TrackRoleEntry
{
    Role role = Role::None;
    std::string guideKey; // UTF-8; names the guide this track follows, empty when none was chosen
};

struct TrackRoles
{
    // A role read from an archive whose track has not been matched to a live track yet.
    struct Saved
    {
        std::string name;        // the track's name when stored, empty when it had none
        int64_t orderIndex = 0;  // its ARA order index
        Role role = Role::None;
        std::string guideKey;
    };

    // The track is an identity key only; it is never read through.
    std::map<const ara::ARARegionSequence*, TrackRoleEntry> entries;
    std::vector<Saved> saved;

    // Older archives kept one role per modification; it still waits to be given to the
    // modification's tracks.
    bool legacyPending = false;
    TrackRoleEntry legacy;
};

// A live track that uses a given modification, as matched against saved roles.
struct TrackInfo
{
    ara::ARARegionSequence* sequence = nullptr;
    std::string name;       // empty when the host gives none
    int64_t orderIndex = 0;
};

} // namespace corvane
