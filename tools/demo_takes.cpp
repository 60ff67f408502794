/*
 * Synthesises two sung takes of one melody, a guide and a double whose notes are moved in time and
 * pitch by random amounts, along with the truth of each move, which can be written as CSV.
 * makeDemoTakes plans phrases with planMelody, records each note's guide timing and a random
 * detune, moves the double's boundaries with placeDoubleNotes, then renders both note lists
 * through renderVoice with different seeds, vibrato rate, noise and breath level. renderVoice
 * mixes each note from renderNoteShape (a band-limited glottal wavetable through four formant
 * resonators, with delayed vibrato and a raised-cosine envelope), then adds breath noise and
 * optional white noise. Output depends on the seed and on the exact order of random draws, so
 * adding or moving a draw changes everything rendered after it.
 */
#include "demo_takes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

namespace demotakes
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // splitmix64: the same numbers on every platform and library, unlike std distributions.
    class Random
    {
    public:
        // The odd multiplier makes the seed-to-state mapping one-to-one modulo 2^64, so distinct
        // seeds always start from distinct states.
        explicit Random (uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

        uint64_t next()
        {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return z ^ (z >> 31);
        }

        // The top 53 bits scaled by 2^-53 give every value exactly as a double, never reaching 1.
        double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); } // [0, 1)
        double uniform (double lo, double hi) { return lo + (hi - lo) * uniform(); }
        // For positive n the result lies in [0, n), since uniform() stays below 1; below (5) - 2
        // gives -2 to 2.
        int below (int n) { return (int) (uniform() * n); }

    private:
        uint64_t state;
    };

    //==========================================================================
    // The voice

    constexpr double attackSec = 0.03;
    constexpr double releaseSec = 0.04;
    constexpr double vibratoDelaySec = 0.15;  // singers settle on the pitch before the vibrato starts
    constexpr double vibratoRiseSec = 0.2;
    constexpr double breathSec = 0.35;        // in-breath before each phrase
    constexpr double breathFloorBelowDb = 8.0; // under the notes, below the in-breaths

    struct Formant { double hz, bandwidthHz; };
    using Vowel = std::array<Formant, 4>;

    // "a", "o", "e", "u"-ish: enough variety for the features to see different spectra.
    const std::array<Vowel, 4> vowels { {
        { { { 730, 90 }, { 1090, 110 }, { 2440, 140 }, { 3400, 200 } } },
        { { { 570, 80 }, { 840, 100 }, { 2410, 140 }, { 3400, 200 } } },
        { { { 530, 80 }, { 1840, 110 }, { 2480, 140 }, { 3500, 200 } } },
        { { { 440, 70 }, { 1020, 100 }, { 2240, 140 }, { 3300, 200 } } },
    } };

    // Two-pole resonator with unity gain at DC; a cascade of them shapes a vowel.
    struct Resonator
    {
        double a = 1, b = 0, c = 0, y1 = 0, y2 = 0;

        Resonator (double hz, double bandwidthHz, double sampleRate)
        {
            // Pole radius from the bandwidth; a = 1 - b - c makes the DC gain exactly 1, since a
            // steady input x settles at a x / (1 - b - c) = x.
            const double r = std::exp (-pi * bandwidthHz / sampleRate);
            c = -r * r;
            b = 2.0 * r * std::cos (2.0 * pi * hz / sampleRate);
            a = 1.0 - b - c;
        }

        double process (double x)
        {
            const double y = a * x + b * y1 + c * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    // One period of the glottal source with harmonics 1 .. count at -12 dB per octave, so that
    // no harmonic passes Nyquist at the note's highest vibrato excursion.
    constexpr int tableSize = 4096;

    // Harmonic k has amplitude 1 / k², which is the -12 dB per octave slope.
    std::vector<float> glottalTable (int harmonics)
    {
        // One extra entry, set equal to the first below, lets interpolation at the last index read
        // index + 1 without wrapping.
        std::vector<float> table (tableSize + 1, 0.0f);
        for (int i = 0; i < tableSize; ++i)
        {
            // sin (k theta) by the Chebyshev recurrence: one cosine per table entry, not per harmonic.
            const double theta = 2.0 * pi * i / tableSize;
            const double twoCos = 2.0 * std::cos (theta);
            double previous = 0.0, current = std::sin (theta), sum = 0.0;
            // Uses sin ((k + 1) theta) = 2 cos theta sin (k theta) - sin ((k - 1) theta), starting
            // from sin (0) = 0 and sin (theta).
            for (int k = 1; k <= harmonics; ++k)
            {
                sum += current / ((double) k * k);
                const double next = twoCos * current - previous;
                previous = current;
                current = next;
            }
            table[(size_t) i] = (float) sum;
        }
        table[tableSize] = table[0];
        return table;
    }

    double raisedCosine (double x) // 0 -> 0, 1 -> 1
    {
        // Inputs outside [0, 1] are held at the end values, so ramps need no range checks by
        // callers.
        x = std::clamp (x, 0.0, 1.0);
        return 0.5 - 0.5 * std::cos (pi * x);
    }

    // The voiced part of one note, before its level: source, vowel, vibrato, envelope.
    // Tables by harmonic count: the melody keeps returning to the same few pitches.
    using TableCache = std::map<int, std::vector<float>>;

    std::vector<float> renderNoteShape (const VoiceNote& note, const Vowel& vowel, double vibratoPhase,
                                        const VoiceOptions& options, TableCache& tables)
    {
        const double rate = options.sampleRate;
        // At least one sample, so the RMS window below is never empty; a 0.5 s note at 48 kHz
        // gives 24000.
        const auto length = (size_t) std::max (1L, std::lround ((note.endSec - note.startSec) * rate));
        // The highest pitch the vibrato reaches: 25 cents above 196 Hz is about 198.8 Hz.
        const double peakHz = note.hz * std::pow (2.0, std::abs (note.vibratoCents) / 1200.0);
        // Keeps the top harmonic below 0.45 of the rate: at 48 kHz and 198.8 Hz, 21600 / 198.8
        // gives 108 harmonics.
        const int harmonics = std::max (1, (int) std::floor (0.45 * rate / peakHz));
        auto cached = tables.find (harmonics);
        if (cached == tables.end())
            cached = tables.emplace (harmonics, glottalTable (harmonics)).first;
        const auto& table = cached->second;

        std::vector<Resonator> filters;
        for (const auto& f : vowel)
            filters.emplace_back (f.hz, f.bandwidthHz, rate);

        // Vibrato from a rotating phasor and the frequency factor from a short series: no
        // transcendental call per sample (exp (x) for |x| < 0.03 to 1e-9 from four terms).
        const double vibratoStep = 2.0 * pi * options.vibratoHz / rate;
        const double stepCos = std::cos (vibratoStep), stepSin = std::sin (vibratoStep);
        // The caller passes a random starting phase so successive notes do not all begin their
        // vibrato the same way.
        double vibratoCos = std::cos (vibratoPhase), vibratoSin = std::sin (vibratoPhase);
        const double centsToLog = std::log (2.0) / 1200.0;
        const auto vibratoStart = (size_t) std::lround (vibratoDelaySec * rate);
        // At any rate the vibrato begins 0.15 s into the note and reaches full depth at 0.35 s.
        const auto vibratoFull = (size_t) std::lround ((vibratoDelaySec + vibratoRiseSec) * rate);

        std::vector<float> shape (length);
        double phase = 0.0; // in periods
        for (size_t i = 0; i < length; ++i)
        {
            double hz = note.hz;
            if (i >= vibratoStart)
            {
                const double ramp = i >= vibratoFull ? 1.0 : raisedCosine ((double) (i - vibratoStart) / (double) (vibratoFull - vibratoStart));
                // x is the natural log of the frequency factor; at 25 cents it stays near 0.0144,
                // inside the series' accurate range.
                const double x = note.vibratoCents * ramp * vibratoSin * centsToLog;
                hz *= 1.0 + x * (1.0 + x * (0.5 + x * (1.0 / 6.0 + x * (1.0 / 24.0))));
            }
            // Rotates the phasor by one step; the new cosine is computed first because the sine
            // update needs the old cosine.
            const double c = vibratoCos * stepCos - vibratoSin * stepSin;
            vibratoSin = vibratoSin * stepCos + vibratoCos * stepSin;
            vibratoCos = c;

            phase += hz / rate;
            // Phase stays in [0, 1), so the index below is at most tableSize - 1 and index + 1 is
            // always inside the table.
            phase -= std::floor (phase);

            const double position = phase * tableSize;
            const auto index = (size_t) position;
            const double frac = position - (double) index;
            double y = table[index] + frac * (table[index + 1] - table[index]);
            for (auto& f : filters)
                y = f.process (y);
            shape[i] = (float) y;
        }

        // Set the note's steady RMS to 1, then shape its attack and release.
        double energy = 0.0;
        // RMS over the middle half, away from attack and release; the max keeps the window at
        // least one sample, e.g. length 1 gives from 0, to 1.
        const size_t from = length / 4, to = std::max (from + 1, 3 * length / 4);
        for (size_t i = from; i < to && i < length; ++i)
            energy += (double) shape[i] * shape[i];
        const double rms = std::sqrt (energy / (double) (to - from));
        // A silent shape gets gain 0 rather than a division by zero.
        const double gain = rms > 0.0 ? 1.0 / rms : 0.0;
        // At 48 kHz the attack spans 1440 samples and the release 1920; both are cut to the note's
        // length, and a zero span skips its ramp, so no division by zero.
        const auto attack = std::min (length, (size_t) std::lround (attackSec * rate));
        const auto release = std::min (length, (size_t) std::lround (releaseSec * rate));
        for (size_t i = 0; i < length; ++i)
        {
            double envelope = gain;
            if (i < attack)
                envelope *= raisedCosine ((double) i / (double) attack);
            if (length - i <= release)
                envelope *= raisedCosine ((double) (length - i) / (double) release);
            shape[i] = (float) (shape[i] * envelope);
        }
        return shape;
    }

    double fromDb (double db) { return std::pow (10.0, db / 20.0); }

    // Breath: white noise without its lows, through a broad band around 1.8 kHz, swelling to an
    // RMS of breathDb in each pause before a phrase and breathFloorBelowDb lower elsewhere.
    struct BreathNoise
    {
        Random random;
        Resonator band;
        // A one-pole low-pass whose output, subtracted from the white noise, removes content below
        // roughly 300 Hz.
        double lowState = 0.0, lowCoefficient;

        BreathNoise (uint64_t seed, double rate)
            : random (seed), band (1800.0, 2500.0, rate), lowCoefficient (std::exp (-2.0 * pi * 300.0 / rate)) {}

        double next()
        {
            const double white = random.uniform (-1.0, 1.0);
            lowState = lowCoefficient * lowState + (1.0 - lowCoefficient) * white;
            return band.process (white - lowState);
        }
    };

    void addBreaths (std::vector<float>& out, const std::vector<VoiceNote>& notes, const VoiceOptions& options, Random& random)
    {
        const double rate = options.sampleRate;
        // One seed feeds both the probe and the real noise, so the probe measures exactly the
        // sequence that is mixed in.
        const uint64_t seed = random.next();

        // The filter's gain on white noise, measured on a second of the same noise.
        BreathNoise probe (seed, rate);
        const auto probeLength = (size_t) std::lround (rate);
        double energy = 0.0;
        for (size_t s = 0; s < probeLength; ++s)
        {
            const double v = probe.next();
            energy += v * v;
        }
        // Scales filtered noise to unit RMS, so breathDb sets the breath level directly.
        const double normalise = energy > 0.0 ? 1.0 / std::sqrt (energy / (double) probeLength) : 0.0;

        // In-breaths: [from, to) sample ranges, in order.
        std::vector<std::pair<size_t, size_t>> swells;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const double gapStart = i == 0 ? 0.0 : notes[i - 1].endSec;
            // Only gaps of at least 0.5 s get an in-breath; the first note's gap is counted from
            // time 0.
            if (notes[i].startSec - gapStart < breathSec + 0.15)
                continue;
            // The breath ends 80 ms before the note: a note at 2.0 s gets a swell from 1.57 s to
            // 1.92 s.
            const double end = notes[i].startSec - 0.08;
            // Both ends are clamped to the buffer, and a swell starting before 0 begins at sample
            // 0.
            const auto a = std::min (out.size(), (size_t) std::max (0L, std::lround ((end - breathSec) * rate)));
            const auto b = std::min (out.size(), (size_t) std::max (0L, std::lround (end * rate)));
            if (b > a)
                swells.emplace_back (a, b);
        }

        BreathNoise noise (seed, rate);
        const double floorGain = fromDb (options.breathDb - breathFloorBelowDb) * normalise;
        const double swellGain = fromDb (options.breathDb) * normalise;
        size_t next = 0;
        for (size_t s = 0; s < out.size(); ++s)
        {
            // Walks the swell list once in step with s, relying on the swells being in time order.
            while (next < swells.size() && s >= swells[next].second)
                ++next;
            double gain = floorGain;
            if (next < swells.size() && s >= swells[next].first)
            {
                const auto [a, b] = swells[next];
                // A half-sine bump: zero at both ends of the swell, reaching swellGain at its
                // middle.
                gain += (swellGain - floorGain) * std::sin (pi * (double) (s - a) / (double) (b - a));
            }
            out[s] += (float) (noise.next() * gain);
        }
    }

    //==========================================================================
    // The melody

    struct MotifNote { int semitone; double beats; };

    // Four phrases of a simple tune, semitones above the key's root; one beat is 0.42 s.
    const std::vector<std::vector<MotifNote>> motif {
        { { 0, 1 }, { 2, 1 }, { 4, 1.25 }, { 2, 0.75 }, { 0, 1.5 } },
        { { 4, 1 }, { 5, 1 }, { 7, 2 } },
        { { 7, 0.75 }, { 9, 0.75 }, { 7, 0.75 }, { 5, 0.75 }, { 4, 1 }, { 0, 1.5 } },
        { { 2, 1 }, { 4, 1 }, { 2, 1 }, { -1, 1 }, { 0, 2 } },
    };
    constexpr double beatSec = 0.42;
    constexpr double rootHz = 196.0; // G3
    constexpr double articulationGapSec = 0.05; // silence between notes inside a phrase

    struct PlannedNote
    {
        double startSec, endSec, hz;
        int phrase;
        double levelDb;
    };

    std::vector<PlannedNote> planMelody (const DemoOptions& options, Random& random)
    {
        std::vector<PlannedNote> notes;
        // The last note must end early enough to leave room for the double's largest offset plus
        // 0.3 s.
        const double lastEnd = options.durationSec - options.maxOffsetSec - 0.3;
        // Starts at least maxOffsetSec in, so a double note moved earlier by the full offset still
        // begins after time 0.
        double t = 0.4 + random.uniform (0.0, 0.3) + options.maxOffsetSec;
        // Runs until a phrase would overrun lastEnd; that phrase is dropped whole, and if even the
        // first does not fit the plan is empty.
        for (int phrase = 0;; ++phrase)
        {
            const auto& shape = motif[(size_t) phrase % motif.size()];
            // The first four phrases stay in key; later repeats are transposed by -2 to +2
            // semitones.
            const int transpose = phrase < (int) motif.size() ? 0 : random.below (5) - 2;
            const double tempo = random.uniform (0.92, 1.08);
            const double levelDb = -18.0 + random.uniform (-5.0, 4.0);

            std::vector<PlannedNote> phraseNotes;
            double u = t;
            for (const auto& m : shape)
            {
                // Length includes the articulation gap, so the note sounds for length minus 50 ms.
                const double length = m.beats * beatSec * tempo * random.uniform (0.95, 1.05);
                PlannedNote note;
                note.startSec = u;
                note.endSec = u + length - articulationGapSec;
                // Semitone 7 gives 196 × 2^(7/12), about 293.7 Hz.
                note.hz = rootHz * std::pow (2.0, (m.semitone + transpose) / 12.0);
                note.phrase = phrase;
                note.levelDb = levelDb + random.uniform (-1.5, 1.5);
                phraseNotes.push_back (note);
                u += length;
            }
            if (phraseNotes.back().endSec > lastEnd)
                break;
            notes.insert (notes.end(), phraseNotes.begin(), phraseNotes.end());
            // u minus the gap is the last note's end; the next phrase follows 0.4 to 1.2 s later.
            t = u - articulationGapSec + random.uniform (0.4, 1.2);
        }
        return notes;
    }

    // The double's notes: each start and end moved by up to maxOffsetSec, kept in order with a
    // little silence between notes and at least half the guide note's length. Notes inside a
    // phrase are 50 ms apart and at least 0.2 s long, so the clamps never push an offset past
    // maxOffsetSec.
    void placeDoubleNotes (std::vector<NoteTruth>& truth, double maxOffsetSec, Random& random)
    {
        constexpr double minGapSec = 0.02;
        double previousEnd = -1e9;
        for (auto& note : truth)
        {
            // Never starts less than 20 ms after the previous double note ends, keeping the notes
            // in order.
            const double start = std::max (note.guideStartSec + random.uniform (-maxOffsetSec, maxOffsetSec), previousEnd + minGapSec);
            const double minLengthSec = 0.5 * (note.guideEndSec - note.guideStartSec);
            // Never shorter than half the guide note, whatever the drawn end offset.
            const double end = std::max (note.guideEndSec + random.uniform (-maxOffsetSec, maxOffsetSec), start + minLengthSec);
            note.dubStartSec = start;
            note.dubEndSec = end;
            previousEnd = end;
        }
    }
} // namespace

