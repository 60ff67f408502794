// Deterministic vocal-like takes for the demo and the tests: a band-limited glottal source
// through a few formants, with vibrato and breath noise, singing a melody in phrases separated by
// pauses. The double sings the same melody with known per-note timing offsets, a few cents of
// pitch deviation per note, another level and a little noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demotakes
{

// One sung note of a voice.
struct VoiceNote
{
    double startSec;     // onset
    double endSec;       // release
    double hz;           // steady pitch
    double levelDb;      // level of the note, dB relative to full scale
    double vibratoCents; // vibrato depth (peak), cents
};

struct VoiceOptions
{
    double sampleRate = 44100.0;
    double vibratoHz = 5.5;
    double breathDb = -42.0;   // RMS of the in-breaths in the pauses; 8 dB lower under the notes
    double noiseDb = -200.0;   // extra broadband noise over the whole take
    uint32_t seed = 1;
};

// Renders notes into totalSec seconds of mono audio. Each note fills [startSec, endSec) with a
// 30 ms attack and a 40 ms release; levelDb is the RMS of its steady part; its vibrato begins
// 150 ms after the onset and reaches full depth 200 ms later. Vowels cycle with the note index.
std::vector<float> renderVoice (const std::vector<VoiceNote>& notes, double totalSec, const VoiceOptions& options);

// The truth about one note of the demo melody in both takes.
struct NoteTruth
{
    double guideStartSec, guideEndSec;
    double dubStartSec, dubEndSec;
    double guideHz;
    double dubCents;     // pitch deviation of the double's note from the guide's, cents
    int phrase;          // phrase index of the note
};

struct DemoOptions
{
    double sampleRate = 44100.0;
    double durationSec = 24.0; // the melody repeats to fill longer takes
    uint32_t seed = 7;
    double maxOffsetSec = 0.08; // per-note timing offsets lie in -max .. +max
    double maxDubCents = 12.0;  // per-note pitch deviations lie in -max .. +max
};

// Phrases of 3 to 6 notes (at least 0.2 s each, 50 ms apart) separated by pauses of 0.4 to
// 1.2 s with an in-breath; the phrase level varies by several dB. The double is 4 dB quieter
// and carries broadband noise at -62 dB. Its notes keep their order with at least 20 ms between
// them and at least half the guide note's length.
struct DemoTakes
{
    double sampleRate = 0;
    std::vector<float> guide;
    std::vector<float> dub;
    std::vector<NoteTruth> notes;
};

DemoTakes makeDemoTakes (const DemoOptions& options);

// Writes the notes' truth as CSV beside the takes: a header line
// "guide_start_sec,guide_end_sec,dub_start_sec,dub_end_sec,guide_hz,dub_cents,phrase", then one
// line per note.
bool writeTruthCsv (const std::string& path, const std::vector<NoteTruth>& notes);

} // namespace demotakes
