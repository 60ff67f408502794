// talign::analyze, second half: from the frame map to the confidence of each guide frame, the
// smoothed offset curve, onset landmarks with their trust, the phrases of the double with one
// offset each, and the double's sound segments.
#include "analysis.h"
#include "frame_features.h"
#include "smoothing.h"
#include "stop_check.h"

#include <algorithm>
#include <cmath>

namespace talign::alignment
{

namespace
{
    // std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3; every
    // seconds-to-frames conversion in this file goes through it.
    int roundToInt (double x)
    {
        return static_cast<int> (std::lround (x));
    }

    // Window sizes built from this never fall to zero. For example, 0.01 s at a frame of 0.05 s is
    // 0.2 frames, which rounds to 0 and is lifted to 1.
    int atLeastOne (double frames)
    {
        return std::max (1, roundToInt (frames));
    }

    // Lets int indices read vectors without a cast at every call site. There is no bounds check,
    // so callers must keep 0 <= index < size.
    template <typename T>
    const T& at (const std::vector<T>& v, int index)
    {
        return v[static_cast<size_t> (index)];
    }

    template <typename T>
    T& at (std::vector<T>& v, int index)
    {
        return v[static_cast<size_t> (index)];
    }

    // Per guide frame, the double frame the frame map points at, as a valid index.
    std::vector<int> matchedDubFrames (const std::vector<double>& frameMap, int dubFrames)
    {
        // Rounds each mapped position and clamps it into the double. For example, -0.4 becomes 0,
        // and 812.6 with 800 double frames becomes 799. The clamp needs dubFrames of at least 1.
        std::vector<int> matched (frameMap.size());

        for (size_t g = 0; g < frameMap.size(); ++g)
            matched[g] = std::clamp (static_cast<int> (std::lround (frameMap[g])), 0, dubFrames - 1);

        return matched;
    }

    float onsetScale (const std::vector<float>& onset)
    {
        // The onset value that percentile returns at 0.97 serves as a reference level for the
        // whole take. The floor of 0.001 keeps later divisions away from zero when the onset curve
        // is nearly flat.
        return std::max (percentile (onset, 0.97), 0.001f);
    }

    // Trust needs both takes sounding at the matched frames; an onset in either makes the match sharper.
    std::vector<float> matchConfidence (const Features& guide, const Features& dub, const std::vector<int>& matched,
                                        float guideSoundingDb, float dubSoundingDb)
    {
        // Each take's onset is divided by its own scale, so a loud take and a quiet take weigh
        // alike. Confidence runs from 0 to 5. It is zero whenever either take is at or below its
        // sounding threshold.
        const float guideOnsetScale = onsetScale (guide.onset);
        const float dubOnsetScale = onsetScale (dub.onset);
        std::vector<float> confidence (matched.size());

        for (size_t g = 0; g < matched.size(); ++g)
        {
            const auto j = static_cast<size_t> (matched[g]);
            const float onset = std::min (1.0f, std::max (guide.onset[g] / guideOnsetScale, dub.onset[j] / dubOnsetScale));
            const float guideLevel = std::clamp ((guide.loudnessDb[g] - guideSoundingDb) / 10.0f, 0.0f, 1.0f);
            const float dubLevel = std::clamp ((dub.loudnessDb[j] - dubSoundingDb) / 10.0f, 0.0f, 1.0f);
            // Worked example: the guide is 6 dB over its threshold (0.6) and the double 15 dB over
            // (clamped to 1). The stronger normalised onset is 0.5. Confidence is then (1 + 4 *
            // 0.5) * 0.6 = 1.8.
            confidence[g] = (1.0f + 4.0f * onset) * std::min (guideLevel, dubLevel);
        }

        return confidence;
    }

    // Euclidean distance between guide row g and the dub row it is matched to. Both matrices are
    // read row-major with guide.dims columns, so the dub features must have the same width.
    std::vector<float> featureDistance (const Features& guide, const Features& dub, const std::vector<int>& matched)
    {
        const auto dims = static_cast<size_t> (guide.dims);
        std::vector<float> distance (matched.size());

        for (size_t g = 0; g < matched.size(); ++g)
        {
            const float* a = guide.matrix.data() + g * dims;
            const float* b = dub.matrix.data() + static_cast<size_t> (matched[g]) * dims;
            float sum = 0.0f;

            for (size_t k = 0; k < dims; ++k)
            {
                const float diff = a[k] - b[k];
                sum += diff * diff;
            }

            distance[g] = std::sqrt (sum);
        }

        return distance;
    }

