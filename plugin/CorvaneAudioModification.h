// Everything the user sets for the regions of one audio modification: the roles of the tracks
// that use it, the TIGHTNESS and PITCH amounts, phrase edits and cuts.
#pragma once

#include "ARA.h"
#include "PhraseEdit.h"
#include "TrackRoles.h"

#include <atomic>
#include <map>
#include <set>

namespace corvane
{

// Roles, edits and cuts are read and written on the message thread only; pool jobs get copies.
// The amounts are atomics so that any thread may read them.
class CorvaneAudioModification : public ara::ARAAudioModification
{
public:
    using ara::ARAAudioModification::ARAAudioModification;
    ~CorvaneAudioModification() override;

    TrackRoles trackRoles;
    std::atomic<double> timingAmount { 1.0 }; // TIGHTNESS, 0..1: how much of the alignment applies
    std::atomic<double> pitchAmount { 0.0 };  // PITCH, 0..1: how much pitch correction applies

    // Keyed by the phrase's start in modification time, seconds.
    std::map<double, PhraseEdit> phraseEdits;
    // Cut points in modification time, seconds.
    std::set<double> cuts;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneAudioModification)
};

} // namespace corvane