std::vector<float> renderVoice (const std::vector<VoiceNote>& notes, double totalSec, const VoiceOptions& options)
{
    const double rate = options.sampleRate;
    std::vector<float> out ((size_t) std::max (0L, std::lround (totalSec * rate)), 0.0f);
    // An empty or zero-rate render returns silence and draws no random numbers.
    if (out.empty() || rate <= 0.0)
        return out;

    Random random (options.seed);
    TableCache tables;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        // Skipped notes draw no vibrato phase, but they still advance the vowel index, which
        // counts all notes.
        if (! (note.endSec > note.startSec) || note.hz <= 0.0)
            continue;
        // Vowels cycle by note index: the sixth note, index 5, uses vowels[1].
        const auto shape = renderNoteShape (note, vowels[(size_t) i % vowels.size()], random.uniform (0.0, 2.0 * pi), options, tables);
        const double gain = fromDb (note.levelDb);
        const auto start = std::lround (note.startSec * rate);
        for (size_t k = 0; k < shape.size(); ++k)
        {
            const long long s = start + (long long) k;
            // Samples falling before 0 or past the buffer's end are dropped.
            if (s >= 0 && s < (long long) out.size())
                out[(size_t) s] += (float) (shape[k] * gain);
        }
    }

    // Breaths draw their seed from the same generator after every note, so the note count changes
    // the breath noise.
    addBreaths (out, notes, options, random);

    // A noiseDb of -150 or lower turns the white noise off.
    if (options.noiseDb > -150.0)
    {
        // Uniform noise on [-1, 1] has RMS 1/√3, so multiplying by √3 makes the noise's RMS equal
        // fromDb (noiseDb).
        const double gain = fromDb (options.noiseDb) * std::sqrt (3.0);
        for (auto& s : out)
            s += (float) (random.uniform (-1.0, 1.0) * gain);
    }
    return out;
}

