/*
 * Builds synthetic test audio: a sung guide take and a double of it whose note timings drift, plus
 * helpers that add noise, room echo or delay, and that measure note-start errors after alignment.
 * makeSungPair draws every random choice from one seeded Dice in a fixed order. guideScore
 * composes phrases of notes and in-breaths, and doubleScore copies that score with moved timings,
 * logging each note's guide and double times. sing renders a score through Singing, which is
 * queried every 32 samples for pitch, formants and noise levels. Outputs depend only on the
 * options, so changing the order of any dice draw changes every take.
 */
#include "sung_doubles.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sungdoubles
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // xorshift64*: fixed numbers everywhere, unlike the standard distributions.
    class Dice
    {
    public:
        // The seed is scrambled by a multiply and add, then one roll is thrown away, so the first
        // value handed out has already gone through a full step.
        explicit Dice (uint64_t seed) : state (seed * 0x2545F4914F6CDD1Dull + 0x9E3779B97F4A7C15ull) { roll(); }

        uint64_t roll()
        {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return state * 0x2545F4914F6CDD1Dull;
        }

        // Keeps the top 53 bits of a roll and scales them into [0, 1); 1.0 itself is never
        // returned.
        double unit() { return (double) (roll() >> 11) * (1.0 / 9007199254740992.0); }
        double between (double lo, double hi) { return lo + (hi - lo) * unit(); }
        // For positive n the result lies in 0 to n-1, because unit() stays below 1.
        int below (int n) { return (int) (unit() * n); }
        bool chance (double p) { return unit() < p; }

    private:
        uint64_t state;
    };

    double gainOf (double db) { return std::pow (10.0, db / 20.0); }

    double smoothStep (double x) // 0 -> 0, 1 -> 1
    {
        // Clamping holds the curve flat outside [0, 1], so every fade built on it stops cleanly at
        // both ends.
        x = std::clamp (x, 0.0, 1.0);
        return x * x * (3.0 - 2.0 * x);
    }

    //==========================================================================
    // Voices

    struct VoiceShape
    {
        // The singer's range: guideScore places its tonic a few semitones above lowHz and limits
        // its top scale degree with highHz.
        double lowHz, highHz;
        double formantScale;   // 1: an adult male's formants; higher for shorter vocal tracts
        double tilt;           // harmonic k has amplitude k^-tilt before the formants
        double attackSec, releaseSec;
        double vibratoHz, vibratoCents;
        double breathinessDb;  // aspiration under the voiced sound
        double hissDbfs;       // the recording's own noise
    };

    VoiceShape shapeOf (Singer singer)
    {
        switch (singer)
        {
            case Singer::lowMale:    return { 98.0, 294.0, 1.0, 1.5, 0.025, 0.08, 5.2, 30.0, -32.0, -72.0 };
            case Singer::highMale:   return { 130.0, 440.0, 1.05, 1.1, 0.015, 0.05, 6.2, 22.0, -36.0, -72.0 };
            case Singer::lowFemale:  return { 175.0, 523.0, 1.15, 1.35, 0.06, 0.12, 5.0, 35.0, -20.0, -72.0 };
            case Singer::highFemale: return { 220.0, 784.0, 1.2, 1.0, 0.02, 0.07, 5.8, 45.0, -28.0, -72.0 };
        }
        // Reached only for a Singer value outside the four listed cases.
        return shapeOf (Singer::lowMale);
    }

    // The same singer on another take: a little other colour, attack, vibrato and breath.
    VoiceShape anotherTakeOf (VoiceShape v, Dice& dice)
    {
        v.formantScale *= dice.between (0.97, 1.03);
        v.tilt += dice.between (-0.1, 0.1);
        v.attackSec *= dice.between (0.8, 1.3);
        v.releaseSec *= dice.between (0.8, 1.3);
        v.vibratoHz += dice.between (-0.4, 0.4);
        v.vibratoCents *= dice.between (0.7, 1.3);
        v.breathinessDb += dice.between (-3.0, 3.0);
        v.hissDbfs = dice.between (-66.0, -60.0);
        return v;
    }

    struct Formants
    {
        std::array<double, 4> hz, widthHz, gain;
    };

    // a, e, i, o, u, er; and a hummed nasal.
    const std::array<std::array<double, 4>, 6> vowelHz { {
        { 730, 1090, 2440, 3400 }, { 530, 1840, 2480, 3500 }, { 270, 2290, 3010, 3700 },
        { 570, 840, 2410, 3300 },  { 300, 870, 2240, 3300 },  { 490, 1350, 1690, 3300 },
    } };
    const std::array<double, 4> nasalHz { 250, 1100, 2300, 3300 };
    constexpr int nasal = -1;

    // vowel must be an index into vowelHz or nasal. Centres and widths both scale with the
    // vowel-tract factor, while gains depend only on nasal versus vowel.
    Formants formantsOf (int vowel, double scale)
    {
        Formants f;
        const auto& hz = vowel == nasal ? nasalHz : vowelHz[(size_t) vowel];
        const std::array<double, 4> widths { 80, 100, 140, 200 };
        const std::array<double, 4> gains = vowel == nasal ? std::array<double, 4> { 1.0, 0.1, 0.08, 0.05 }
                                                           : std::array<double, 4> { 1.0, 0.6, 0.35, 0.2 };
        for (size_t j = 0; j < 4; ++j)
        {
            f.hz[j] = hz[j] * scale;
            f.widthHz[j] = widths[j] * scale;
            f.gain[j] = gains[j];
        }
        return f;
    }

    // Linear blend per formant: x = 0 gives a, x = 1 gives b, and 0.5 gives the midpoint of every
    // centre, width and gain.
    Formants mixed (const Formants& a, const Formants& b, double x)
    {
        Formants f;
        for (size_t j = 0; j < 4; ++j)
        {
            f.hz[j] = a.hz[j] + (b.hz[j] - a.hz[j]) * x;
            f.widthHz[j] = a.widthHz[j] + (b.widthHz[j] - a.widthHz[j]) * x;
            f.gain[j] = a.gain[j] + (b.gain[j] - a.gain[j]) * x;
        }
        return f;
    }

    //==========================================================================
    // Scores

    enum class Consonant { none, nasalHum, hiss, hush, plosive, breathy };

    struct Note
    {
        double startSec, endSec; // the vowel
        double hz, levelDb;
        int vowel;
        bool slurred;
        Consonant consonant;
        // The consonant fills [startSec - consonantSec, startSec), which Singing treats as the
        // point where the note begins.
        double consonantSec; // before startSec
    };

    struct Inhale { double fromSec, toSec, levelDb; };

    struct Score
    {
        std::vector<Note> notes;
        std::vector<Inhale> inhales;
    };

    // Shares: 25% none, 20% nasal hum, 15% hiss, 10% hush, 25% plosive, 5% breathy.
    Consonant drawConsonant (Dice& dice)
    {
        const auto x = dice.unit();
        return x < 0.25 ? Consonant::none : x < 0.45 ? Consonant::nasalHum : x < 0.6 ? Consonant::hiss
             : x < 0.7 ? Consonant::hush : x < 0.95 ? Consonant::plosive : Consonant::breathy;
    }

    // The plosive's fixed 30 ms leaves room for the burst window, which consonant() places 18 to 6
    // ms before the vowel.
    double consonantSecOf (Consonant c, Dice& dice)
    {
        switch (c)
        {
            case Consonant::nasalHum: return dice.between (0.04, 0.09);
            case Consonant::hiss:     return dice.between (0.06, 0.14);
            case Consonant::hush:     return dice.between (0.05, 0.12);
            case Consonant::plosive:  return 0.03;
            case Consonant::breathy:  return dice.between (0.04, 0.08);
            case Consonant::none:     break;
        }
        return 0.0;
    }

    // Shares: 25% half a beat, 35% one, 10% one and a half, 18% two, 7% three, 5% four.
    double noteBeats (Dice& dice)
    {
        const auto x = dice.unit();
        return x < 0.25 ? 0.5 : x < 0.6 ? 1.0 : x < 0.7 ? 1.5 : x < 0.88 ? 2.0 : x < 0.95 ? 3.0 : 4.0;
    }

    // Writes phrases of 2 to 9 notes on a major or minor scale, separated by pauses, until a
    // phrase would run past the end of the take. Time and pitch carry over from phrase to phrase.
    Score guideScore (const PairOptions& options, const VoiceShape& voice, Dice& dice)
    {
        static const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
        static const int minor[] = { 0, 2, 3, 5, 7, 8, 10 };
        const int* scale = dice.chance (0.5) ? major : minor;
        const double tonicHz = voice.lowHz * std::pow (2.0, dice.between (2.0, 7.0) / 12.0);
        // Degrees that fit under highHz, less one, but never below 4. Low male with a tonic of 130
        // Hz: log2(294 / 130) = 1.18, times 7 is 8.24, floored to 8, minus 1 gives 7.
        const int topDegree = std::max (4, (int) std::floor (7.0 * std::log2 (voice.highHz / tonicHz)) - 1);
        // degree / 7 counts octaves and degree % 7 picks the step. With the major scale, degree 9
        // is 12 + 4 = 16 semitones above the tonic.
        const auto hzOf = [&] (int degree) { return tonicHz * std::pow (2.0, (12 * (degree / 7) + scale[degree % 7]) / 12.0); };

        // A tempo between 66 and 144 beats a minute; each phrase then stretches or squeezes it by
        // up to 6%.
        const double beatSec = 60.0 / dice.between (66.0, 144.0);
        const double slurShare = dice.between (0.0, 0.5);
        const double takeDb = dice.between (-22.0, -14.0);

        Score score;
        double t = dice.between (0.3, 1.0);
        int degree = dice.below (std::min (5, topDegree));
        for (;;)
        {
            const int count = 2 + dice.below (8);
            const double phraseBeatSec = beatSec * dice.between (0.94, 1.06);
            const double phraseDb = takeDb + dice.between (-6.0, 6.0);
            std::vector<Note> phrase;
            double u = t;
            for (int k = 0; k < count; ++k)
            {
                const int previousDegree = degree;
                const auto leap = dice.chance (0.15) ? dice.between (-4.0, 4.0) : dice.between (-2.0, 2.0);
                // Leaps are rounded to whole degrees and clamped, so the melody stays between the
                // tonic and topDegree.
                degree = std::clamp (degree + (int) std::lround (leap), 0, topDegree);
                const double lengthSec = noteBeats (dice) * phraseBeatSec;
                // Only a note that changes pitch, and is not the first of its phrase, can be
                // slurred, so the glide in voiceNote always has a note before it.
                const bool slurred = k > 0 && degree != previousDegree && dice.chance (slurShare);
                const double gapSec = dice.between (0.03, 0.15);
                Note note {};
                note.startSec = u;
                // The vowel stops gapSec before the next slot, which leaves a short silence for an
                // unslurred next note's attack.
                note.endSec = u + lengthSec - gapSec;
                note.hz = hzOf (degree);
                // The level sinks by up to 1.5 dB across the phrase, with about 2 dB of jitter on
                // each note.
                note.levelDb = phraseDb - 1.5 * k / count + dice.between (-2.0, 2.0);
                note.vowel = dice.below ((int) vowelHz.size());
                note.slurred = slurred;
                note.consonant = slurred ? Consonant::none : drawConsonant (dice);
                note.consonantSec = consonantSecOf (note.consonant, dice);
                // A slurred note takes over where the note before it ends.
                if (slurred)
                {
                    note.startSec = phrase.back().endSec;
                    // The slurred note keeps at least half its nominal length after being pulled
                    // back to the previous end.
                    note.endSec = std::max (note.endSec, note.startSec + 0.5 * lengthSec);
                }
                phrase.push_back (note);
                // The next slot counts from this note's possibly moved start, so slurs shift the
                // rest of the phrase.
                u = note.startSec + lengthSec;
            }
            // The overrunning phrase is dropped whole, and the score stays empty if the first
            // phrase already overruns.
            if (phrase.back().endSec + voice.releaseSec + 0.3 > options.durationSec)
                break;

            // An in-breath fills a pause long enough for one.
            const double pauseSec = dice.between (0.25, 2.0);
            const double nextStart = phrase.back().endSec + pauseSec;
            // The breath runs from 450 to 150 ms before the next phrase, 18 to 26 dB under the
            // take's level.
            if (pauseSec > 0.6)
                score.inhales.push_back ({ nextStart - 0.45, nextStart - 0.15, takeDb - dice.between (18.0, 26.0) });
            // The phrase is appended only after the length check passes, so the notes stay in time
            // order.
            score.notes.insert (score.notes.end(), phrase.begin(), phrase.end());
            t = nextStart;
        }
        return score;
    }

    // The guide's score as the double sings it: every note start and end moved by up to
    // maxOffsetSec, in order, slurs kept, each note at least half its length; consonants a little
    // longer or shorter; the whole take at another level.
    Score doubleScore (const Score& guide, std::vector<NoteTiming>& timing, double maxOffsetSec, Dice& dice)
    {
        Score dub = guide;
        const double levelDb = dice.between (-6.0, 2.0);
        for (size_t i = 0; i < dub.notes.size(); ++i)
        {
            auto& note = dub.notes[i];
            const auto& sung = guide.notes[i];
            const double lengthSec = sung.endSec - sung.startSec;
            note.levelDb += levelDb + dice.between (-1.0, 1.0);
            note.consonantSec *= dice.between (0.8, 1.25);
            // Each note is placed in turn, and its limits are taken from the already moved note
            // before it.
            double start = sung.startSec + dice.between (-maxOffsetSec, maxOffsetSec);
            if (i > 0)
            {
                auto& before = dub.notes[i - 1];
                // The previous note keeps at least half of its guide length, measured from its
                // moved start.
                const double earliest = before.startSec + 0.5 * (guide.notes[i - 1].endSec - guide.notes[i - 1].startSec);
                // An unslurred note also waits at least 30 ms after the previous end, which keeps
                // a gap for its attack.
                start = std::max (start, note.slurred ? earliest : std::max (earliest, before.endSec + 0.03));
                if (note.slurred)
                    before.endSec = start;
            }
            note.startSec = start;
            note.endSec = std::max (sung.endSec + dice.between (-maxOffsetSec, maxOffsetSec), start + 0.5 * lengthSec);
        }
        // Each in-breath moves as one piece by a single offset and follows the take's level
        // change.
        for (auto& inhale : dub.inhales)
        {
            const double shiftSec = dice.between (-maxOffsetSec, maxOffsetSec);
            inhale.fromSec += shiftSec;
            inhale.toSec += shiftSec;
            inhale.levelDb += levelDb;
        }
        // Logged after the loop, because a later slur can still move an earlier note's end.
        for (size_t i = 0; i < dub.notes.size(); ++i)
            timing.push_back ({ guide.notes[i].startSec, guide.notes[i].endSec, dub.notes[i].startSec, dub.notes[i].endSec,
                                guide.notes[i].slurred });
        return dub;
    }

    //==========================================================================
    // Rendering

    // Two-pole band-pass, its output scaled to unit RMS on white noise of unit RMS.
    struct Band
    {
        double b1 = 0, b2 = 0, scale = 1, y1 = 0, y2 = 0;

        // A resonator with poles at radius r and angle 2*pi*hz/rate. At 48 kHz, a 3000 Hz width
        // gives r = exp(-0.196) = 0.82. Centres are capped at 0.45 of the rate, so the pole angle
        // stays below Nyquist.
        Band (double hz, double widthHz, double rate)
        {
            const double r = std::exp (-pi * widthHz / rate);
            b1 = 2.0 * r * std::cos (2.0 * pi * std::min (hz, 0.45 * rate) / rate);
            b2 = -r * r;
            // Its gain on white noise: the sum of the squared impulse response.
            double energy = 0.0, a1 = 0.0, a2 = 0.0;
            // Sums 20000 samples of the impulse response; narrower bands decay more slowly and
            // need more of them.
            for (int n = 0; n < 20000; ++n)
            {
                const double y = (n == 0 ? 1.0 : 0.0) + b1 * a1 + b2 * a2;
                a2 = a1;
                a1 = y;
                energy += y * y;
            }
            scale = 1.0 / std::sqrt (energy);
        }

        // Keeps its past two outputs, so each Band must be fed one continuous stream.
        double next (double x)
        {
            const double y = x + b1 * y1 + b2 * y2;
            y2 = y1;
            y1 = y;
            return y * scale;
        }
    };

    // What the singer does at one instant: the voiced sound's pitch, level (RMS) and colour, and
    // the level of each kind of noise.
    struct Instant
    {
        // Until a note sounds, the voice is silent at 100 Hz.
        double hz = 100.0, voicedGain = 0.0;
        Formants formants;
        double hissGain = 0.0, hushGain = 0.0, burstGain = 0.0, breathGain = 0.0;
    };

    // Holds references to a Score and a VoiceShape, which must outlive it. at() only moves forward
    // through the notes, so calls must come in non-decreasing time.
    class Singing
    {
    public:
        Singing (const Score& s, const VoiceShape& v) : score (s), voice (v) {}

        Instant at (double t)
        {
            // Skips past every note whose consonant has begun, so next - 1 is the latest note to
            // start, counting its consonant.
            while (next < score.notes.size() && score.notes[next].startSec - score.notes[next].consonantSec <= t)
                ++next;
            Instant now;
            if (next > 0)
                voiceNote (next - 1, t, now);
            // Each in-breath is a half-sine swell, silent at both ends and loudest midway.
            for (const auto& inhale : score.inhales)
                if (t >= inhale.fromSec && t < inhale.toSec)
                    now.breathGain += gainOf (inhale.levelDb) * std::sin (pi * (t - inhale.fromSec) / (inhale.toSec - inhale.fromSec));
            return now;
        }

    private:
        // Before the vowel starts, the sound is this note's consonant and hum, plus the previous
        // note's release tail. After it starts, there is an attack ramp, a release after endSec,
        // pitch and formant glides and vibrato. Only the loudest voiced part sets the pitch and
        // formants.
        void voiceNote (size_t i, double t, Instant& now) const
        {
            const auto& note = score.notes[i];
            const double level = gainOf (note.levelDb);
            const auto vowel = formantsOf (note.vowel, voice.formantScale);
            if (t < note.startSec)
            {
                consonant (note, t, now);
                // A hummed consonant sounds through the end of the note before.
                hum (note, t, now);
                if (i > 0)
                    release (score.notes[i - 1], t, now);
                return;
            }

            const double since = t - note.startSec;
            double gain = level;
            // A slurred note starts at full level, because the glide carries it on from the note
            // before.
            if (! note.slurred)
                gain *= smoothStep (since / voice.attackSec);
            if (t >= note.endSec)
                gain *= 1.0 - smoothStep ((t - note.endSec) / voice.releaseSec);
            // A fricative runs a few milliseconds into the vowel.
            if (note.consonant == Consonant::hiss || note.consonant == Consonant::hush)
                consonant (note, t, now);

            double hz = note.hz;
            Formants formants = vowel;
            if (note.slurred && i > 0)
            {
                const auto& before = score.notes[i - 1];
                const double glide = smoothStep (since / 0.06);
                // The pitch glides geometrically over 60 ms. From 220 Hz to 330 Hz, halfway
                // through the glide gives 220 * 1.5^0.5 = 269 Hz.
                hz = before.hz * std::pow (note.hz / before.hz, glide);
                formants = mixed (formantsOf (before.vowel, voice.formantScale), vowel, smoothStep (since / 0.08));
            }
            else if (note.consonant == Consonant::nasalHum)
                formants = mixed (formantsOf (nasal, voice.formantScale), vowel, smoothStep (since / 0.04));

            // Vibrato is absent for the first 200 ms and reaches full depth 450 ms into the vowel.
            const double depth = voice.vibratoCents * smoothStep ((since - 0.2) / 0.25);
            const double wobble = std::sin (2.0 * pi * voice.vibratoHz * since);
            hz *= std::pow (2.0, depth * wobble / 1200.0);
            // At 30 cents of depth, the level swings by up to 1.2 dB.
            gain *= gainOf (0.04 * depth * wobble); // the tremolo that comes with vibrato

            // The voiced part with the larger gain supplies the pitch and formants, and the ties
            // go to the part evaluated later.
            if (gain >= now.voicedGain)
            {
                now.hz = hz;
                now.formants = formants;
            }
            now.voicedGain = std::max (now.voicedGain, gain);
        }

        // Only sounds during the releaseSec after the previous note's end, fading from that note's
        // level to silence.
        void release (const Note& note, double t, Instant& now) const
        {
            if (t < note.endSec || t >= note.endSec + voice.releaseSec)
                return;
            const double gain = gainOf (note.levelDb) * (1.0 - smoothStep ((t - note.endSec) / voice.releaseSec));
            if (gain >= now.voicedGain)
            {
                now.hz = note.hz;
                now.formants = formantsOf (note.vowel, voice.formantScale);
            }
            now.voicedGain = std::max (now.voicedGain, gain);
        }

        // Sounds only inside this note's consonant span, 12 dB below the note, rising over 20 ms
        // with nasal formants.
        void hum (const Note& note, double t, Instant& now) const
        {
            if (note.consonant != Consonant::nasalHum || t < note.startSec - note.consonantSec || t >= note.startSec)
                return;
            const double gain = gainOf (note.levelDb - 12.0) * smoothStep ((t - (note.startSec - note.consonantSec)) / 0.02);
            if (gain >= now.voicedGain)
            {
                now.hz = note.hz;
                now.formants = formantsOf (nasal, voice.formantScale);
            }
            now.voicedGain = std::max (now.voicedGain, gain);
        }

        void consonant (const Note& note, double t, Instant& now) const
        {
            const double from = note.startSec - note.consonantSec;
            const double level = gainOf (note.levelDb);
            // Fades in over 15 ms from the consonant's start and out over 12 ms past the vowel's
            // start, which is what lets a fricative reach into the vowel.
            const double fade = smoothStep ((t - from) / 0.015) * (1.0 - smoothStep ((t - note.startSec) / 0.012));
            switch (note.consonant)
            {
                case Consonant::hiss:    now.hissGain += level * gainOf (-8.0) * fade; break;
                case Consonant::hush:    now.hushGain += level * gainOf (-6.0) * fade; break;
                case Consonant::breathy: now.breathGain += level * gainOf (-14.0) * fade; break;
                case Consonant::plosive:
                    // A 12 ms burst ending 6 ms before the vowel; the consonant's span always
                    // begins before it.
                    if (t >= note.startSec - 0.018 && t < note.startSec - 0.006)
                        now.burstGain += level * gainOf (-4.0);
                    break;
                case Consonant::nasalHum:
                case Consonant::none:
                    break;
            }
        }

        const Score& score;
        const VoiceShape& voice;
        size_t next = 0;
    };

    // Additive synthesis: every 32 samples, the harmonic amplitudes are rebuilt from the current
    // Instant. Each sample then sums the harmonics, and its own Dice feeds white noise through
    // four bands.
    std::vector<float> sing (const Score& score, const VoiceShape& voice, double durationSec, double rate, uint64_t seed)
    {
        constexpr int controlSamples = 32;
        constexpr int maxHarmonics = 96;
        // Always durationSec long, whatever the score holds; the time after the last note carries
        // only noise.
        std::vector<float> out ((size_t) std::lround (durationSec * rate), 0.0f);
        Singing singing (score, voice);
        Dice noise (seed);
        Band hiss (6500.0, 3000.0, rate), hush (3000.0, 1500.0, rate), breath (1600.0, 2500.0, rate),
             aspiration (2500.0, 3000.0, rate);
        const double hissGain = gainOf (voice.hissDbfs);
        const double aspirationShare = gainOf (voice.breathinessDb);

        std::array<double, maxHarmonics> amps {};
        int harmonics = 0;
        Instant now;
        double phase = 0.0;
        for (size_t s = 0; s < out.size(); ++s)
        {
            if (s % controlSamples == 0)
            {
                now = singing.at ((double) s / rate);
                // Harmonics reach up to 9 kHz or 0.45 of the rate, whichever is lower. A 200 Hz
                // pitch at 48 kHz gives 45 harmonics.
                harmonics = std::clamp ((int) (std::min (9000.0, 0.45 * rate) / now.hz), 1, maxHarmonics);
                double energy = 0.0;
                for (int k = 1; k <= harmonics; ++k)
                {
                    const double hz = k * now.hz;
                    double envelope = 0.01;
                    for (size_t j = 0; j < 4; ++j)
                    {
                        // Distance from the formant centre in half-widths; each formant adds gain
                        // / (1 + d^2) on a floor of 0.01.
                        const double d = (hz - now.formants.hz[j]) / (0.5 * now.formants.widthHz[j]);
                        envelope += now.formants.gain[j] / (1.0 + d * d);
                    }
                    amps[(size_t) k - 1] = envelope * std::pow ((double) k, -voice.tilt);
                    energy += 0.5 * amps[(size_t) k - 1] * amps[(size_t) k - 1];
                }
                // Each harmonic has mean power amp^2 / 2, so this scale sets the voiced RMS to
                // voicedGain.
                const double scale = energy > 0.0 ? now.voicedGain / std::sqrt (energy) : 0.0;
                for (int k = 0; k < harmonics; ++k)
                    amps[(size_t) k] *= scale;
            }

            // One phase for all harmonics keeps them locked as the pitch moves; a single wrap per
            // sample is enough while the pitch stays below the rate.
            phase += 2.0 * pi * now.hz / rate;
            if (phase > 2.0 * pi)
                phase -= 2.0 * pi;
            const double twoCos = 2.0 * std::cos (phase);
            // Harmonics come from the recurrence sin((k+1)p) = 2cos(p)sin(kp) - sin((k-1)p), which
            // starts from sin(0) = 0 and sin(p), so no per-harmonic sine is needed.
            double previous = 0.0, current = std::sin (phase), voiced = 0.0;
            for (int k = 0; k < harmonics; ++k)
            {
                voiced += amps[(size_t) k] * current;
                const double following = twoCos * current - previous;
                previous = current;
                current = following;
            }

            // Uniform noise of unit RMS through each band.
            const auto white = [&] { return std::sqrt (3.0) * noise.between (-1.0, 1.0); };
            // Aspiration follows the voiced level, while the recording's hiss is added unfiltered
            // alongside the plosive burst.
            const double sample = voiced + aspiration.next (white()) * now.voicedGain * aspirationShare
                                + hiss.next (white()) * now.hissGain + hush.next (white()) * now.hushGain
                                + breath.next (white()) * now.breathGain + white() * (now.burstGain + hissGain);
            out[s] = (float) sample;
        }
        return out;
    }
} // namespace

