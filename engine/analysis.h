// Internal pieces of talign::analyze, split out so that each stage can be tested on its own.
#pragma once

#include "talign.h"

#include <utility>
#include <vector>

namespace talign::alignment
{

//==============================================================================
// First half: spans, the constant offset, the time warping and the frame map

// First and last frame whose loudness stands out of the take's noise floor; both are the last
// frame when nothing does.
std::pair<int, int> activeRange (const Features& features, double rangeDb);

// Rising edges of a loudness curve read every `decimation` frames: the positive first difference
// of max(-70, loudness), one value per decimated frame, the first one 0.
std::vector<float> risingEdges (const std::vector<float>& loudnessDb, int decimation, int count);

struct LagSearch
{
    int lag = 0;               // best lag of b against a, in decimated frames
    double score = -1.0;       // its weighted correlation
    double zeroLagScore = 0.0; // unweighted correlation at lag 0
};

// Correlates b against a over lags -maxLag .. maxLag, favouring small lags slightly. Of equal
// scores the more negative lag wins.
LagSearch searchLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag);

// True when a warping path covers enough of both spans (spanFrames = last - first of each span)
// and, on spans shorter than 20 s, keeps an average slope near 1.
bool pathLooksPlausible (const WarpPath& path, int guideSpanFrames, int dubSpanFrames, double frameSec);

// Per guide frame the mean double frame of the path pairs on it (pairs relative to the span
// starts); gaps hold the last value, and the ends continue with slope 1. The path must not be empty.
std::vector<double> frameMapFromPath (const WarpPath& path, int guideFirst, int dubFirst, int guideFrames);

//==============================================================================
// Second half: confidence, offset curve, landmarks, phrases and sound segments

// Window sizes in frames, all derived from the frame duration.
struct StageWindows
{
    int distanceRadius;  // moving average of the feature distance
    int relaxFrames;     // how far from trusted frames the offset curve lets go of them
    int soundLookahead;  // a landmark needs the guide sounding this much later
    int onsetMedianRadius;
    int peakRadius;      // a landmark is the largest onset within this
    int w3;
    int w5;
    int phraseGap;       // silences shorter than this are bridged when phrases are formed
    int segmentPad;      // margin around a sound segment
};

StageWindows stageWindows (double frameSec, const AlignParams& params);

// Level above which a take counts as sounding: 12 dB below its loudest frames, lowered to 12 dB
// above its quietest tenth, but never more than rangeDb below the loudest frames, and always
// above digital silence.
float soundingThreshold (const std::vector<float>& loudnessDb, double rangeDb);

// Guide frames of clear onset peaks, ascending.
std::vector<int> findLandmarks (const std::vector<float>& onset,
                                const std::vector<float>& loudnessDb,
                                float soundingDb,
                                double relativeThreshold,
                                const StageWindows& windows);

// Inclusive frame ranges of sound: frames at or above thresholdDb, joined across fewer than
// joinFrames quiet frames, widened by padFrames but never past the midpoint to a neighbour.
std::vector<std::pair<int, int>> soundSegments (const std::vector<float>& loudnessDb,
                                                float thresholdDb,
                                                int joinFrames,
                                                int padFrames);

// One phrase of the double placed on the guide's time line.
struct Phrase
{
    int start = 0;     // first guide frame
    int end = 0;       // last guide frame
    double shift = 0;  // offset in frames
};

// Overlapping neighbours meet at their midpoint; between phrases the offset runs linearly, before
// the first and after the last it holds; without phrases it is the global offset everywhere.
std::vector<double> phraseOffsetCurve (std::vector<Phrase> phrases, int guideFrames, double globalOffsetFrames);

// Runs every stage after the frame map on a result whose frame map stands, and finishes it
// with ok = true. Reports 1.0 "done".
void finishAnalysis (Analysis& result,
                     const Features& guide,
                     const Features& dub,
                     const AlignParams& params,
                     const ProgressCallback& progress);

} // namespace talign::alignment
