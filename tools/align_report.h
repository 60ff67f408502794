// What the alignment job tells its user beyond the region job's own result: an English reason
// when the analysis fails, the pitch deviation before and after correction, and how well the
// aligned double's onsets agree with the guide's.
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

// Below this agreement the report warns that the takes seem too far apart. On sung takes, pairs
// up to 1.5 s apart measured 0.81 to 0.96; pairs 1.6 s apart 0.44 to 0.76, 2 to 3 s apart 0.39
// to 0.59. Loud noise on a take lowers it too: 0.92 with white noise at -40 dBFS, 0.75 at -35.
constexpr double farApartBelow = 0.78;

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
