/*
 * Checks the numeric parameters of each public entry point against fixed ranges. Each
 * bad*Parameter function builds a list of name and verdict pairs in a fixed order and hands it to
 * firstOutOfRange. That function returns the first failing name, or nullptr when every verdict
 * holds. Every verdict is computed before the scan begins, so the scan only picks among them.
 * Durations are also converted to samples at the given rate and capped by fitsSamples, so a window
 * stays bounded even at the highest usable rate.
 */
#include "parameter_checks.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace talign
{
namespace
{

// One named verdict; the name is what the entry point reports back.
struct Check
{
    const char* name;
    bool inRange;
};

// List order decides which name is reported when several parameters are bad at once.
const char* firstOutOfRange (std::initializer_list<Check> checks)
{
    for (const auto& check : checks)
        if (! check.inRange)
            return check.name;

    return nullptr;
}

// A window or search of seconds at the rate, in samples, is at most largest samples long.
bool fitsSamples (double seconds, double sampleRate, double largest)
{
    // NaN compares false, so a NaN duration or rate never fits; abs also bounds negative
    // durations.
    return std::abs (seconds * sampleRate) <= largest;
}

// A window of 0.5 s fits up to a rate of 524288 Hz, and one of 1 s fits up to 262144 Hz; past that
// the window check fails even though its seconds are in range.
constexpr double largestWindowSamples = 1 << 18;

// Four times this, the radius of the second attempt, still fits an int.
constexpr int largestRefineRadius = 1 << 20;

// Features of more values than this would take gigabytes.
constexpr double largestFeatureValues = 1 << 28;

} // namespace

const char* badFeatureParameter (const FeatureParams& p, double sampleRate)
{
    // A window must pass both its range in seconds and the sample cap at this rate.
    const auto window = [sampleRate] (double seconds, double longest)
    {
        return within (seconds, 0.0, longest) && fitsSamples (seconds, sampleRate, largestWindowSamples);
    };

    // semitoneWindowSec is ignored when semitoneBins is 0 or less, since no semitone features are
    // then computed.
    return firstOutOfRange ({
        { "features.hopSec", within (p.hopSec, 0.0005, 0.1) },
        { "features.melWindowSec", window (p.melWindowSec, 0.5) },
        { "features.shortWindowSec", window (p.shortWindowSec, 0.5) },
        { "features.melBands", p.melBands >= 1 && p.melBands <= 256 },
        { "features.onsetGroups", p.onsetGroups <= 64 },
        { "features.semitoneBins", p.semitoneBins <= 256 },
        { "features.semitoneWindowSec", p.semitoneBins <= 0 || window (p.semitoneWindowSec, 1.0) },
    });
}

bool fitsFeatures (const float* x, long n, double sampleRate, const FeatureParams& p)
{
    if (n < 0 || (x == nullptr && n > 0))
        return false;

    // The hop is rounded to whole samples and kept at least 1, so the frame count below never
    // divides by 0.
    const double hop = std::max (1.0, std::round (p.hopSec * sampleRate));
    // For example, 44100 samples at a hop of 441 give floor(100) + 1 = 101 frames, counting the
    // frame at sample 0.
    const double frames = std::floor (static_cast<double> (n) / hop) + 1.0;
    // Negative group or bin counts add nothing. With both at 0, the 101 frames above give 101 * 29
    // = 2929 values.
    const double dims = 29.0 + std::max (0, p.onsetGroups) + std::max (0, p.semitoneBins);
    return frames * dims <= largestFeatureValues;
}

const char* badAnalysisParameter (const AlignParams& p, double sampleRate)
{
    // Feature parameters are checked first, so a bad one is reported before marginSec.
    if (const char* bad = badFeatureParameter (p.features, sampleRate))
        return bad;

    return firstOutOfRange ({
        { "marginSec", within (p.marginSec, 0.0, 10.0) },
    });
}

const char* badDtwParameter (const DtwParams& p)
{
    const auto finite = [] (double x) { return std::isfinite (x); };
    // isfinite rejects NaN and both infinities before the sign is tested.
    const auto notNegative = [] (double x) { return std::isfinite (x) && x >= 0.0; };

    return firstOutOfRange ({
        { "dtw.hopSec", finite (p.hopSec) && p.hopSec > 0.0 },
        { "dtw.bandSec", notNegative (p.bandSec) },
        { "dtw.freeSec", notNegative (p.freeSec) },
        { "dtw.expectedOffsetSec", finite (p.expectedOffsetSec) },
        { "dtw.offLinePenalty", notNegative (p.offLinePenalty) },
        { "dtw.maxFrames", p.maxFrames >= 1 },
        { "dtw.refineRadius", p.refineRadius >= 0 && p.refineRadius <= largestRefineRadius },
        { "dtw.endFreeFrames", p.endFreeFrames >= 0 },
        { "dtw.stepPenalty", notNegative (p.stepPenalty) },
    });
}

const char* badWarpParameter (const AlignParams& p)
{
    return firstOutOfRange ({
        { "minRate", within (p.minRate, 0.0, 1.0) },
        { "maxRate", within (p.maxRate, 1.0, 1000.0) },
        { "landmarkLeadMaxSec", within (p.landmarkLeadMaxSec, 0.0, 1.0) },
        { "landmarkLeadMinSec", within (p.landmarkLeadMinSec, 0.0, 1.0) },
        { "landmarkTailSec", within (p.landmarkTailSec, 0.0, 1.0) },
    });
}

const char* badStretchParameter (const StretchParams& p, double sampleRate)
{
    // Hop and search caps are tighter than the window cap. For example, hopSec 0.1 at 1e6 Hz is
    // 100000 samples, which exceeds 1 << 15 and fails.
    return firstOutOfRange ({
        { "hopSec", within (p.hopSec, 0.0, 0.1) && fitsSamples (p.hopSec, sampleRate, 1 << 15) },
        { "searchSec", within (p.searchSec, 0.0, 0.05) && fitsSamples (p.searchSec, sampleRate, 1 << 13) },
        { "lagPenalty", std::isfinite (p.lagPenalty) },
        { "entrySearchSec", within (p.entrySearchSec, 0.0, 0.05) && fitsSamples (p.entrySearchSec, sampleRate, 1 << 13) },
        { "blockSec", within (p.blockSec, 0.0, 1.0) && fitsSamples (p.blockSec, sampleRate, largestWindowSamples) },
        { "intervalSec", within (p.intervalSec, 0.0, 1.0) && fitsSamples (p.intervalSec, sampleRate, largestWindowSamples) },
        { "chunkSamples", p.chunkSamples <= 1 << 16 },
    });
}

const char* badPitchAlignParameter (const PitchAlignParams& p)
{
    constexpr double widestCents = 1.0e5;
    constexpr double longestSec = 10.0;

    return firstOutOfRange ({
        { "pullCents", within (p.pullCents, 0.0, widestCents) },
        { "maxCents", within (p.maxCents, 0.0, widestCents) },
        { "stableCents", within (p.stableCents, 0.0, widestCents) },
        { "agreeCents", within (p.agreeCents, 0.0, widestCents) },
        { "splitCents", within (p.splitCents, 0.0, widestCents) },
        { "edgeTrimSec", within (p.edgeTrimSec, 0.0, longestSec) },
        { "minNoteSec", within (p.minNoteSec, 0.0, longestSec) },
        { "bridgeSec", within (p.bridgeSec, 0.0, longestSec) },
        { "rampSec", within (p.rampSec, 0.0, longestSec) },
        { "smoothSec", within (p.smoothSec, 0.0, 1.0) },
        { "minVoiced", within (p.minVoiced, 0.0, 1.0) },
        { "minMatch", within (p.minMatch, 0.0, 1.0) },
    });
}

// The lowest sung fundamentals lie near 40 Hz; a window of 50 ms holds more than one period of
// them. Lower limits and longer windows only make the search slower: the work per frame grows
// with the window times the longest period.
const char* badPitchParameter (const PitchParams& p)
{
    // windowSec spans 5 to 50 ms and minHz spans 30 to 5000 Hz; NaN fails both, because within is
    // false for NaN.
    return firstOutOfRange ({
        { "minHz", within (p.minHz, 30.0, 5000.0) },
        { "windowSec", within (p.windowSec, 0.005, 0.05) },
    });
}

} // namespace talign
