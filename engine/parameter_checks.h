// The ranges of the parameters that the public entry points take, as talign.h states them. Each
// check names the first parameter outside its range (NaN lies outside every range), or gives
// nullptr when every one lies inside; the entry point turns a name into its failure value.
#pragma once

#include "talign.h"

namespace talign
{

// lo <= x <= hi; false for NaN.
inline bool within (double x, double lo, double hi) noexcept
{
    return x >= lo && x <= hi;
}

// Far above any audio rate the windows and searches would no longer fit in memory, or in an int.
inline constexpr double highestSampleRate = 1.0e7;

inline bool isUsableSampleRate (double sampleRate) noexcept
{
    return sampleRate > 0.0 && sampleRate <= highestSampleRate;
}

// Pitch frames shorter than this would number in the billions for a long take.
inline constexpr double shortestPitchHopSec = 0.0005;

const char* badFeatureParameter (const FeatureParams& params, double sampleRate);
// True when n samples from x, at the rate, give features within their bounds: a count not below 0,
// samples where the count is above 0, and at most 2^28 values in the matrix. Reads params only
// when badFeatureParameter found them in range.
bool fitsFeatures (const float* x, long n, double sampleRate, const FeatureParams& params);

const char* badAnalysisParameter (const AlignParams& params, double sampleRate);
const char* badDtwParameter (const DtwParams& params);
const char* badWarpParameter (const AlignParams& params);
const char* badStretchParameter (const StretchParams& params, double sampleRate);
const char* badPitchAlignParameter (const PitchAlignParams& params);
const char* badPitchParameter (const PitchParams& params);

} // namespace talign
