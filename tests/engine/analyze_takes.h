// Sung test material for the alignment analysis tests: a short song of phrases with pauses,
// breaths and level changes, rendered with chosen timing so that the truth is known.
#pragma once

#include "demo_takes.h"

#include <cstdint>
#include <vector>

namespace analyzetakes
{

constexpr double sampleRate = 44100.0;

using Note = demotakes::VoiceNote;
using Phrase = std::vector<Note>;

// Four phrases of three or four notes, about 0.7 s of pause between them.
inline std::vector<Phrase> song()
{
    return {
        { { 0.50, 0.92, 220.0, -14, 20 }, { 0.96, 1.40, 246.9, -12, 20 }, { 1.44, 2.30, 196.0, -13, 25 } },
        { { 3.00, 3.35, 261.6, -9, 15 }, { 3.40, 3.80, 246.9, -10, 20 }, { 3.85, 4.30, 220.0, -9, 20 }, { 4.35, 4.90, 196.0, -11, 25 } },
        { { 5.60, 6.10, 174.6, -18, 20 }, { 6.15, 6.70, 196.0, -17, 20 }, { 6.75, 7.40, 220.0, -16, 25 } },
        { { 8.10, 8.50, 293.7, -11, 15 }, { 8.55, 9.00, 261.6, -10, 20 }, { 9.05, 9.50, 246.9, -12, 20 }, { 9.55, 10.20, 220.0, -13, 25 } },
    };
}

// The song's notes in order, each phrase moved by its own amount (seconds; positive = later).
inline std::vector<Note> shiftedNotes (const std::vector<Phrase>& phrases, const std::vector<double>& shiftsSec)
{
    std::vector<Note> notes;

    for (size_t p = 0; p < phrases.size(); ++p)
        for (auto note : phrases[p])
        {
            const double shift = p < shiftsSec.size() ? shiftsSec[p] : 0.0;
            note.startSec += shift;
            note.endSec += shift;
            notes.push_back (note);
        }

    return notes;
}

// Renders the notes; a take with another seed breathes and phases differently, and a double may
// carry a noise floor of its own.
inline std::vector<float> sing (const std::vector<Note>& notes, double totalSec, uint32_t seed = 1, double noiseDb = -200.0)
{
    demotakes::VoiceOptions options;
    options.sampleRate = sampleRate;
    options.seed = seed;
    options.noiseDb = noiseDb;
    return demotakes::renderVoice (notes, totalSec, options);
}

// The same samples, later by delaySamples (zeros in front), cut to the same length.
inline std::vector<float> delayed (const std::vector<float>& x, long delaySamples)
{
    std::vector<float> y (x.size(), 0.0f);

    for (size_t i = static_cast<size_t> (delaySamples); i < x.size(); ++i)
        y[i] = x[i - static_cast<size_t> (delaySamples)];

    return y;
}

} // namespace analyzetakes