    // Moving average over 2 * radius + 1 frames; frames beyond the ends count as missing, not as zero weight.
    std::vector<float> movingAverage (const std::vector<float>& x, int radius)
    {
        // A running sum starts over frames 0..radius. After average g is written, frame g + radius
        // + 1 enters and frame g - radius leaves, which gives the window of g + 1. The sum is
        // always divided by the full width, so at g = 0 with radius 2 the result is (x0 + x1 + x2)
        // / 5.
        const int n = static_cast<int> (x.size());
        const double width = 2.0 * radius + 1.0;
        std::vector<float> average (x.size());
        double sum = 0.0;

        for (int t = 0; t <= std::min (radius, n - 1); ++t)
            sum += at (x, t);

        for (int g = 0; g < n; ++g)
        {
            at (average, g) = static_cast<float> (sum / width);

            if (g + radius + 1 < n)
                sum += at (x, g + radius + 1);

            if (g - radius >= 0)
                sum -= at (x, g - radius);
        }

        return average;
    }

    // Only frames where the guide sounds are counted, so silent stretches with zero confidence do
    // not inflate the untrusted share.
    void printConfidence (const std::vector<float>& guideLoudness, float guideSoundingDb,
                          const std::vector<float>& confidence, int dissimilarFrames)
    {
        if (! debugEnabled())
            return;

        int sounding = 0, trusted = 0;

        for (size_t g = 0; g < confidence.size(); ++g)
        {
            if (guideLoudness[g] >= guideSoundingDb)
            {
                ++sounding;

                if (confidence[g] > 0.0f)
                    ++trusted;
            }
        }

        debugLine ("[conf] 鳴っている %d のうち信用あり %d（似ていない %d）", sounding, trusted, dissimilarFrames);
    }

    // A frame passes only if nothing in its window is larger and no earlier frame in the window
    // equals it. On a plateau 0.2, 0.5, 0.5, 0.3 only the first 0.5 qualifies.
    bool isFirstLargestPeak (const std::vector<float>& onset, int g, int radius)
    {
        const int from = std::max (0, g - radius);
        const int to = std::min (g + radius, static_cast<int> (onset.size()) - 1);
        const float peak = at (onset, g);

        for (int t = from; t <= to; ++t)
            if (at (onset, t) > peak || (t < g && at (onset, t) == peak))
                return false;

        return true;
    }

    // Copies the clipped window into the reused scratch buffer, so no allocation happens per
    // frame. nth_element then picks the middle element; for an even count this is the upper of the
    // two middle values.
    float localMedian (const std::vector<float>& x, int centre, int radius, std::vector<float>& scratch)
    {
        const auto from = x.begin() + std::max (0, centre - radius);
        const auto to = x.begin() + std::min (centre + radius, static_cast<int> (x.size()) - 1) + 1;
        scratch.assign (from, to);

        const auto middle = scratch.begin() + static_cast<std::ptrdiff_t> (scratch.size() / 2);
        std::nth_element (scratch.begin(), middle, scratch.end());
        return *middle;
    }

    // Unlike movingAverage, this divides by the number of frames actually inside the clipped
    // window, so frames near the ends are not pulled toward zero.
    double meanAround (const std::vector<float>& x, int centre, int radius)
    {
        const int from = std::max (0, centre - radius);
        const int to = std::min (centre + radius, static_cast<int> (x.size()) - 1);
        double sum = 0.0;

        for (int t = from; t <= to; ++t)
            sum += at (x, t);

        return sum / (to - from + 1);
    }

    // Returns true when no frame in the clipped window reaches soundingDb. If the centre lies so
    // far outside the take that from exceeds to, the loop never runs and the answer is true.
    bool dubSilentAround (const std::vector<float>& dubLoudness, int centre, int radius, float soundingDb)
    {
        const int from = std::max (0, centre - radius);
        const int to = std::min (centre + radius, static_cast<int> (dubLoudness.size()) - 1);

        for (int t = from; t <= to; ++t)
            if (at (dubLoudness, t) >= soundingDb)
                return false;

        return true;
    }

    using FrameRuns = std::vector<std::pair<int, int>>;

