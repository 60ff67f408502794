// talign::analyze, first half: features of both takes, the active spans, the estimate of a
// constant offset, the banded time warping with its retries, and the frame map. The stages that
// turn the frame map into confidence, offsets, landmarks and phrases live in analysis_stages.cpp.
#include "analysis.h"
#include "dtw.h"
#include "frame_features.h"
#include "parameter_checks.h"
#include "samples.h"
#include "stop_check.h"

#include <algorithm>
#include <cmath>

namespace talign
{

namespace alignment
{

std::pair<int, int> activeRange (const Features& features, double rangeDb)
{
    const int frames = features.frames;

    // With one frame or none there is nothing to search, and the range is the single frame 0.
    if (frames <= 1)
        return { 0, 0 };

    const auto& loudness = features.loudnessDb;
    // For example, a 10th percentile of -70 dB, a 98th of -10 dB and rangeDb 40 give max(-60, -60)
    // = -60 dB.
    const float threshold = std::max (percentile (loudness, 0.10) + 10.0f,
                                      percentile (loudness, 0.98) - static_cast<float> (rangeDb) - 10.0f);

    // The last frame is never examined here: when nothing stands out, the range collapses onto it.
    int first = frames - 1;

    for (int t = 0; t < frames - 1; ++t)
    {
        if (loudness[static_cast<size_t> (t)] >= threshold)
        {
            first = t;
            break;
        }
    }

    int last = first;

    // The search runs back from the end and stops above first. If no later frame qualifies, the
    // range is the single frame first.
    for (int t = frames - 1; t > first; --t)
    {
        if (loudness[static_cast<size_t> (t)] >= threshold)
        {
            last = t;
            break;
        }
    }

    return { first, last };
}

// Samples every decimation-th loudness value, floors it at -70 dB and keeps only the rises.
// Loudness -40, -30, -35 becomes 0, 10, 0. Frame (count - 1) * decimation must exist in
// loudnessDb.
std::vector<float> risingEdges (const std::vector<float>& loudnessDb, int decimation, int count)
{
    std::vector<float> edges (static_cast<size_t> (std::max (0, count)));

    for (size_t t = 0; t < edges.size(); ++t)
        edges[t] = std::max (-70.0f, loudnessDb[t * static_cast<size_t> (decimation)]);

    // The loop runs backwards so that each difference reads its neighbour before that neighbour is
    // overwritten.
    for (size_t t = edges.size(); t-- > 1;)
        edges[t] = std::max (0.0f, edges[t] - edges[t - 1]);

    if (! edges.empty())
        edges[0] = 0.0f;

    return edges;
}

namespace
{
    double correlationAtLag (const std::vector<float>& a, const std::vector<float>& b, int lag)
    {
        const int n = static_cast<int> (std::min (a.size(), b.size()));
        const int from = std::max (0, -lag);
        // A positive lag pairs a[t] with a later b. With n = 100 and lag 3, t runs from 0 to 96.
        const int to = std::min (n, n - lag);
        double sum = 0.0;

        for (int t = from; t < to; ++t)
            sum += static_cast<double> (a[static_cast<size_t> (t)]) * static_cast<double> (b[static_cast<size_t> (t + lag)]);

        return sum;
    }
}

LagSearch searchLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    LagSearch best;
    const double lagScale = std::max (maxLag, 1);

    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        // The score is penalised linearly, by up to 15% at maxLag, so that among near-equal peaks
        // the smaller shift wins. A strict comparison keeps the first, most negative, lag on exact
        // ties.
        const auto score = correlationAtLag (a, b, lag) * (1.0 - 0.15 * std::abs (lag) / lagScale);

        if (score > best.score)
        {
            best.score = score;
            best.lag = lag;
        }
    }

    // The zero-lag score carries no penalty. Callers compare the best peak against it.
    best.zeroLagScore = correlationAtLag (a, b, 0);
    return best;
}

bool pathLooksPlausible (const WarpPath& path, int guideSpanFrames, int dubSpanFrames, double frameSec)
{
    if (path.empty())
        return false;

    const int guideCovered = path.back().first - path.front().first;
    const int dubCovered = path.back().second - path.front().second;

    // The path must cover at least 60% of both spans. Span lengths are last minus first, hence the
    // -1.
    if (guideCovered < 0.6 * (guideSpanFrames - 1) || dubCovered < 0.6 * (dubSpanFrames - 1))
        return false;

    // Long takes may drift on average; on short ones a slope far from 1 means the path went astray.
    if (frameSec * guideSpanFrames >= 20.0 || guideCovered <= 0)
        return true;

    // For example, a 5 s guide span where the path covers 400 guide frames and 480 dub frames has
    // a slope of 1.2 and is rejected.
    const double slope = static_cast<double> (dubCovered) / static_cast<double> (guideCovered);
    return slope >= 0.9 && slope <= 1.1;
}