SungPair makeSungPair (const PairOptions& options)
{
    // The seed mixes in the singer, so the same seed gives different takes for different singers.
    Dice dice (options.seed * 7919u + (uint32_t) options.singer);
    const auto guideVoice = shapeOf (options.singer);
    // The double's voice is drawn before the scores; this order of draws is part of what a seed
    // reproduces.
    const auto dubVoice = anotherTakeOf (guideVoice, dice);

    SungPair pair;
    pair.sampleRate = options.sampleRate;
    const auto guide = guideScore (options, guideVoice, dice);
    // Fills pair.notes with one timing entry per note.
    const auto dub = doubleScore (guide, pair.notes, options.maxOffsetSec, dice);
    // Each take gets its own noise seed from the shared dice, after both scores are drawn.
    pair.guide = sing (guide, guideVoice, options.durationSec, options.sampleRate, dice.roll());
    pair.dub = sing (dub, dubVoice, options.durationSec, options.sampleRate, dice.roll());
    return pair;
}

void addWhiteNoise (std::vector<float>& take, double rmsDbfs, uint32_t seed)
{
    Dice dice (seed);
    // Uniform noise on [-peak, peak] has RMS peak / sqrt(3). At -60 dBFS that is an RMS of 0.001
    // and a peak of 0.00173.
    const double peak = gainOf (rmsDbfs) * std::sqrt (3.0);
    for (auto& sample : take)
        sample += (float) (peak * dice.between (-1.0, 1.0));
}

