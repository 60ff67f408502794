// Sung guide and double pairs unlike the demo's: melodies drawn from a scale at a tempo of their
// own, phrases of two to nine notes, held notes and quick ones, slurred runs, consonants before the
// vowels (hisses, plosive bursts, hummed nasals), in-breaths in the longer pauses, and voices that
// differ in range, formants, brightness, attack, vibrato and breathiness. The double sings the
// guide's score with known per-note timing offsets, a slightly different voice and level, and
// a quiet hiss of its own. What a test or a survey adds to the double (noise, a room, a delay)
// comes on top.
#pragma once

#include "RegionResult.h"

#include <cstdint>
#include <vector>

namespace sungdoubles
{

enum class Singer
{
    lowMale,     // about 98 to 294 Hz, dark
    highMale,    // 130 to 440 Hz, bright, fast vibrato
    lowFemale,   // 175 to 523 Hz, breathy, soft attacks
    highFemale,  // 220 to 784 Hz, bright, wide vibrato
};

struct PairOptions
{
    double sampleRate = 44100.0;
    double durationSec = 24.0;
    uint32_t seed = 1;          // melody, tempo, phrasing, consonants and timing offsets
    Singer singer = Singer::lowMale;
    double maxOffsetSec = 0.07; // the double's note starts and ends lie within this of the guide's
};

// The truth about one note: where its vowel starts and ends in each take (a consonant before it
// lies before startSec).
struct NoteTiming
{
    double guideStartSec, guideEndSec;
    double dubStartSec, dubEndSec;
    bool slurred; // sung on from the note before without a break
};

struct SungPair
{
    double sampleRate = 0.0;
    std::vector<float> guide, dub;
    std::vector<NoteTiming> notes;
};

SungPair makeSungPair (const PairOptions& options);

// White noise of the given RMS (dBFS) added to a take, the same numbers on every platform.
void addWhiteNoise (std::vector<float>& take, double rmsDbfs, uint32_t seed);

// The take as heard in a room: the direct sound plus a diffuse tail that decays by 60 dB in
// decaySec, its energy wetOverDryDb over the direct sound's.
std::vector<float> inRoom (const std::vector<float>& take, double sampleRate, double decaySec, double wetOverDryDb);

// The take moved later by seconds (earlier when negative), silent where it had no audio.
std::vector<float> delayed (const std::vector<float>& take, double seconds, double sampleRate);

// How far from the guide's start each note of the double starts on the aligned output, in
// seconds: where the output plays the double's note start (moved by delaySec, as the double was),
// less the guide's note start. A note the output never reaches counts as 1e9 s off.
std::vector<double> startErrorsSec (const corvane::RegionResult& result, const std::vector<NoteTiming>& notes, double delaySec = 0.0);

} // namespace sungdoubles
