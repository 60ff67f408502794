// Test material for the plug-in's pass-through checks: a short stereo take that looks like a sung
// line. Each channel sings its own phrases (a harmonic source with vibrato under note envelopes),
// with breath noise in the pauses and a level change between phrases, so that swapped, mixed,
// delayed or rescaled channels all show.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace plugintest
{

using StereoTake = std::vector<std::vector<float>>;

struct SungNote
{
    double startSec, endSec, hz, gain;
};

inline float breathNoise (uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<float> (static_cast<int32_t> (state)) / 2147483648.0f;
}

inline std::vector<float> singPhrases (const std::vector<SungNote>& notes, double sampleRate, double seconds,
                                       uint32_t seed)
{
    const auto length = static_cast<size_t> (seconds * sampleRate);
    std::vector<float> take (length);
    uint32_t noiseState = seed;
    const double twoPi = 6.283185307179586;

    for (size_t i = 0; i < length; ++i)
        take[i] = 0.004f * breathNoise (noiseState);

    for (const auto& note : notes)
    {
        const auto first = static_cast<size_t> (note.startSec * sampleRate);
        const auto last = std::min (length, static_cast<size_t> (note.endSec * sampleRate));
        double phase = 0.0;

        for (size_t i = first; i < last; ++i)
        {
            const double t = static_cast<double> (i - first) / sampleRate;
            const double remaining = static_cast<double> (last - i) / sampleRate;
            const double envelope = std::min ({ 1.0, t / 0.04, remaining / 0.08 });
            const double vibrato = std::exp2 (30.0 / 1200.0 * std::sin (twoPi * 5.5 * t));
            phase += twoPi * note.hz * vibrato / sampleRate;

            double voice = 0.0;
            for (int harmonic = 1; harmonic <= 8; ++harmonic)
                voice += std::sin (harmonic * phase) / (harmonic * harmonic * 0.5 + 0.5);

            take[i] += static_cast<float> (note.gain * envelope * 0.35 * voice);
        }
    }

    // Alignment in the host tests starts at the first sounding frame; make sure it is the first.
    if (take[0] == 0.0f)
        take[0] = 0.001f;

    return take;
}

// Two channels of `seconds` seconds: two phrases each, with a pause and a level change.
inline StereoTake makeStereoTake (double sampleRate, double seconds)
{
    const std::vector<SungNote> left { { 0.10, 0.45, 220.0, 0.8 }, { 0.45, 0.80, 246.9, 0.8 },
                                       { 1.10, 1.60, 196.0, 0.3 } };
    const std::vector<SungNote> right { { 0.15, 0.70, 329.6, 0.5 }, { 1.00, 1.30, 293.7, 1.0 },
                                        { 1.30, 1.70, 261.6, 1.0 } };
    return { singPhrases (left, sampleRate, seconds, 11u), singPhrases (right, sampleRate, seconds, 23u) };
}

} // namespace plugintest
