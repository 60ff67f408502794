// Internal pieces of the pitch correction, open to the tests.
#pragma once

#include "talign.h"

#include <cstdint>
#include <vector>

namespace talign::pitchcorrect
{

struct Mark
{
    int64_t position;
    bool voiced;
};

// The pitch marks the correction places on the sum of the channels: sample 0, one mark per
// period of the plan's double pitch where it is voiced, steps of 5 ms elsewhere, the last sample.
std::vector<Mark> pitchMarks (const Channels& channels, double sampleRate, const PitchPlan& plan);

// Per pitch frame, how much of the corrected signal replaces the input: 1 from 5 frames before
// to 5 frames after every stretch of voiced or needed frames (at most 2 frames that are neither
// inside it) that holds a needed one, softened by a 3-frame mean. A frame is needed where its
// correction times amount reaches half a cent.
std::vector<double> mixCurve (const std::vector<float>& correction, const std::vector<float>& dubCents, double amount);

} // namespace talign::pitchcorrect
