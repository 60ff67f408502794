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

    // Until configure() is called, process() writes nothing and both latencies are 0. The sample
    // rate Rubber Band needs is taken as blockSamples / 0.08 s (the engine's block); the interval
    // and split computation have no counterpart (Rubber Band picks its own hop, in this thread).
    void configure (int channels, int blockSamples, int intervalSamples, bool splitComputation);

    // Pitch factor (2 = an octave up), taken within two octaves either way; not positive (or
    // NaN) leaves it unchanged. A tonality limit of 0 means none.
    void setTransposeFactor (float factor, float tonalityLimit = 0.0f);

    // Output sample o (counted from the first process() after seek()) plays the input that the
    // calls had consumed by output o - outputLatency(), less inputLatency() samples. At 44.1 kHz
    // without transposition: 1925 and 3037. Read them after setTransposeFactor().
    int inputLatency() const;
    int outputLatency() const;

    void reset();

    // Primes the stretcher with input that precedes the next process() call. Only its last few
    // windows can be heard, so only they are run through: any length costs the same.
    void seek (const float* const* inputs, int inputSamples, double playbackRate);

    // Where the input stands still (no input, or less than a sixteenth of the output), the output
    // holds the sound last fed instead of falling silent.
    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tplatform
