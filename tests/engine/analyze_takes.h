// Sung test material for the alignment analysis tests: a short song of phrases with pauses,
// level changes and different vowels, rendered with chosen timing so that the truth is known.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace analyzetakes
{

constexpr double sampleRate = 44100.0;

struct Note
{
    double startSec;
    double endSec;
    double hz;
    double levelDb;
    int vowel; // picks a formant set, so neighbouring notes differ in colour
};

using Phrase = std::vector<Note>;

// Four phrases of three or four notes, about 0.7 s of pause between them.
inline std::vector<Phrase> song()
{
    return {
        { { 0.50, 0.92, 220.0, -14, 0 }, { 0.96, 1.40, 246.9, -12, 1 }, { 1.44, 2.30, 196.0, -13, 2 } },
        { { 3.00, 3.35, 261.6, -9, 3 }, { 3.40, 3.80, 246.9, -10, 0 }, { 3.85, 4.30, 220.0, -9, 4 }, { 4.35, 4.90, 196.0, -11, 1 } },
        { { 5.60, 6.10, 174.6, -18, 2 }, { 6.15, 6.70, 196.0, -17, 3 }, { 6.75, 7.40, 220.0, -16, 0 } },
        { { 8.10, 8.50, 293.7, -11, 4 }, { 8.55, 9.00, 261.6, -10, 2 }, { 9.05, 9.50, 246.9, -12, 1 }, { 9.55, 10.20, 220.0, -13, 3 } },
    };
}

// The song with each phrase moved by its own amount (seconds; positive = later).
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

namespace detail
{
    struct Formant { double hz, bandwidthHz, gain; };

    inline const Formant* vowelFormants (int vowel)
    {
        static const Formant table[5][3] = {
            { { 730, 90, 1.0 }, { 1090, 110, 0.6 }, { 2440, 160, 0.25 } }, // a
            { { 530, 70, 1.0 }, { 1840, 120, 0.5 }, { 2480, 160, 0.3 } },  // e
            { { 270, 60, 1.0 }, { 2290, 130, 0.4 }, { 3010, 200, 0.3 } },  // i
            { { 570, 80, 1.0 }, { 840, 100, 0.6 }, { 2410, 170, 0.2 } },   // o
            { { 300, 60, 1.0 }, { 870, 100, 0.4 }, { 2240, 160, 0.15 } },  // u
        };
        return table[((vowel % 5) + 5) % 5];
    }

    inline double formantGain (int vowel, double hz)
    {
        double gain = 0.02;

        for (int f = 0; f < 3; ++f)
        {
            const auto& formant = vowelFormants (vowel)[f];
            const double x = (hz - formant.hz) / formant.bandwidthHz;
            gain += formant.gain / std::sqrt (1.0 + x * x);
        }

        return gain;
    }

    // Small deterministic noise source, so the takes are the same on every run.
    struct Noise
    {
        uint32_t state;

        float next()
        {
            state = state * 1664525u + 1013904223u;
            return static_cast<float> (state >> 8) / static_cast<float> (1u << 24) * 2.0f - 1.0f;
        }
    };
}

// Renders notes (harmonics through vowel formants, vibrato, soft attacks and releases, a breath
// before each note and a faint noise floor) into totalSec seconds.
inline std::vector<float> sing (const std::vector<Note>& notes, double totalSec, uint32_t seed = 1)
{
    const auto total = static_cast<size_t> (totalSec * sampleRate);
    std::vector<float> out (total, 0.0f);
    detail::Noise noise { seed };

    for (auto& s : out)
        s = 0.0003f * noise.next();

    for (const auto& note : notes)
    {
        const auto first = static_cast<long> (note.startSec * sampleRate);
        const auto last = std::min (static_cast<long> (note.endSec * sampleRate), static_cast<long> (total) - 1);
        const double amplitude = std::pow (10.0, note.levelDb / 20.0);
        const int harmonics = std::max (1, static_cast<int> (5000.0 / note.hz));

        std::vector<double> gains (static_cast<size_t> (harmonics));
        double sum = 0.0;
        for (int k = 1; k <= harmonics; ++k)
        {
            gains[static_cast<size_t> (k - 1)] = detail::formantGain (note.vowel, note.hz * k) / k;
            sum += gains[static_cast<size_t> (k - 1)];
        }
        for (auto& g : gains)
            g *= amplitude / sum * 2.0;

        double phase = 0.0;

        for (long i = std::max (0L, first); i <= last; ++i)
        {
            const double t = (i - first) / sampleRate;
            const double left = (last - i) / sampleRate;
            const double envelope = std::min ({ 1.0, t / 0.03, left / 0.05 }) * (1.0 - 0.15 * t);
            const double vibrato = std::pow (2.0, 18.0 * std::sin (2.0 * M_PI * 5.5 * t) / 1200.0);
            phase += 2.0 * M_PI * note.hz * vibrato / sampleRate;

            double voice = 0.0;
            for (int k = 1; k <= harmonics; ++k)
                voice += gains[static_cast<size_t> (k - 1)] * std::sin (k * phase);

            out[static_cast<size_t> (i)] += static_cast<float> (envelope * voice);
        }

        // A short breath just before the note.
        const auto breathFirst = std::max (0L, first - static_cast<long> (0.08 * sampleRate));
        for (long i = breathFirst; i < first; ++i)
        {
            const double x = static_cast<double> (i - breathFirst) / static_cast<double> (first - breathFirst);
            out[static_cast<size_t> (i)] += static_cast<float> (0.006 * std::sin (M_PI * x)) * noise.next();
        }
    }

    return out;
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