    // The maximal runs of set entries, inclusive, ascending.
    std::vector<std::pair<int, int>> setRuns (const std::vector<char>& mask)
    {
        // For example, a mask 0,1,1,0,1 gives the runs (1,2) and (4,4).
        const int n = static_cast<int> (mask.size());
        std::vector<std::pair<int, int>> runs;

        for (int j = 0; j < n;)
        {
            if (! at (mask, j))
            {
                ++j;
                continue;
            }

            int end = j;
            while (end + 1 < n && at (mask, end + 1))
                ++end;

            runs.emplace_back (j, end);
            j = end + 1;
        }

        return runs;
    }

    // The run holding double frame x, or -1.
    int runContaining (const FrameRuns& runs, double x)
    {
        // upper_bound finds the first run that starts after x, so only the run just before it can
        // hold x. With runs (10,20) and (30,40), x = 35 gives 1, x = 25 gives -1 and x = 20.4
        // gives -1. Runs must be ascending and must not overlap.
        const auto next = std::upper_bound (runs.begin(), runs.end(), x,
                                            [] (double value, const std::pair<int, int>& run) { return value < run.first; });

        if (next == runs.begin())
            return -1;

        const auto& run = *(next - 1);
        return x <= run.second ? static_cast<int> (next - 1 - runs.begin()) : -1;
    }

