// Internal pieces of the pitch tracker, open to the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace talign::pitchtrack
{

// The first sample of the span of spanSamples samples that frame looks at, at rate samples per
// second: the span is centred on the frame's time, lround (frame * hopSec * rate - spanSamples / 2).
int64_t spanStart (int frame, double hopSec, double rate, double spanSamples);

// Unvoices every run of one or two consecutive voiced frames (f0 above 0).
void removeShortVoicedRuns (std::vector<float>& f0Hz);

// Folds single-octave jumps back toward the upper median of each voiced frame's +-12-frame
// neighbourhood. Every frame is judged on the track as it was passed in.
void foldOctaveJumps (std::vector<float>& f0Hz);

} // namespace talign::pitchtrack
