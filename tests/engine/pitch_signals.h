// Test signals of known pitch for the pitch tracker, plan and correction tests and the pitch
// benchmark: sines, band-limited sawtooths and a vocal-like source (a harmonic series with a
// glottal roll-off shaped by three formants), sung as notes with optional vibrato, soft edges,
// breath-like noise and silence between them. Everything is deterministic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pitchsignals
{

enum class Timbre
{
    sine,
    sawtooth,
    voice
};

struct Note
{
    double startSec;
    double endSec;
    double hz;
    double levelDb = -12.0;     // RMS level of the steady note, dB relative to full scale
    double vibratoCents = 0.0;  // peak deviation
    double vibratoHz = 5.5;
    double glideToHz = 0.0;     // when above 0 the pitch moves exponentially to this by the end
};

// A noise source that is the same on every platform.
class Noise
{
public:
    explicit Noise (uint32_t seed) : state (seed * 2654435761u + 1u) {}

    // Uniform in [-1, 1).
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) * (2.0f / 4294967296.0f) - 1.0f;
    }

private:
    uint32_t state;
};

// The pitch a note sings at a time inside it, Hz.
inline double noteHzAt (const Note& note, double t)
{
    double hz = note.hz;

    if (note.glideToHz > 0.0)
        hz *= std::pow (note.glideToHz / note.hz, (t - note.startSec) / (note.endSec - note.startSec));

    if (note.vibratoCents != 0.0)
        hz *= std::exp2 (note.vibratoCents / 1200.0 * std::sin (2.0 * std::numbers::pi * note.vibratoHz * (t - note.startSec)));

    return hz;
}

// The true pitch at a time, 0 between notes.
inline double truthHz (const std::vector<Note>& notes, double t)
{
    for (const auto& note : notes)
        if (t >= note.startSec && t < note.endSec)
            return noteHzAt (note, t);

    return 0.0;
}

// Magnitude of a voice's formant filter at a frequency: three resonances of an open vowel.
inline double formantGain (double hz)
{
    struct Formant { double hz, bandwidthHz, gain; };
    constexpr Formant formants[] = { { 700.0, 90.0, 1.0 }, { 1220.0, 110.0, 0.5 }, { 2600.0, 160.0, 0.25 } };
    double sum = 0.02;

    for (const auto& f : formants)
    {
        const double r = hz / f.hz;
        const double q = f.hz / f.bandwidthHz;
        sum += f.gain / std::sqrt ((1.0 - r * r) * (1.0 - r * r) + (r / q) * (r / q));
    }

    return sum;
}

inline double harmonicAmplitude (Timbre timbre, int k, double hz)
{
    switch (timbre)
    {
        case Timbre::sine:     return k == 1 ? 1.0 : 0.0;
        case Timbre::sawtooth: return 1.0 / k;
        case Timbre::voice:    return formantGain (k * hz) / k;
    }

    return 0.0;
}

// Adds one note to out. Harmonics stay below 0.45 of the sample rate; the edges fade over 5 ms.
inline void addNote (std::vector<float>& out, double sampleRate, const Note& note, Timbre timbre)
{
    constexpr double fadeSec = 0.005;
    constexpr int blockSamples = 64; // harmonic amplitudes follow the pitch once per block
    const auto first = static_cast<int64_t> (std::ceil (note.startSec * sampleRate));
    const auto end = std::min (static_cast<int64_t> (out.size()), static_cast<int64_t> (std::ceil (note.endSec * sampleRate)));
    const double gain = std::pow (10.0, note.levelDb / 20.0);

    std::vector<double> amplitudes;
    double phase = 0.0;

    for (int64_t i = first; i < end; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double hz = noteHzAt (note, t);

        if ((i - first) % blockSamples == 0)
        {
            const int harmonics = std::max (1, static_cast<int> (0.45 * sampleRate / hz));
            amplitudes.assign (static_cast<size_t> (harmonics), 0.0);
            double power = 0.0;

            for (int k = 1; k <= harmonics; ++k)
            {
                amplitudes[static_cast<size_t> (k - 1)] = harmonicAmplitude (timbre, k, hz);
                power += 0.5 * amplitudes[static_cast<size_t> (k - 1)] * amplitudes[static_cast<size_t> (k - 1)];
            }

            for (auto& a : amplitudes)
                a *= gain / std::sqrt (power);
        }

        // sin(k phase) by the Chebyshev recurrence.
        const double twoCos = 2.0 * std::cos (phase);
        double previous = 0.0;
        double current = std::sin (phase);
        double sum = 0.0;

        for (double a : amplitudes)
        {
            sum += a * current;
            const double next = twoCos * current - previous;
            previous = current;
            current = next;
        }

        const double fromEdge = std::min (t - note.startSec, note.endSec - t);
        const double fade = fromEdge < fadeSec ? 0.5 - 0.5 * std::cos (std::numbers::pi * std::max (0.0, fromEdge) / fadeSec) : 1.0;
        out[static_cast<size_t> (i)] += static_cast<float> (sum * fade);

        phase += 2.0 * std::numbers::pi * hz / sampleRate;
        if (phase > 2.0 * std::numbers::pi)
            phase -= 2.0 * std::numbers::pi;
    }
}

