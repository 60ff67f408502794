// The samples every stage reads, with those that carry no usable sound taken as silence: the
// analysis, the pitch tracking, both rendering modes and the pitch correction apply one rule.
#pragma once

#include "talign.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talign
{

// Beyond this magnitude the power of one frame of samples (some thousands of them, summed in the
// spectrum) no longer fits a float. Real audio stays within a few units of full scale.
inline constexpr float largestUsableSample = 1.0e14f;

// Beyond this magnitude (36 dB above full scale) a sample is a stray value rather than sound: it
// plays, but a level measured over a whole take leaves it out, so that one such sample cannot
// set the level of everything else.
inline constexpr float loudestSoundSample = 64.0f;

// The largest magnitude a sum of channelCount sound samples can reach.
inline float loudestSoundLevel (size_t channelCount) noexcept
{
    return loudestSoundSample * static_cast<float> (channelCount);
}

// True for a sample (or a sum of channels) that a level measured over a whole take reads: one no
// louder than loudest, from loudestSoundLevel.
inline bool isWithinSoundLevel (float x, float loudest) noexcept
{
    return std::abs (x) <= loudest;
}

// True for a sample that is not finite or too large for its power to be computed.
inline bool isUnusableSample (float x) noexcept
{
    return ! (x >= -largestUsableSample && x <= largestUsableSample);
}

// The n samples of x, read as silence where they are unusable: x itself when every sample is
// usable, else a copy in store with those samples set to 0.
const float* withUnusableSamplesSilenced (const float* x, int64_t n, std::vector<float>& store);

// The n samples of a single channel x with every sample beyond a sound's level read as silence:
// x itself when there is none, else a copy in store with those samples set to 0. What a level
// measured over the whole take reads.
const float* withStraySamplesSilenced (const float* x, int64_t n, std::vector<float>& store);

// The same for every channel: channels itself when every sample is usable, else store, a copy
// with the unusable samples set to 0.
const Channels& withUnusableSamplesSilenced (const Channels& channels, Channels& store);

// Sets every sample that is not finite to 0, so that nothing but numbers reaches a host.
void silenceNonFinite (Channels& channels);

} // namespace talign
