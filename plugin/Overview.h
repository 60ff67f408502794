// The waveform of one region's own audio as the editor draws it: the smallest and largest
// channel-mean sample of every block of 64 samples. Immutable once built; shared as a pointer to
// const.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace corvane
{

struct Overview
{
    int64_t playStart = 0;        // timeline sample (at sampleRate) where sample 0 of the overview lies
    int64_t numSamples = 0;       // samples covered
    double sampleRate = 0.0;      // the region's audio source's rate
    int samplesPerBucket = 64;
    std::vector<float> minima;    // per bucket, never above 0
    std::vector<float> maxima;    // per bucket, never below 0
    juce::String key;             // the region's cache key when the overview was requested
};

} // namespace corvane