    // Each phrase takes the median offset of its landmarks, or of its trusted frames when it has
    // none, and is placed on the guide's time line by that offset.
    std::vector<Phrase> dubPhrases (const Analysis& result, const FrameRuns& runs, double globalOffsetFrames)
    {
        // Offsets are dub frame minus guide frame, so subtracting a phrase's shift from its dub
        // run puts the phrase on the guide's frames. Landmarks judged untrusted vote with the
        // global offset instead of their own local one.
        std::vector<std::vector<float>> landmarkValues (runs.size());
        std::vector<std::vector<float>> trustedValues (runs.size());

        for (size_t k = 0; k < result.landmarks.size(); ++k)
        {
            const int g = result.landmarks[k];
            const int run = runContaining (runs, at (result.frameMap, g));

            // Only landmarks and trusted frames whose mapped dub position falls inside a run vote.
            // Positions in the gaps between runs add nothing.
            if (run >= 0)
                at (landmarkValues, run).push_back (static_cast<float> (result.landmarkUntrusted[k] ? globalOffsetFrames
                                                                                                    : at (result.offset, g)));
        }

        for (int g = 0; g < result.guideFrames; ++g)
        {
            if (at (result.confidence, g) <= 0.0f)
                continue;

            const int run = runContaining (runs, at (result.frameMap, g));

            if (run >= 0)
                at (trustedValues, run).push_back (static_cast<float> (at (result.offset, g)));
        }

        std::vector<Phrase> phrases;
        phrases.reserve (runs.size());

        for (size_t i = 0; i < runs.size(); ++i)
        {
            const auto& values = landmarkValues[i].empty() ? trustedValues[i] : landmarkValues[i];
            // A phrase with neither landmarks nor trusted frames falls back to the global offset.
            // Otherwise it takes the median value that percentile returns at 0.5.
            const double shift = values.empty() ? globalOffsetFrames : static_cast<double> (percentile (values, 0.5));
            const auto [s, e] = runs[i];

            debugLine ("[phrase] ダブル %d-%d ずらす %.1f フレーム（目印 %zu）", s, e, shift, values.size());
            // floor and ceil widen the phrase to whole guide frames. Dub run 100-150 with shift
            // 12.5 becomes guide frames 87 to 138.
            phrases.push_back ({ static_cast<int> (std::floor (s - shift)), static_cast<int> (std::ceil (e - shift)), shift });
        }

        return phrases;
    }
}

// Clears the trust of stretches that sound very unlike their match; returns how many frames lost it.
int clearDissimilar (std::vector<float>& confidence, const std::vector<float>& distance,
                     int radius, double dissimilarFactor)
{
    // Distances are first smoothed so that a single odd frame does not count. The limit comes only
    // from frames that are still trusted, and only those frames can be cleared. When no frame is
    // trusted, nothing changes and 0 is returned.
    const auto average = movingAverage (distance, radius);
    std::vector<float> trusted;

    for (size_t g = 0; g < confidence.size(); ++g)
        if (confidence[g] > 0.0f)
            trusted.push_back (average[g]);

    if (trusted.empty())
        return 0;

    // For example, a median smoothed distance of 2.0 and a factor of 1.5 give a limit of 3.0. Any
    // trusted frame whose average exceeds 3.0 loses its trust.
    const double limit = static_cast<double> (percentile (trusted, 0.5)) * dissimilarFactor;
    int cleared = 0;

    for (size_t g = 0; g < confidence.size(); ++g)
    {
        if (confidence[g] > 0.0f && static_cast<double> (average[g]) > limit)
        {
            confidence[g] = 0.0f;
            ++cleared;
        }
    }

    return cleared;
}

// Far from any trusted frame the smoothed curve means nothing; it gives way to the global offset,
// fully beyond twice relaxFrames.
void relaxTowardGlobalOffset (std::vector<double>& offset, const std::vector<float>& confidence,
                              int relaxFrames, double globalOffsetFrames)
{
    const int n = static_cast<int> (offset.size());
    // Marks a frame that has no trusted frame on either side. When no frame is trusted at all,
    // every weight becomes 1 and the whole curve is replaced by the global offset.
    const int none = 1 << 29;
    const double relax = std::max (1, relaxFrames);
    // A forward pass records the distance back to the last trusted frame, and a backward pass
    // keeps the smaller of that and the distance to the next one.
    std::vector<int> distance (offset.size(), none);

    for (int g = 0, last = -1; g < n; ++g)
    {
        if (at (confidence, g) > 0.0f)
            last = g;
        if (last >= 0)
            at (distance, g) = g - last;
    }

    for (int g = n - 1, next = -1; g >= 0; --g)
    {
        if (at (confidence, g) > 0.0f)
            next = g;
        if (next >= 0)
            at (distance, g) = std::min (at (distance, g), next - g);
    }

    for (int g = 0; g < n; ++g)
    {
        // Up to relax frames from trust the curve is kept, and from 2 * relax on it is fully
        // global. With relax 30, a distance of 45 gives a weight of 0.5, an even blend.
        const double weight = std::clamp ((at (distance, g) - relax) / relax, 0.0, 1.0);
        at (offset, g) = weight * globalOffsetFrames + (1.0 - weight) * at (offset, g);
    }
}

// A landmark whose own offset strays from the global one is dropped only when the evidence is
// against it: silence in the double where the global offset points, sound where the frame map
// points, and a poor feature match or an implausibly large shift.
std::vector<char> judgeLandmarks (const LandmarkTrustInputs& in)
{
    const auto& result = in.result;
    const auto& landmarks = result.landmarks;
    const int w5 = in.windows.w5;
    const int w3 = in.windows.w3;

    std::vector<double> landmarkDistance (landmarks.size());
    std::vector<float> landmarkDistanceValues (landmarks.size());

    for (size_t k = 0; k < landmarks.size(); ++k)
    {
        landmarkDistance[k] = meanAround (in.distance, landmarks[k], w5);
        landmarkDistanceValues[k] = static_cast<float> (landmarkDistance[k]);
    }

    // The reference is the median smoothed feature distance around all landmarks. A landmark's
    // match is called poor when its own distance exceeds this by landmarkDistanceFactor.
    const double reference = percentile (landmarkDistanceValues, 0.5);
    const int globalShiftFrames = roundToInt (result.globalOffsetSec / in.frameSec);
    const int lastDubFrame = result.dubFrames - 1;
    std::vector<char> untrusted (landmarks.size(), 0);

    for (size_t k = 0; k < landmarks.size(); ++k)
    {
        const int g = landmarks[k];
        // The deviation is measured in seconds. Landmarks within landmarkSlackSec of the global
        // offset are never questioned and stay trusted.
        const double deviationSec = std::abs (at (result.offset, g) * in.frameSec - result.globalOffsetSec);

        if (deviationSec <= in.params.landmarkSlackSec)
            continue;

        // This looks w3 frames either side of where the global offset would put this guide frame
        // in the double.
        const bool silentAtGlobal = dubSilentAround (in.dubLoudness, g + globalShiftFrames, w3, in.dubSoundingDb);
        const int matched = std::clamp (roundToInt (at (result.frameMap, g)), 0, lastDubFrame);
        // The sound test reads a single dub frame w3 frames after the mapped position, clipped to
        // the last frame.
        const bool soundingAtMatch = at (in.dubLoudness, std::min (matched + w3, lastDubFrame)) >= in.dubSoundingDb;
        const bool poorEvidence = landmarkDistance[k] > in.params.landmarkDistanceFactor * reference
                               || deviationSec > in.params.landmarkMaxShiftSec;

        // All three conditions must hold. A landmark sitting where the double is silent under the
        // global offset, but whose own match is good and modest, keeps its trust.
        untrusted[k] = silentAtGlobal && soundingAtMatch && poorEvidence ? 1 : 0;
    }

    return untrusted;
}

// Stretches of the double's sound with short silences bridged and a little air added around them.
FrameRuns phraseRuns (const std::vector<float>& dubLoudness, float soundingDb, int gapFrames, int widenFrames)
{
    // Runs come from two passes. The first fills short silences between sounding frames. The
    // second pads each run by widenFrames on both sides, and the final setRuns merges runs that
    // the padding made touch.
    const int n = static_cast<int> (dubLoudness.size());
    std::vector<char> bridged (dubLoudness.size(), 0);

    for (int j = 0, previous = -1; j < n; ++j)
    {
        if (at (dubLoudness, j) < soundingDb)
            continue;

        at (bridged, j) = 1;
        const int silent = j - previous - 1;

        // Only gaps shorter than gapFrames are filled. With gapFrames 5, sound at frames 10 and 14
        // leaves a gap of 3, which is filled; sound at 10 and 16 leaves a gap of 5, which stays
        // silent.
        if (previous >= 0 && silent > 0 && silent < gapFrames)
            std::fill (bridged.begin() + previous + 1, bridged.begin() + j, 1);

        previous = j;
    }

    std::vector<char> widened (dubLoudness.size(), 0);

    for (const auto& [s, e] : setRuns (bridged))
        std::fill (widened.begin() + std::max (0, s - widenFrames), widened.begin() + std::min (e + widenFrames, n - 1) + 1, 1);

    return setRuns (widened);
}

// Converts fixed durations and parameters from seconds to frames. At 0.01 s per frame this gives
// relaxFrames 30, soundLookahead 1, w3 3, w5 5, onsetMedianRadius 15 and segmentPad 2 (1.5 rounds
// up). relaxFrames and soundLookahead may come out as 0.
StageWindows stageWindows (double frameSec, const AlignParams& params)
{
    return { .distanceRadius = atLeastOne (params.distanceWindowSec * 0.5 / frameSec),
             .relaxFrames = roundToInt (0.3 / frameSec),
             .soundLookahead = roundToInt (0.01 / frameSec),
             .onsetMedianRadius = atLeastOne (0.15 / frameSec),
             .peakRadius = atLeastOne (params.landmarkRadiusSec / frameSec),
             .w3 = atLeastOne (0.03 / frameSec),
             .w5 = atLeastOne (0.05 / frameSec),
             .phraseGap = atLeastOne (params.phraseGapSec / frameSec),
             .segmentPad = atLeastOne (0.015 / frameSec) };
}

float soundingThreshold (const std::vector<float>& loudnessDb, double rangeDb)
{
    const float loudest = percentile (loudnessDb, 0.98);
    const float quietest = percentile (loudnessDb, 0.10);
    // For example, loudest -10 dB, quietest -60 dB and rangeDb 40 give max(min(-22, -48), -50) =
    // -48 dB. The threshold follows the noise floor but is never more than rangeDb below the loud
    // level.
    const float threshold = std::max (std::min (loudest - 12.0f, quietest + 12.0f), loudest - static_cast<float> (rangeDb));

    // Digital silence never sounds, however silent the rest of the take.
    return std::max (threshold, std::nextafter (silenceDb, 0.0f));
}

// The cheap tests run first. The peak and median tests are reached only by frames that are already
// loud enough in onset and in level. The first and last frames are never candidates.
std::vector<int> findLandmarks (const std::vector<float>& onset,
                                const std::vector<float>& loudnessDb,
                                float soundingDb,
                                double relativeThreshold,
                                const StageWindows& windows)
{
    const int n = static_cast<int> (onset.size());
    std::vector<int> landmarks;

    if (n < 3)
        return landmarks;

    const double minimumOnset = relativeThreshold * static_cast<double> (onsetScale (onset));
    std::vector<float> scratch;

    for (int g = 1; g <= n - 2; ++g)
    {
        const float value = at (onset, g);

        if (static_cast<double> (value) < minimumOnset)
            continue;

        // The sounding test looks soundLookahead frames ahead, clipped to the end, because an
        // onset can come just before the level rises.
        if (at (loudnessDb, std::min (g + windows.soundLookahead, n - 1)) < soundingDb)
            continue;

        if (! isFirstLargestPeak (onset, g, windows.peakRadius))
            continue;

        // The peak must stand at least three times above the median of its wider neighbourhood,
        // which rejects bumps on a busy, uniformly high onset curve.
        if (value < 3.0f * localMedian (onset, g, windows.onsetMedianRadius, scratch))
            continue;

        landmarks.push_back (g);
    }

    return landmarks;
}

std::vector<std::pair<int, int>> soundSegments (const std::vector<float>& loudnessDb,
                                                float thresholdDb,
                                                int joinFrames,
                                                int padFrames)
{
    const int n = static_cast<int> (loudnessDb.size());
    std::vector<std::pair<int, int>> raw;

    for (int j = 0; j < n; ++j)
    {
        if (at (loudnessDb, j) < thresholdDb)
            continue;

        // A new sounding frame joins the last segment when fewer than joinFrames silent frames lie
        // between them.
        if (! raw.empty() && j - raw.back().second - 1 < joinFrames)
            raw.back().second = j;
        else
            raw.emplace_back (j, j);
    }

    // Margins stop at the midpoint between neighbours, so segments never overlap.
    std::vector<std::pair<int, int>> segments (raw.size());
    const size_t count = raw.size();

    for (size_t i = 0; i < count; ++i)
    {
        const auto [s, e] = raw[i];
        // For example, raw segments (10,20) and (26,40) with pad 5: the first ends at min(25, 23)
        // = 23, and the second starts at max(21, 24) = 24.
        segments[i].first = i == 0 ? std::max (0, s - padFrames)
                                   : std::max (s - padFrames, (raw[i - 1].second + s) / 2 + 1);
        segments[i].second = i + 1 < count ? std::min (e + padFrames, (e + raw[i + 1].first) / 2)
                                           : std::min (e + padFrames, n - 1);
    }

    return segments;
}

// Phrases are taken by value because their edges are edited. Overlaps are split only between
// neighbours in the given order, so the phrases are expected to be sorted by start.
std::vector<double> phraseOffsetCurve (std::vector<Phrase> phrases, int guideFrames, double globalOffsetFrames)
{
    for (size_t i = 1; i < phrases.size(); ++i)
    {
        auto& previous = phrases[i - 1];
        auto& phrase = phrases[i];

        if (previous.end >= phrase.start)
        {
            // For example, ends 120 and start 115 give a midpoint of 117. The earlier phrase keeps
            // frames up to 117 and the later one starts at 118.
            const int mid = (previous.end + phrase.start) / 2;
            previous.end = mid;
            phrase.start = mid + 1;
        }
    }

    std::vector<double> curve (static_cast<size_t> (guideFrames), globalOffsetFrames);
    std::vector<char> marked (curve.size(), 0);

    for (const auto& phrase : phrases)
    {
        // Phrase edges are clipped to the guide. Where phrases still share a frame, the later one
        // overwrites it.
        for (int t = std::max (0, phrase.start); t <= std::min (phrase.end, guideFrames - 1); ++t)
        {
            at (curve, t) = phrase.shift;
            at (marked, t) = 1;
        }
    }

    const auto firstMarked = std::find (marked.begin(), marked.end(), 1);

    // With no phrase on the guide, the curve stays at the global offset everywhere.
    if (firstMarked == marked.end())
        return curve;

    const int first = static_cast<int> (firstMarked - marked.begin());
    int previous = first;

    // Before the first phrase and after the last, the curve holds the nearest phrase's shift.
    for (int t = 0; t < first; ++t)
        at (curve, t) = at (curve, first);

    for (int t = first + 1; t < guideFrames; ++t)
    {
        if (! at (marked, t))
            continue;

        const double from = at (curve, previous);
        const double to = at (curve, t);

        // Between marked frames the curve is interpolated linearly. Shift 4 at frame 10 and shift
        // 6 at frame 20 give 5 at frame 15.
        for (int u = previous + 1; u < t; ++u)
            at (curve, u) = from + (to - from) * (u - previous) / (t - previous);

        previous = t;
    }

    for (int t = previous + 1; t < guideFrames; ++t)
        at (curve, t) = at (curve, previous);

    return curve;
}

// The order of stages matters. Confidence weights the smoothing and chooses trusted frames. The
// smoothed offset feeds judgeLandmarks and dubPhrases, and landmark trust must exist before the
// phrases vote. On a stop the function returns false and leaves result partly filled.
bool finishAnalysis (Analysis& result,
                     const Features& guide,
                     const Features& dub,
                     const AlignParams& params,
                     const ProgressCallback& progress,
                     const StopQuery& stop)
{
    // Each stage runs over the frames once or a few times: looking between them is often enough.
    StopCheck check { stop };

    // result.frameMap, hop, sampleRate, dubFrames, guideFrames and globalOffsetSec must already be
    // set.
    const double frameSec = result.hop / result.sampleRate;
    const double globalOffsetFrames = result.globalOffsetSec / frameSec;
    const auto windows = stageWindows (frameSec, params);

    const float guideSoundingDb = soundingThreshold (guide.loudnessDb, params.rangeDb);
    const float dubSoundingDb = soundingThreshold (dub.loudnessDb, params.rangeDb);

    const auto matched = matchedDubFrames (result.frameMap, result.dubFrames);
    result.confidence = matchConfidence (guide, dub, matched, guideSoundingDb, dubSoundingDb);

    const auto distance = featureDistance (guide, dub, matched);
    result.dissimilarFrames = clearDissimilar (result.confidence, distance, windows.distanceRadius, params.dissimilarFactor);
    printConfidence (guide.loudnessDb, guideSoundingDb, result.confidence, result.dissimilarFrames);

    if (stopRequested (check))
        return false;

    std::vector<double> rawOffset (result.frameMap.size());
    for (size_t g = 0; g < rawOffset.size(); ++g)
        rawOffset[g] = result.frameMap[g] - static_cast<double> (g);

    result.offset = smoothWeighted (rawOffset, result.confidence, params.offsetSmoothSec / frameSec);
    relaxTowardGlobalOffset (result.offset, result.confidence, windows.relaxFrames, globalOffsetFrames);

    if (stopRequested (check))
        return false;

    const auto& dubLoudness = dub.loudnessDb;
    const auto firstSounding = std::find_if (dubLoudness.begin(), dubLoudness.end(), [&] (float l) { return l >= dubSoundingDb; });

    // When the double never reaches its threshold, firstSounding and lastSounding keep whatever
    // values the result already held.
    if (firstSounding != dubLoudness.end())
    {
        const auto lastSounding = std::find_if (dubLoudness.rbegin(), dubLoudness.rend(), [&] (float l) { return l >= dubSoundingDb; });
        result.firstSounding = static_cast<int> (firstSounding - dubLoudness.begin());
        // A reverse iterator converts to a forward index like this: with 10 frames and the last
        // sounding frame at 7, rend() - it is 8, so the index is 7.
        result.lastSounding = static_cast<int> (dubLoudness.rend() - lastSounding) - 1;
    }

    result.landmarks = findLandmarks (guide.onset, guide.loudnessDb, guideSoundingDb, params.landmarkThreshold, windows);
    // judgeLandmarks reads result.landmarks and result.offset, so it must follow findLandmarks and
    // the smoothing.
    result.landmarkUntrusted = judgeLandmarks ({ result, distance, dubLoudness, dubSoundingDb, frameSec, windows, params });

    if (stopRequested (check))
        return false;

    result.guideLoudness = guide.loudnessDb;
    result.dubLoudness = dub.loudnessDb;

    const auto runs = phraseRuns (dubLoudness, dubSoundingDb, windows.phraseGap, windows.w3);
    auto phrases = dubPhrases (result, runs, globalOffsetFrames);

    // Segments use a stricter level, 25 dB below the value percentile gives at 0.98, but never
    // lower than the sounding threshold.
    const float segmentDb = std::max (percentile (dubLoudness, 0.98) - 25.0f, dubSoundingDb);
    result.dubSegments = soundSegments (dubLoudness, segmentDb, windows.w5, windows.segmentPad);

    result.phraseOffset = phraseOffsetCurve (std::move (phrases), result.guideFrames, globalOffsetFrames);

    if (stopRequested (check))
        return false;

    result.ok = true;

    if (progress)
        progress (1.0, "done");

    return true;
}

} // namespace talign::alignment
