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

// Clears the confidence of frames whose feature distance, averaged over +-radius frames (frames
// beyond the take add nothing, the divisor stays 2 radius + 1), exceeds dissimilarFactor times
// the median of the trusted frames' averages. Returns how many frames lost their trust.
int clearDissimilar (std::vector<float>& confidence, const std::vector<float>& distance,
                     int radius, double dissimilarFactor);

// Moves the offset curve toward the global offset with the distance to the nearest trusted frame:
// unchanged within relaxFrames, fully the global offset beyond twice that, linear between.
void relaxTowardGlobalOffset (std::vector<double>& offset, const std::vector<float>& confidence,
                              int relaxFrames, double globalOffsetFrames);

struct LandmarkTrustInputs
{
    const Analysis& result;                // its landmarks, offset, frameMap, globalOffsetSec and dubFrames
    const std::vector<float>& distance;    // per guide frame, feature distance to its match
    const std::vector<float>& dubLoudness;
    float dubSoundingDb;
    double frameSec;
    const StageWindows& windows;
    const AlignParams& params;
};

// Per landmark 1 when its own offset is to be replaced by the global one, else 0.
std::vector<char> judgeLandmarks (const LandmarkTrustInputs& in);

using FrameRuns = std::vector<std::pair<int, int>>;

// The double's phrases as inclusive frame runs: sounding frames, silences shorter than gapFrames
// bridged, then widened by widenFrames on both sides (clipped to the take) and joined where they meet.
FrameRuns phraseRuns (const std::vector<float>& dubLoudness, float soundingDb, int gapFrames, int widenFrames);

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
// with ok = true. Reports 1.0 "done". Looks at stop between the stages; once asked, it returns
// false at once and leaves the result half made, for the caller to discard.
bool finishAnalysis (Analysis& result,
                     const Features& guide,
                     const Features& dub,
                     const AlignParams& params,
                     const ProgressCallback& progress,
                     const StopQuery& stop = {});

} // namespace talign::alignment