// Path pairs are relative to the span starts and must be in ascending order; the path must not be
// empty. Each guide frame takes the mean dub frame of its pairs.
std::vector<double> frameMapFromPath (const WarpPath& path, int guideFirst, int dubFirst, int guideFrames)
{
    std::vector<double> map (static_cast<size_t> (guideFrames), 0.0);
    std::vector<int> pairsOnFrame (static_cast<size_t> (guideFrames), 0);

    for (const auto& [i, j] : path)
    {
        const auto g = static_cast<size_t> (guideFirst + i);
        map[g] += static_cast<double> (dubFirst + j);
        ++pairsOnFrame[g];
    }

    const int first = guideFirst + path.front().first;
    const int last = guideFirst + path.back().first;

    for (int t = first; t <= last; ++t)
    {
        const auto k = static_cast<size_t> (t);

        // Frames the path skips copy the previous frame. The first frame in the loop always has a
        // pair, so k - 1 is valid whenever it is read.
        if (pairsOnFrame[k] > 0)
            map[k] /= pairsOnFrame[k];
        else
            map[k] = map[k - 1];
    }

    // Outside the path the map continues with slope 1. If map[50] is 62 and 50 is the first frame,
    // frame 45 maps to 57.
    for (int t = 0; t < first; ++t)
        map[static_cast<size_t> (t)] = map[static_cast<size_t> (first)] - (first - t);

    for (int t = last + 1; t < guideFrames; ++t)
        map[static_cast<size_t> (t)] = map[static_cast<size_t> (last)] + (t - last);

    return map;
}

} // namespace alignment

namespace
{
    const char* const almostNoSoundMessage = "音がほとんど入っていません";
    const char* const noCorrespondenceMessage = "対応づけに失敗しました";
    const char* const silentDoubleMessage = "ダブルに音が入っていません";
    const char* const badSampleRateMessage = "サンプルレートが正しくありません";
    const char* const badParameterMessage = "パラメータが範囲外です";
    const char* const stoppedMessage = "stopped";

    void report (const ProgressCallback& progress, double fraction, const char* stage)
    {
        if (progress)
            progress (fraction, stage);
    }

    int roundToInt (double x)
    {
        return static_cast<int> (std::lround (x));
    }

    struct Span
    {
        int first = 0;
        int last = -1;

        // Length is last minus first, one less than the frame count. Span 10..20 has length 10 and
        // 11 rows, and a default span has length -1.
        int length() const { return last - first; }
    };

    struct Spans
    {
        Span guide, dub;
    };

    Spans activeSpans (const Features& guide, const Features& dub, const AlignParams& params, int marginFrames)
    {
        const auto [guideFirst, guideLast] = alignment::activeRange (guide, params.rangeDb);
        const auto [dubFirst, dubLast] = alignment::activeRange (dub, params.rangeDb);

        if (params.dtw.sameTimeline)
        {
            // On a shared time line both takes use one span, from the earlier start to the later
            // end plus the margin. It is clipped to the shorter take so that both matrices have
            // the same rows.
            const Span common { std::max (0, std::min (guideFirst, dubFirst) - marginFrames),
                                std::min (std::max (guideLast, dubLast) + marginFrames,
                                          std::min (guide.frames, dub.frames) - 1) };
            return { common, common };
        }

        return { { std::max (0, guideFirst - marginFrames), std::min (guideLast + marginFrames, guide.frames - 1) },
                 { std::max (0, dubFirst - marginFrames), std::min (dubLast + marginFrames, dub.frames - 1) } };
    }

    // Correlates the rising loudness edges of the whole takes on a 10 ms grid. Only a clear peak
    // over a span long enough to hold several phrases is believed.
    double estimateGlobalOffsetSec (const Features& guide, const Features& dub, const AlignParams& params,
                                    double frameSec, int guideSpanFrames)
    {
        // The edges are decimated to a grid of about 10 ms. At 0.005 s per frame decimation is 2,
        // so a best lag of 7 steps means 7 * 2 * 0.005 = 0.07 s.
        const int decimation = std::max (1, roundToInt (0.01 / frameSec));
        const int count = std::min (guide.frames, dub.frames) / decimation;
        const int maxLag = roundToInt (params.dtw.bandSec / (decimation * frameSec));

        const auto guideEdges = alignment::risingEdges (guide.loudnessDb, decimation, count);
        const auto dubEdges = alignment::risingEdges (dub.loudnessDb, decimation, count);
        const auto best = alignment::searchLag (guideEdges, dubEdges, maxLag);

        const bool longEnough = frameSec * guideSpanFrames >= params.minOffsetSpanSec;
        // The best penalised score must beat the zero-lag score, floored at 1e-9, by
        // offsetPeakRatio. Otherwise the offset stays 0.
        const bool clearPeak = best.score > std::max (1e-9, best.zeroLagScore) * params.offsetPeakRatio;

        return longEnough && clearPeak ? best.lag * decimation * frameSec : 0.0;
    }

