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
    static constexpr int bucketSamples = 64;

    int64_t playStart = 0;        // timeline sample (at sampleRate) where sample 0 of the overview lies
    int64_t numSamples = 0;       // samples covered
    double sampleRate = 0.0;      // the region's audio source's rate
    int samplesPerBucket = bucketSamples;
    std::vector<float> minima;    // per bucket, never above 0
    std::vector<float> maxima;    // per bucket, never below 0
    juce::String key;             // the region's cache key when the overview was requested
    juce::String content;         // the key and the shape of the source it was read from
};

// When a region whose overview could not be read may be read again: the wait doubles with every
// failure from firstWaitSec up to longestWaitSec, and starts over once what would be read changes
// (the region's key or its source's shape). Message thread only.
struct OverviewRetry
{
    static constexpr double firstWaitSec = 0.5;
    static constexpr double longestWaitSec = 10.0;

    juce::String content;      // what failed to read
    int failures = 0;
    double notBeforeMs = 0.0;  // on juce::Time::getMillisecondCounterHiRes()

    // The wait after the given number of failures in a row (at least one).
    static double waitAfterSec (int failures) noexcept;
};

// The buckets of numSamples samples of the given channels: per bucket of 64 samples (the last one
// may be shorter) the smallest and largest channel mean, widened to take in 0. Fills numSamples,
// samplesPerBucket, minima and maxima; the placement and the key are the caller's.
Overview makeOverview (const float* const* channels, int numChannels, int numSamples);

} // namespace corvane