// A feedback delay network. The wet signal is scaled to carry wetOverDryDb relative to the dry
// energy, then added to the dry take, which stays unchanged.
std::vector<float> inRoom (const std::vector<float>& take, double sampleRate, double decaySec, double wetOverDryDb)
{
    // Eight echoing paths of unrelated lengths, mixed into each other at every pass, each losing
    // 60 dB over decaySec.
    constexpr size_t paths = 8;
    const std::array<double, paths> pathSec { 0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0577, 0.0613, 0.0671 };
    std::array<std::vector<double>, paths> lines;
    std::array<size_t, paths> at {};
    std::array<double, paths> loss {};
    for (size_t p = 0; p < paths; ++p)
    {
        lines[p].assign ((size_t) std::lround (pathSec[p] * sampleRate), 0.0);
        // Each pass through a path loses 60 dB times its share of decaySec. A 0.0297 s path with
        // decaySec 1 keeps 10^-0.089 = 0.81.
        loss[p] = std::pow (10.0, -3.0 * pathSec[p] / decaySec);
    }

    std::vector<double> wet (take.size(), 0.0);
    std::array<double, paths> outs {};
    for (size_t s = 0; s < take.size(); ++s)
    {
        double sum = 0.0;
        for (size_t p = 0; p < paths; ++p)
        {
            // Reads before writing, so the wet output lags the input by at least the shortest
            // path.
            outs[p] = lines[p][at[p]] * loss[p];
            sum += outs[p];
        }
        wet[s] = sum;
        // Householder mixing: every path hears all the others.
        const double feedback = 2.0 / paths * sum;
        for (size_t p = 0; p < paths; ++p)
        {
            lines[p][at[p]] = take[s] + outs[p] - feedback;
            at[p] = (at[p] + 1) % lines[p].size();
        }
    }

    double dryEnergy = 0.0, wetEnergy = 0.0;
    for (size_t s = 0; s < take.size(); ++s)
    {
        dryEnergy += (double) take[s] * take[s];
        wetEnergy += wet[s] * wet[s];
    }
    // For an empty or silent take, the wet energy is 0 and the scale falls to 0.
    const double scale = wetEnergy > 0.0 ? std::sqrt (dryEnergy / wetEnergy) * gainOf (wetOverDryDb) : 0.0;
    std::vector<float> out (take.size());
    for (size_t s = 0; s < take.size(); ++s)
        out[s] = (float) (take[s] + wet[s] * scale);
    return out;
}