    // The rows of the span; a matrix without rows once the analysis is to stop.
    FeatureMatrix spanRows (const Features& features, Span span, StopCheck& check)
    {
        FeatureMatrix m;
        // A span's length is one less than its frame count, hence the +1.
        m.rows = span.length() + 1;
        m.cols = features.dims;

        const auto begin = features.matrix.begin() + static_cast<std::ptrdiff_t> (span.first) * features.dims;

        // The span's rows are contiguous in the row-major matrix. When copyInPieces fails, an
        // empty matrix is returned and the caller reads check.stopped.
        if (! copyInPieces (m.data, begin, begin + static_cast<std::ptrdiff_t> (m.rows) * features.dims, check))
            return {};

        return m;
    }

    WarpPath warpSpans (const Features& guide, const Features& dub, const Spans& spans, DtwParams warping,
                        int endFreeFrames, int marginFrames, double frameSec, StopCheck& check)
    {
        const auto guideRows = spanRows (guide, spans.guide, check);
        const auto dubRows = spanRows (dub, spans.dub, check);

        if (check.stopped)
            return {};

        // The first attempt gives the ends endFreeFrames of freedom. Any retry lowers it but never
        // below marginFrames.
        warping.endFreeFrames = endFreeFrames;
        auto path = multiscaleDtw (guideRows, dubRows, warping, check);

        if (check.stopped)
            return {};

        if (! path.empty())
            debugLine ("[dtw] 基準 %d-%d ダブル %d-%d 端 %d 道筋 (%d,%d)-(%d,%d) 中心 %.3fs",
                       spans.guide.first, spans.guide.last, spans.dub.first, spans.dub.last, endFreeFrames,
                       path.front().first, path.front().second, path.back().first, path.back().second,
                       warping.expectedOffsetSec);

        const auto plausible = [&] (const WarpPath& p)
        {
            return alignment::pathLooksPlausible (p, spans.guide.length(), spans.dub.length(), frameSec);
        };

        if (plausible (path))
            return path;

        // Less freedom at the ends keeps a path from cutting a corner of the spans. A candidate
        // may come down to an end freedom already tried; the warping is deterministic, so its
        // outcome is known and is not computed again.
        int triedFrames = endFreeFrames;
        bool triedFound = ! path.empty();

        // For example, endFreeFrames 40 and margin 10 try 20 and then 10. With endFreeFrames equal
        // to margin, no candidate is smaller, so no retry happens.
        for (const int candidate : { endFreeFrames / 2, marginFrames })
        {
            if (candidate >= endFreeFrames)
                continue;

            const int freeFrames = std::max (candidate, marginFrames);

            if (freeFrames != triedFrames)
            {
                warping.endFreeFrames = freeFrames;
                auto retry = multiscaleDtw (guideRows, dubRows, warping, check);

                if (check.stopped)
                    return {};

                triedFrames = freeFrames;
                triedFound = ! retry.empty();

                // An empty retry keeps the earlier path. The function may return a path that is
                // still implausible, and its caller rejects only an empty one.
                if (triedFound)
                    path = std::move (retry);
            }

            if (triedFound)
                debugLine ("[dtw] やり直し 端 %d 道筋 (%d,%d)-(%d,%d)", freeFrames,
                           path.front().first, path.front().second, path.back().first, path.back().second);

            if (plausible (path))
                break;
        }

        return path;
    }

    // Nothing of a stopped analysis is kept: only why it ended.
    Analysis stoppedAnalysis (double sampleRate)
    {
        Analysis result;
        result.sampleRate = sampleRate;
        result.error = stoppedMessage;
        result.failure = AnalysisFailure::stopped;
        return result;
    }
}

