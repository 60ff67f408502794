#include "frame_features.h"

#include <algorithm>
#include <cmath>

namespace talign
{

namespace
{
    // Rows of a take that the matrix really holds; guards against a take whose arrays disagree
    // with its frame count.
    size_t usableRows (const Features& f, int dims)
    {
        if (dims <= 0)
            return 0;

        return std::min ({ static_cast<size_t> (std::max (0, f.frames)),
                           f.matrix.size() / static_cast<size_t> (dims),
                           f.loudnessDb.size() });
    }

    // Weight of each dimension in the distance between two rows: every block of dimensions
    // counts as a whole, however many values it has.
    std::vector<double> blockWeights (int dims, int groups, int semitones, const FeatureParams& params)
    {
        std::vector<double> g (static_cast<size_t> (std::max (0, dims)));
        const int semitoneDim = 26 + groups;
        const int levelDim = semitoneDim + semitones;

        for (int k = 0; k < dims; ++k)
        {
            double w;
            if (k < 12)
                w = 1.0 / std::sqrt (12.0);
            else if (k < 24)
                w = 0.6 / std::sqrt (12.0);
            else if (k == 24)
                w = 0.8;
            else if (k == 25)
                w = 0.6;
            else if (k < semitoneDim)
                w = 1.2 / std::sqrt (static_cast<double> (groups));
            else if (k < levelDim)
                w = params.semitoneWeight / std::sqrt (static_cast<double> (std::max (1, semitones)));
            else
                w = params.levelWeight / std::sqrt (3.0);

            g[static_cast<size_t> (k)] = w;
        }

        return g;
    }

    // Removes the take's own average of dimension d, weighted by activity, so that neither its
    // spectral colour nor its overall level counts in the comparison.
    void centre (Features& f, const std::vector<float>& act, size_t rows, int dims, int d)
    {
        double weighted = 0.0;
        double total = 0.0;
        for (size_t t = 0; t < rows; ++t)
        {
            weighted += static_cast<double> (act[t] * f.matrix[t * static_cast<size_t> (dims) + static_cast<size_t> (d)]);
            total += act[t];
        }

        const auto mean = static_cast<float> (total != 0.0 ? weighted / total : 0.0);
        for (size_t t = 0; t < rows; ++t)
            f.matrix[t * static_cast<size_t> (dims) + static_cast<size_t> (d)] -= mean;
    }
}

std::vector<float> activity (const Features& features)
{
    const float p98 = percentile (features.loudnessDb, 0.98);
    const float p10 = percentile (features.loudnessDb, 0.10);
    const float floorDb = std::max (std::min (p98 - 20.0f, p10 + 6.0f), p98 - 50.0f);

    std::vector<float> act (features.loudnessDb.size());
    for (size_t t = 0; t < act.size(); ++t)
        act[t] = std::clamp ((features.loudnessDb[t] - floorDb) / 15.0f, 0.0f, 1.0f);
    return act;
}

void normalizePair (Features& guide, Features& dub, const FeatureParams& params)
{
    const int dims = guide.dims;
    const int groups = std::max (0, params.onsetGroups);
    const int semitones = std::max (0, params.semitoneBins);
    const int semitoneDim = 26 + groups;
    const int levelDim = semitoneDim + semitones;

    const auto guideAct = activity (guide);
    const auto dubAct = activity (dub);

    struct Take { Features& f; const std::vector<float>& act; size_t rows; };
    const Take takes[] = { { guide, guideAct, usableRows (guide, dims) },
                           { dub, dubAct, usableRows (dub, dims) } };

    for (const auto& take : takes)
    {
        for (int d = 0; d < std::min (12, dims); ++d)
            centre (take.f, take.act, take.rows, dims, d);
        if (24 < dims)
            centre (take.f, take.act, take.rows, dims, 24);
        if (levelDim < dims)
            centre (take.f, take.act, take.rows, dims, levelDim);
    }

    // Pooled statistics of both takes; quiet frames keep a small weight so that they stay defined
    // when nothing is active.
    const auto dimCount = static_cast<size_t> (std::max (0, dims));
    std::vector<double> mean (dimCount, 0.0);
    std::vector<double> variance (dimCount, 0.0);
    double weightSum = 0.0;

    for (const auto& take : takes)
        for (size_t t = 0; t < take.rows; ++t)
        {
            const double w = take.act[t] + 0.05;
            const float* row = take.f.matrix.data() + t * dimCount;
            weightSum += w;
            for (size_t k = 0; k < dimCount; ++k)
                mean[k] += w * row[k];
        }

    for (auto& m : mean)
        m /= weightSum;

    for (const auto& take : takes)
        for (size_t t = 0; t < take.rows; ++t)
        {
            const double w = take.act[t] + 0.05;
            const float* row = take.f.matrix.data() + t * dimCount;
            for (size_t k = 0; k < dimCount; ++k)
            {
                const double deviation = row[k] - mean[k];
                variance[k] += w * deviation * deviation;
            }
        }

    const auto weights = blockWeights (dims, groups, semitones, params);
    std::vector<float> scale (dimCount);
    for (size_t k = 0; k < dimCount; ++k)
        scale[k] = static_cast<float> (weights[k] / (std::sqrt (variance[k] / weightSum) + 1e-6));

    // Spectral detail of a quiet frame is mostly noise: it fades out with the frame's activity.
    const auto fadesWithActivity = [&] (int k) { return k < 24 || (semitoneDim <= k && k < levelDim); };

    for (const auto& take : takes)
        for (size_t t = 0; t < take.rows; ++t)
        {
            float* row = take.f.matrix.data() + t * dimCount;
            for (int k = 0; k < dims; ++k)
            {
                const auto kk = static_cast<size_t> (k);
                auto value = static_cast<float> (scale[kk] * (row[kk] - mean[kk]));
                if (fadesWithActivity (k))
                    value *= take.act[t];
                row[kk] = value;
            }
        }
}

} // namespace talign
