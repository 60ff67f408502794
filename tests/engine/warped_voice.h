// Sung test material with a known time warp. A voice sings phrases of notes (vowels, vibrato,
// consonant bursts at the onsets, breaths in the pauses, a different level per phrase); every
// property of the sound is a function of score time, and a take plays the score through a
// piecewise-linear map from its own time to score time. Pitch is not shifted by the warp: the
// oscillator phase runs in the take's own time. Two takes of one score thus differ only in timing
// (and in their noise), and the map says which instants belong together.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace warpedvoice
{

// A monotone piecewise-linear map from a take's own time to score time, given by knots
// (take seconds, score seconds); beyond the knots it runs at rate 1.
struct TimeMap
{
    std::vector<std::pair<double, double>> knots { { 0.0, 0.0 } };

    static double through (const std::vector<std::pair<double, double>>& points, double x, bool inverse)
    {
        const auto in = [inverse] (const std::pair<double, double>& k) { return inverse ? k.second : k.first; };
        const auto out = [inverse] (const std::pair<double, double>& k) { return inverse ? k.first : k.second; };

        if (x <= in (points.front()))
            return out (points.front()) + (x - in (points.front()));
        if (x >= in (points.back()))
            return out (points.back()) + (x - in (points.back()));

        size_t k = 1;
        while (in (points[k]) < x)
            ++k;
        const double f = (x - in (points[k - 1])) / (in (points[k]) - in (points[k - 1]));
        return out (points[k - 1]) + f * (out (points[k]) - out (points[k - 1]));
    }

    double scoreAt (double takeSec) const { return through (knots, takeSec, false); }
    double takeAt (double scoreSec) const { return through (knots, scoreSec, true); }
};

struct Note
{
    double startSec; // score time
    double endSec;
    double hz;
    double levelDb;
    int vowel;
};

class Random
{
public:
    explicit Random (uint32_t seed) : state (seed * 2654435761u + 12345u) {}

    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); } // 0 .. 1
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    uint32_t state;
};

// Phrases of three to seven notes, 0.3 .. 1 s of pause between them, until durationSec.
inline std::vector<Note> makeScore (double durationSec, uint32_t seed)
{
    static const double scale[] = { 0, 2, 4, 5, 7, 9, 11, 12, 14 };
    Random random (seed);
    std::vector<Note> notes;
    double t = 0.4;

    while (t < durationSec)
    {
        const int count = 3 + static_cast<int> (random.next() % 5);
        const double phraseDb = random.between (-22.0, -8.0);

        for (int k = 0; k < count && t < durationSec; ++k)
        {
            const double length = random.between (0.18, 0.7);
            const double step = scale[random.next() % 9];
            notes.push_back ({ t, t + length, 146.83 * std::pow (2.0, step / 12.0),
                               phraseDb + random.between (-3.0, 3.0), static_cast<int> (random.next() % 5) });
            t += length + random.between (0.02, 0.08);
        }

        t += random.between (0.3, 1.0);
    }

    return notes;
}

