// Stand-in for the Signalsmith Stretch library (the engine's second rendering mode), built on
// Rubber Band. It offers the calls the engine makes, with the same contract: process() consumes
// exactly inputSamples (possibly 0) and emits exactly outputSamples per call, so the ratio of the
// two sets the local time stretch.
#pragma once

#include <memory>

namespace tplatform
{

class Stretcher
{
public:
    explicit Stretcher (long seed);
    ~Stretcher();

    Stretcher (const Stretcher&) = delete;
    Stretcher& operator= (const Stretcher&) = delete;

    void configure (int channels, int blockSamples, int intervalSamples, bool splitComputation);

    // Pitch factor (2 = an octave up). A tonality limit of 0 means none.
    void setTransposeFactor (float factor, float tonalityLimit = 0.0f);

    int inputLatency() const;
    int outputLatency() const;

    void reset();

    // Primes the stretcher with input that precedes the next process() call.
    void seek (const float* const* inputs, int inputSamples, double playbackRate);

    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tplatform
