// What the alignment job tells its user beyond the region job's own result: an English reason
// when the analysis fails, the pitch deviation before and after correction, how well the aligned
// double's onsets agree with the guide's, and how far apart the takes lie.
#pragma once

#include "RegionRendering.h"

#include <string>

namespace alignreport
{

// The analysis' failure in the command line's words; the engine's own texts are the plug-in's
// (Japanese) ones.
std::string analysisFailureText (talign::AnalysisFailure failure);

// The correlation, over the guide's frames, of the guide's loudness changes across 30 ms with
// those of the double at the frames the analysis matched to them: near 1 when the double's
// notes begin and end where the guide's do, far lower when the takes lie farther apart than
// the analysis can follow and it matched notes to the wrong ones.
double onsetAgreement (const talign::Analysis& analysis);

// The loudness changes the agreement correlates: per guide frame where either take changes, the
// guide's change across 30 ms and the matched double's, in dB.
struct OnsetChanges
{
    double frameSec = 0.0;
    std::vector<int> frames; // guide frames, ascending
    std::vector<double> guideDb, dubDb;
};

OnsetChanges onsetChanges (const talign::Analysis& analysis);

// The agreement over the changes [from, to); 1 with fewer than two.
double agreementOver (const OnsetChanges& changes, size_t from, size_t to);

// Below this agreement the report warns that the aligned double may be off where the takes may
// lie near the distance the analysis follows. On sung takes, pairs up to 1.5 s apart measured
// 0.74 to 0.98; pairs 1.55 to 3 s apart 0.13 to 0.94, so the agreement alone misses some of
// those (the measured distance below catches them). Noise and reverb on the double lower it too,
// but not always below this: white noise at -40 dBFS gave 0.55 to 0.95, with notes up to 0.2 s
// off, which the double's blurred note ends show instead.
constexpr double farApartBelow = 0.78;

// How far apart the takes lie, measured on their loudness apart from the alignment, and what
// else the double's loudness shows. The lag is the double's behind the guide (negative: ahead)
// over its first and over its last few seconds of sound, each where the rising edges of the two
// takes' loudness correlate best within lagSearchSec, and measured only where that peak stands
// clear of every other; on sung takes it came within 0.05 s of the true lag.
struct TakeDistance
{
    bool startMeasured = false, endMeasured = false;
    double startLagSec = 0.0, endLagSec = 0.0;
    double noiseBelowVoiceDb = 0.0; // the double's quietest frames under its loudest, over its sound
    double dubFallDb = 0.0;         // how fast the double's sound falls: dB in 30 ms at its fastest
    double guideFallDb = 0.0;       // the same for the guide
};

constexpr double lagSearchSec = 5.0;

TakeDistance measureDistance (const talign::Analysis& analysis);

// The report's warning, one "warning: " paragraph in lines of at most 100 characters, or empty:
// when a measured lag lies beyond the distance the analysis follows, when the double's notes fall
// much slower than the guide's (noise or reverb), or when the agreement lies below farApartBelow
// with the takes possibly near that distance, or far below it. It says what was measured and
// the likely causes, with advice for each.
std::string distanceWarning (double agreement, const TakeDistance& distance);

struct PitchDeviation
{
    bool measured = false;
    std::string reason;       // why not, when not measured
    double beforeCents = 0.0; // median over the notes of the double's deviation from the guide
    double afterCents = 0.0;  // the same, measured on the written audio
    bool afterMeasured = false;
};

// Measures the written (aligned and corrected) audio's pitch against the guide's note by note,
// as the pitch plan measures the double before correction.
PitchDeviation pitchDeviation (const corvane::RegionResult& result);

// The mean of the channels over the first length samples, silent beyond the audio's end.
std::shared_ptr<juce::AudioBuffer<float>> monoMixOver (const juce::AudioBuffer<float>& audio, int length);

} // namespace alignreport