// Renders durationSec seconds of a take that plays the score through map.
inline std::vector<float> render (const std::vector<Note>& score, const TimeMap& map, double durationSec,
                                  double sampleRate, uint32_t noiseSeed)
{
    struct Vowel { double f1, f2, f3; };
    static const Vowel vowels[] = { { 800, 1200, 2500 }, { 400, 2000, 2600 }, { 300, 2300, 3000 },
                                    { 500, 900, 2400 }, { 350, 800, 2300 } };
    constexpr int harmonics = 40;
    constexpr int controlSamples = 16;
    constexpr double twoPi = 2.0 * std::numbers::pi;

    const auto total = static_cast<size_t> (durationSec * sampleRate);
    std::vector<float> out (total, 0.0f);
    Random noise (noiseSeed);

    double phase = 0.0;
    double amps[harmonics] = {};
    double f0 = 0.0;
    double noiseGain = 0.0;
    size_t noteIndex = 0;

    for (size_t s = 0; s < total; ++s)
    {
        if (s % controlSamples == 0)
        {
            const double tau = map.scoreAt (static_cast<double> (s) / sampleRate);
            while (noteIndex + 1 < score.size() && score[noteIndex + 1].startSec <= tau)
                ++noteIndex;

            const Note& note = score[noteIndex];
            const Note& before = score[noteIndex > 0 ? noteIndex - 1 : 0];
            const double since = tau - note.startSec;
            const double after = tau - note.endSec;

            // Envelope in score time: 20 ms attack, 70 ms release.
            double env = 0.0;
            if (since >= 0.0 && after < 0.0)
                env = std::min (1.0, since / 0.02);
            else if (after >= 0.0)
                env = std::max (0.0, 1.0 - after / 0.07);

            // Pitch glides in from the note before over 40 ms; vibrato grows in after 150 ms.
            const double glide = std::clamp (since / 0.04, 0.0, 1.0);
            const double baseHz = before.hz + (note.hz - before.hz) * (since >= 0.0 ? glide : 1.0);
            const double depth = 30.0 * std::clamp ((since - 0.15) / 0.2, 0.0, 1.0);
            f0 = baseHz * std::pow (2.0, depth * std::sin (twoPi * 5.5 * tau) / 1200.0);

            // Vowel colour moves from the previous note's over 60 ms, and on long notes glides
            // towards the next vowel over the second half (a diphthong).
            const double length = note.endSec - note.startSec;
            const double blend = std::clamp (since / 0.06, 0.0, 1.0);
            const double glideOut = 0.6 * std::clamp ((since - 0.5 * length) / (0.5 * length), 0.0, 1.0);
            const Vowel& from = vowels[before.vowel];
            const Vowel& to = vowels[note.vowel];
            const Vowel& next = vowels[(note.vowel + 2) % 5];
            const auto formant = [&] (double Vowel::*f)
            {
                const double in = from.*f + (to.*f - from.*f) * blend;
                return in + (next.*f - in) * glideOut;
            };
            const double f1 = formant (&Vowel::f1);
            const double f2 = formant (&Vowel::f2);
            const double f3 = formant (&Vowel::f3);

            // The note swells and fades a little, and the vibrato carries a tremolo.
            const double shapeDb = 3.0 * std::sin (std::numbers::pi * std::clamp (since / length, 0.0, 1.0)) - 4.0 * std::max (0.0, since / length)
                                 + 0.05 * depth * std::sin (twoPi * 5.5 * tau);
            const double gain = std::pow (10.0, (note.levelDb + shapeDb) / 20.0) * env;
            double norm = 0.0;
            for (int k = 1; k <= harmonics; ++k)
            {
                const double hz = k * f0;
                const auto peak = [hz] (double f, double width) { const double d = (hz - f) / width; return 1.0 / (1.0 + d * d); };
                const double a = hz < 0.45 * sampleRate ? (peak (f1, 90) + 0.7 * peak (f2, 110) + 0.4 * peak (f3, 150) + 0.02) / std::sqrt (k) : 0.0;
                amps[k - 1] = a;
                norm += a * a;
            }
            for (double& a : amps)
                a *= gain / std::sqrt (norm + 1e-12);

            // Consonant burst over the first 25 ms of a note, a soft breath in long pauses.
            const double burst = since >= 0.0 && since < 0.025 ? 0.3 * std::pow (10.0, note.levelDb / 20.0) : 0.0;
            const double breath = env == 0.0 ? 0.003 * (0.5 + 0.5 * std::sin (twoPi * 0.7 * tau)) : 0.0;
            noiseGain = burst + breath;
        }

        phase += twoPi * f0 / sampleRate;
        if (phase > twoPi)
            phase -= twoPi;

        // sin (k phase) by the Chebyshev recursion: two operations per harmonic.
        const double c2 = 2.0 * std::cos (phase);
        double previous = 0.0, current = std::sin (phase), sum = 0.0;
        for (int k = 0; k < harmonics; ++k)
        {
            sum += amps[k] * current;
            const double following = c2 * current - previous;
            previous = current;
            current = following;
        }

        out[s] = static_cast<float> (sum + noiseGain * (noise.uniform() * 2.0 - 1.0));
    }

    return out;
}

} // namespace warpedvoice
