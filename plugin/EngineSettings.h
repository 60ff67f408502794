// The engine parameters the plug-in runs with: every alignment, rendering and pitch call of the
// request pipeline and of region rendering is made with these values.
#pragma once

#include "talign.h"

namespace corvane
{

inline talign::FeatureParams featureParams()
{
    // Designated initializers must follow the order in which talign declares these members, or the
    // code does not compile; a member left out keeps its default. The hop of 0.0025 s is 400
    // frames per second, the same hop that dtwParams gives.
    return { .hopSec = 0.0025,
             .melWindowSec = 0.04,
             .shortWindowSec = 0.0107,
             .melBands = 40,
             .reservedCount = 13,
             .onsetGroups = 6,
             .semitoneBins = 0,
             .semitoneWindowSec = 0.085,
             .semitoneWeight = 0.8,
             .levelWeight = 0.9 };
}

// alignParams takes its DTW settings from here, so a change here also reaches every alignment.
inline talign::DtwParams dtwParams()
{
    return { .hopSec = 0.0025,
             .bandSec = 1.5,
             .sameTimeline = true,
             .freeSec = 0.15,
             .expectedOffsetSec = 0.0,
             .offLinePenalty = 0.6,
             .maxFrames = 1500,
             .refineRadius = 16,
             .endFreeFrames = 0,
             .stepPenalty = 0.3 };
}

inline talign::AlignParams alignParams()
{
    // Calls featureParams() and dtwParams() instead of repeating their values, so these three stay
    // in step and a change there needs no second change here.
    return { .features = featureParams(),
             .dtw = dtwParams(),
             .offsetSmoothSec = 0.004,
             .reservedSec = 0.3,
             .phraseGapSec = 0.12,
             .marginSec = 0.1,
             .rangeDb = 40.0,
             .landmarkLeadMaxSec = 0.05,
             .landmarkLeadMinSec = 0.025,
             .landmarkTailSec = 0.03,
             .landmarkThreshold = 0.3,
             .landmarkRadiusSec = 0.035,
             .minRate = 0.7,
             .warpSmoothSec = 0.03,
             .maxRate = 1.4,
             .dissimilarFactor = 3.0,
             .distanceWindowSec = 0.3,
             .landmarkDistanceFactor = 1.5,
             .landmarkMaxShiftSec = 0.4,
             .landmarkSlackSec = 0.04,
             .minOffsetSpanSec = 8.0,
             .offsetPeakRatio = 1.3 };
}

inline talign::StretchParams stretchParams()
{
    // This hop, 0.0125 s, is set apart from the alignment hop: it is five times 0.0025 s, and
    // changing one does not move the other. Semitones stays 0 here.
    return { .engine = 0,
             .hopSec = 0.0125,
             .searchSec = 0.008,
             .lagPenalty = 0.15,
             .entrySearchSec = 0.0025,
             .semitones = 0.0,
             .blockSec = 0.08,
             .intervalSec = 0.02,
             .chunkSamples = 64 };
}

// Like the other functions here, it builds a fresh value on each call, so a caller may change its
// copy without affecting any other call.
inline talign::PitchParams pitchParams()
{
    return { .hopSec = 0.005,
             .minHz = 70.0,
             .maxHz = 1000.0,
             .windowSec = 0.025,
             .threshold = 0.1,
             .voicedThreshold = 0.3,
             .rangeDb = 45.0,
             .floorDb = -65.0 };
}

inline talign::PitchAlignParams pitchAlignParams()
{
    return { .pullCents = 8.0,
             .maxCents = 90.0,
             .stableCents = 40.0,
             .agreeCents = 35.0,
             .splitCents = 80.0,
             .edgeTrimSec = 0.03,
             .minNoteSec = 0.05,
             .bridgeSec = 0.12,
             .rampSec = 0.08,
             .smoothSec = 0.02,
             .minVoiced = 0.45,
             .minMatch = 0.6 };
}

} // namespace corvane