// Positive seconds delay the take and negative seconds advance it; the length is kept and the
// vacated samples are zero. 0.01 s at 48 kHz is 480 samples.
std::vector<float> delayed (const std::vector<float>& take, double seconds, double sampleRate)
{
    std::vector<float> out (take.size(), 0.0f);
    const auto shift = (long) std::lround (seconds * sampleRate);
    for (long i = 0; i < (long) take.size(); ++i)
        if (i - shift >= 0 && i - shift < (long) take.size())
            out[(size_t) i] = take[(size_t) (i - shift)];
    return out;
}

// For each note, finds the output time at which the warp reaches the double's start, then
// subtracts the guide's start. A positive error means the note lands late.
std::vector<double> startErrorsSec (const corvane::RegionResult& result, const std::vector<NoteTiming>& notes, double delaySec)
{
    // The output's position curve rises throughout: the first frame at or past the note's frame.
    const auto& warp = result.warp;
    std::vector<double> errors;
    for (const auto& note : notes)
    {
        // The double's start in input frames, after the take's added delay.
        const auto frame = (note.dubStartSec + delaySec) / result.frameSeconds;
        const auto above = std::lower_bound (warp.begin(), warp.end(), frame);
        double outputSec = 1e9;
        // A start before the first warp entry maps to time 0, and one past the last entry keeps
        // 1e9, giving a huge error.
        if (above == warp.begin())
            outputSec = 0.0;
        else if (above != warp.end())
        {
            const auto i = (size_t) (above - warp.begin());
            // Linear interpolation between output frames i - 1 and i. With frame 10.5, warp[3] =
            // 10 and warp[4] = 11, this gives 3.5 frames.
            const auto fraction = (frame - warp[i - 1]) / std::max (1e-9, warp[i] - warp[i - 1]);
            outputSec = ((double) (i - 1) + fraction) * result.frameSeconds;
        }
        errors.push_back (outputSec - note.guideStartSec);
    }
    return errors;
}

} // namespace sungdoubles