Analysis analyze (const float* guide, long guideCount,
                  const float* dub, long dubCount,
                  double sampleRate,
                  const AlignParams& params,
                  const ProgressCallback& progress,
                  const StopQuery& stop)
{
    Analysis result;
    result.sampleRate = sampleRate;

    // The checks run in order of cost: sample rate, parameters, then each take's size. Each
    // failure returns a result carrying only its error and failure code.
    if (! isUsableSampleRate (sampleRate))
    {
        result.error = badSampleRateMessage;
        result.failure = AnalysisFailure::badSampleRate;
        return result;
    }

    if (const char* bad = badAnalysisParameter (params, sampleRate))
    {
        result.error = std::string (badParameterMessage) + "（" + bad + "）";
        result.failure = AnalysisFailure::badParameter;
        return result;
    }

    // A take without its samples, of a negative count, or too long for its features to fit in memory.
    const char* badTake = ! fitsFeatures (guide, guideCount, sampleRate, params.features) ? "guide"
                        : ! fitsFeatures (dub, dubCount, sampleRate, params.features) ? "dub"
                        : nullptr;

    if (badTake != nullptr)
    {
        result.error = std::string (badParameterMessage) + "（" + badTake + "）";
        result.failure = AnalysisFailure::badParameter;
        return result;
    }

    // Stops are checked between stages. Every stop discards the partial result in favour of
    // stoppedAnalysis.
    StopCheck check { stop };

    if (stopRequested (check))
        return stoppedAnalysis (sampleRate);

    // Samples that are not finite, or too large for their power to be computed, are silence.
    std::vector<float> usableGuide, usableDub;
    // From here on guide and dub may point into the local buffers, which must therefore outlive
    // the feature computation.
    guide = withUnusableSamplesSilenced (guide, guideCount, usableGuide);

    if (stopRequested (check))
        return stoppedAnalysis (sampleRate);

    dub = withUnusableSamplesSilenced (dub, dubCount, usableDub);

    report (progress, 0.0, "features");
    auto guideFeatures = computeFeatures (guide, guideCount, sampleRate, params.features, stop);

    if (guideFeatures.stopped)
        return stoppedAnalysis (sampleRate);

    report (progress, 0.2, "features");
    auto dubFeatures = computeFeatures (dub, dubCount, sampleRate, params.features, stop);

    if (dubFeatures.stopped)
        return stoppedAnalysis (sampleRate);

    report (progress, 0.4, "features");
    // Both takes are normalised together after both are computed, so both feature sets must exist
    // before this call.
    normalizePair (guideFeatures, dubFeatures, params.features);

    if (stopRequested (check))
        return stoppedAnalysis (sampleRate);

    result.hop = guideFeatures.hop;
    result.guideFrames = guideFeatures.frames;
    result.dubFrames = dubFeatures.frames;

    const double frameSec = result.hop / sampleRate;
    const int marginFrames = roundToInt (params.marginSec / frameSec);
    const auto spans = activeSpans (guideFeatures, dubFeatures, params, marginFrames);
    const int guideSpan = spans.guide.length();
    const int dubSpan = spans.dub.length();

    // Fewer than 8 frames of active span on either take leave too little to warp.
    if (guideSpan < 8 || dubSpan < 8)
    {
        result.error = almostNoSoundMessage;
        result.failure = AnalysisFailure::almostNoSound;
        return result;
    }

    // Nothing could be lined up, and a result would show the silence as aligned.
    if (std::none_of (dubFeatures.loudnessDb.begin(), dubFeatures.loudnessDb.end(), isAboveSilence))
    {
        result.error = silentDoubleMessage;
        result.failure = AnalysisFailure::silentDouble;
        return result;
    }

    report (progress, 0.45, "dtw");
    DtwParams warping = params.dtw;
    warping.hopSec = frameSec;
    int endFreeFrames = marginFrames;

    if (warping.sameTimeline)
    {
        result.globalOffsetSec = estimateGlobalOffsetSec (guideFeatures, dubFeatures, params, frameSec, guideSpan);
        warping.expectedOffsetSec = result.globalOffsetSec;
        // For example, spans of 1000 and 1200 frames, a band of 0.5 s and 0.01 s frames give
        // min(250, 50) = 50. That is then raised to the margin if the margin is larger.
        endFreeFrames = std::max (marginFrames, std::min (std::min (guideSpan, dubSpan) / 4,
                                                          roundToInt (warping.bandSec / frameSec)));

        if (stopRequested (check))
            return stoppedAnalysis (sampleRate);
    }

    const auto path = warpSpans (guideFeatures, dubFeatures, spans, warping, endFreeFrames, marginFrames, frameSec, check);

    if (check.stopped)
        return stoppedAnalysis (sampleRate);

    if (path.empty())
    {
        result.error = noCorrespondenceMessage;
        result.failure = AnalysisFailure::noCorrespondence;
        return result;
    }

    report (progress, 0.85, "map");
    // The map covers every guide frame, not only the span, so all later stages can index it by
    // guide frame.
    result.frameMap = alignment::frameMapFromPath (path, spans.guide.first, spans.dub.first, result.guideFrames);

    if (! alignment::finishAnalysis (result, guideFeatures, dubFeatures, params, progress, stop))
        return stoppedAnalysis (sampleRate);

    return result;
}

} // namespace talign
