// Internal steps of the multiscale time warping, exposed for the tests: the pyramid sizes, the
// bands and the per-level options.
#pragma once

#include "talign.h"
#include "stop_check.h"

#include <vector>

namespace talign
{

// Row i of A may use the columns lo[i] .. hi[i] of B; none when hi[i] < lo[i].
struct DtwBand
{
    std::vector<int> lo, hi;
};

// windowedDtw that looks at check every few rows and gives an empty path once it says stop.
WarpPath windowedDtw (const FeatureMatrix& a, const FeatureMatrix& b,
                      const std::vector<int>& lo, const std::vector<int>& hi,
                      const DtwOptions& options, StopCheck& check);

// multiscaleDtw looking at check, for a caller that goes on looking at the same query.
WarpPath multiscaleDtw (const FeatureMatrix& a, const FeatureMatrix& b, const DtwParams& params, StopCheck& check);

// Rows of A and of B at each level, finest first: both are halved while the longer exceeds
// maxFrames and the shorter still has at least 9 rows.
std::vector<std::pair<int, int>> pyramidRows (int rowsA, int rowsB, int maxFrames);

// The options of the coarsest level (level, with n and m rows) and of a refined level.
DtwOptions coarseOptions (const DtwParams& params, int level, int n, int m);
DtwOptions refineOptions (const DtwParams& params, int level);

// The band of the coarsest level: at least 8 cells on either side of the expected line, or of
// the corner diagonal when the takes do not share a time line.
DtwBand coarseBand (const DtwParams& params, int level, int n, int m);

// The band of a finer level of n and m rows: the coarser path doubled, with gaps filled from the
// row before, reaching radius cells beyond it in rows and columns.
DtwBand refinedBand (const WarpPath& coarserPath, int n, int m, int radius);

} // namespace talign