// Renders notes into totalSec seconds, with white noise at noiseDb RMS over the whole signal.
inline std::vector<float> render (const std::vector<Note>& notes, double totalSec, double sampleRate,
                                  Timbre timbre, double noiseDb = -200.0, uint32_t seed = 1)
{
    std::vector<float> out (static_cast<size_t> (std::llround (totalSec * sampleRate)), 0.0f);

    for (const auto& note : notes)
        addNote (out, sampleRate, note, timbre);

    if (noiseDb > -150.0)
    {
        // A uniform value in [-1, 1) has an RMS of 1 / sqrt(3).
        const auto noiseGain = static_cast<float> (std::pow (10.0, noiseDb / 20.0) * std::sqrt (3.0));
        Noise noise (seed);

        for (auto& sample : out)
            sample += noiseGain * noise.next();
    }

    return out;
}

// A sung phrase for the benchmarks: notes of 0.2 .. 0.6 s over a span of pitches, with vibrato,
// separated by short breaths, filling totalSec seconds.
inline std::vector<Note> phraseNotes (double totalSec, double lowHz, double highHz, uint32_t seed = 3)
{
    std::vector<Note> notes;
    Noise noise (seed);
    double t = 0.1;

    while (t < totalSec - 0.3)
    {
        const double length = std::min (totalSec - 0.1 - t, 0.4 + 0.2 * noise.next());
        const double hz = lowHz * std::pow (highHz / lowHz, 0.5 + 0.5 * noise.next());
        notes.push_back ({ t, t + length, hz, -14.0 + 4.0 * noise.next(), 30.0, 5.5, 0.0 });
        t += length + 0.08 + 0.04 * noise.next();
    }

    return notes;
}

// How well a track follows the notes it was made from. Frames farther than edgeSec inside a note
// should be voiced at the note's pitch; frames farther than edgeSec from every note unvoiced;
// frames nearer an edge than that are not judged.
struct Accuracy
{
    double medianCents = 0;  // of the absolute error over the voiced frames inside notes
    double p95Cents = 0;
    double maxCents = 0;
    int judgedFrames = 0;    // frames inside notes
    int missedFrames = 0;    // inside a note but unvoiced
    int falseFrames = 0;     // outside every note but voiced
};

// errors, when given, receives the absolute error of every judged voiced frame.
inline Accuracy measure (const std::vector<float>& f0Hz, double hopSec, const std::vector<Note>& notes,
                         double edgeSec = 0.025, std::vector<double>* errorsCents = nullptr)
{
    Accuracy result;
    std::vector<double> errors;

    for (size_t i = 0; i < f0Hz.size(); ++i)
    {
        const double t = static_cast<double> (i) * hopSec;
        bool inside = false, nearEdge = false;

        for (const auto& note : notes)
        {
            inside = inside || (t >= note.startSec + edgeSec && t <= note.endSec - edgeSec);
            nearEdge = nearEdge || (t > note.startSec - edgeSec && t < note.endSec + edgeSec);
        }

        if (inside)
        {
            ++result.judgedFrames;

            if (f0Hz[i] > 0.0f)
                errors.push_back (std::abs (1200.0 * std::log2 (f0Hz[i] / truthHz (notes, t))));
            else
                ++result.missedFrames;
        }
        else if (! nearEdge && f0Hz[i] > 0.0f)
        {
            ++result.falseFrames;
        }
    }

    if (errorsCents != nullptr)
        errorsCents->insert (errorsCents->end(), errors.begin(), errors.end());

    if (! errors.empty())
    {
        std::sort (errors.begin(), errors.end());
        result.medianCents = errors[errors.size() / 2];
        result.maxCents = errors.back();
        result.p95Cents = errors[std::min (errors.size() - 1, static_cast<size_t> (0.95 * static_cast<double> (errors.size())))];
    }

    return result;
}

} // namespace pitchsignals