DemoTakes makeDemoTakes (const DemoOptions& options)
{
    DemoTakes takes;
    takes.sampleRate = options.sampleRate;
    Random random (options.seed);

    const auto plan = planMelody (options, random);
    for (const auto& p : plan)
    {
        NoteTruth truth {};
        truth.guideStartSec = p.startSec;
        truth.guideEndSec = p.endSec;
        truth.guideHz = p.hz;
        // Each double note is detuned independently, evenly within ±maxDubCents.
        truth.dubCents = random.uniform (-options.maxDubCents, options.maxDubCents);
        truth.phrase = p.phrase;
        takes.notes.push_back (truth);
    }
    // Must follow the loop above: it fills the double's start and end for every truth entry that
    // the voice lists read next.
    placeDoubleNotes (takes.notes, options.maxOffsetSec, random);

    constexpr double vibratoCents = 25.0;
    constexpr double dubLevelDb = -4.0;
    std::vector<VoiceNote> guide, dub;
    for (size_t i = 0; i < plan.size(); ++i)
    {
        const auto& n = takes.notes[i];
        guide.push_back ({ n.guideStartSec, n.guideEndSec, n.guideHz, plan[i].levelDb, vibratoCents });
        // The double's pitch is the guide's pitch moved by dubCents; its level sits about 4 dB
        // lower with ±1 dB spread, and its vibrato depth is 0.7 to 1.2 times the guide's.
        dub.push_back ({ n.dubStartSec, n.dubEndSec, n.guideHz * std::pow (2.0, n.dubCents / 1200.0),
                         plan[i].levelDb + dubLevelDb + random.uniform (-1.0, 1.0), vibratoCents * random.uniform (0.7, 1.2) });
    }

    VoiceOptions guideVoice;
    guideVoice.sampleRate = options.sampleRate;
    // Seeds 2s + 1 and 2s + 2 differ for every seed, so the two takes never share noise or vibrato
    // phases.
    guideVoice.seed = options.seed * 2 + 1;
    VoiceOptions dubVoice = guideVoice;
    dubVoice.seed = options.seed * 2 + 2;
    dubVoice.vibratoHz = 5.1;
    dubVoice.noiseDb = -62.0;
    // The double's breaths drop by the same 4 dB as its notes.
    dubVoice.breathDb = guideVoice.breathDb + dubLevelDb;

    takes.guide = renderVoice (guide, options.durationSec, guideVoice);
    takes.dub = renderVoice (dub, options.durationSec, dubVoice);
    return takes;
}

// Writes one row per note in input order, times to six decimals; false when the file cannot be
// opened or fails to close.
bool writeTruthCsv (const std::string& path, const std::vector<NoteTruth>& notes)
{
    std::FILE* file = std::fopen (path.c_str(), "w");
    if (file == nullptr)
        return false;
    std::fprintf (file, "guide_start_sec,guide_end_sec,dub_start_sec,dub_end_sec,guide_hz,dub_cents,phrase\n");
    for (const auto& n : notes)
        std::fprintf (file, "%.6f,%.6f,%.6f,%.6f,%.4f,%.3f,%d\n", n.guideStartSec, n.guideEndSec, n.dubStartSec,
                      n.dubEndSec, n.guideHz, n.dubCents, n.phrase);
    return std::fclose (file) == 0;
}

} // namespace demotakes
