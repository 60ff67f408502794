/*
 * Tests banded dynamic time warping and the multiscale aligner built on it. The core test compares
 * talign::windowedDtw with referenceDtw, a full-matrix copy of the same recurrences, on random
 * bands and options, and requires identical paths, ties included. Further tests pin down the parts
 * of the multiscale scheme: pool2 halving, pyramidRows level sizes, per-level options and bands,
 * and refinedBand. The remaining tests run multiscaleDtw end to end on takes rendered from one
 * shared score through known time maps. They measure how far the path strays from the true warp
 * near note onsets and across sung frames.
 */
#include "dtw.h"
#include "frame_features.h"

#include "EngineSettings.h"
#include "demo_takes.h"
#include "warped_voice.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace
{

using talign::DtwOptions;
using talign::FeatureMatrix;
using talign::WarpPath;

// Rows of values drawn by random.between (-1, 1), filled in row-major order: element (i, k) sits
// at data[i * cols + k], the layout referenceDtw indexes.
FeatureMatrix randomMatrix (int rows, int cols, uint32_t seed)
{
    warpedvoice::Random random (seed);
    FeatureMatrix m { rows, cols, std::vector<float> (static_cast<size_t> (rows * cols)) };
    for (auto& v : m.data)
        v = static_cast<float> (random.between (-1.0, 1.0));
    return m;
}

FeatureMatrix zeros (int rows, int cols)
{
    return { rows, cols, std::vector<float> (static_cast<size_t> (rows * cols), 0.0f) };
}

// freeRadius -1 turns off the off-line penalty, so only stepPenalty shapes the path. startFree and
// endFree of 1 let a path begin at (0,1) or (1,0) and end one row or column short of the corner.
DtwOptions plainOptions (bool slopeConstrained)
{
    return { .slopeConstrained = slopeConstrained, .startFree = 1, .endFree = 1, .stepPenalty = 0.3,
             .freeRadius = -1, .diagonalOffset = 0, .offPenalty = 0.0 };
}

// Each row's band spans columns 0 to b.rows - 1, so every cell is in band and the windowed search
// covers the whole matrix.
WarpPath fullBandDtw (const FeatureMatrix& a, const FeatureMatrix& b, const DtwOptions& options)
{
    return talign::windowedDtw (a, b, std::vector<int> (static_cast<size_t> (a.rows), 0),
                                std::vector<int> (static_cast<size_t> (a.rows), b.rows - 1), options);
}

// The path (0,0), (1,1), …, (n-1,n-1): the expected result when a sequence is matched with itself.
WarpPath diagonal (int n)
{
    WarpPath path;
    for (int i = 0; i < n; ++i)
        path.emplace_back (i, i);
    return path;
}

// Consecutive pairs advance by 0 or 1 in each coordinate and by 1 in at least one.
void expectMonotoneSteps (const WarpPath& path)
{
    // Starts at 1, so empty and one-cell paths pass.
    for (size_t k = 1; k < path.size(); ++k)
    {
        const int di = path[k].first - path[k - 1].first;
        const int dj = path[k].second - path[k - 1].second;
        ASSERT_TRUE ((di == 0 || di == 1) && (dj == 0 || dj == 1) && di + dj >= 1) << "step " << k;
    }
}

//==============================================================================
// The dynamic programme written out over full matrices: the oracle for the banded version,
// which keeps only two rows of costs and no accumulated-cost matrix.
WarpPath referenceDtw (const FeatureMatrix& a, const FeatureMatrix& b,
                       const std::vector<int>& lo, const std::vector<int>& hi, const DtwOptions& o)
{
    const int n = a.rows, m = b.rows;
    if (n == 0 || m == 0)
        return {};

    const double inf = std::numeric_limits<double>::infinity();
    // Each cell stores how it was reached, for backtracking. rowTwo comes from (i-1, j-2) through
    // (i, j-1): one row, two columns. twoRow comes from (i-2, j-1) through (i-1, j). none marks a
    // cell that was never reached.
    enum { none, start, diag, rowTwo, twoRow, horiz, vert };
    // A cell counts only if it lies inside B's columns and inside row i's band [lo, hi]. Negative
    // indices fall outside, so predecessors before the first row or column read as unreachable.
    const auto in = [&] (int i, int j) { return i >= 0 && j >= 0 && j < m && j >= lo[size_t (i)] && j <= hi[size_t (i)]; };
    // Column distance from the expected line j = i + diagonalOffset. With offset 2, cell (5, 9) is
    // |9 - 5 - 2| = 2 columns off.
    const auto line = [&] (int i, int j) { return double (std::abs (j - i - o.diagonalOffset)); };

    // c holds local costs, d accumulated costs (infinity where unreached), s the step kind taken
    // into each cell.
    std::vector<std::vector<float>> c (size_t (n), std::vector<float> (size_t (m), 0.0f));
    std::vector<std::vector<double>> d (size_t (n), std::vector<double> (size_t (m), inf));
    std::vector<std::vector<int>> s (size_t (n), std::vector<int> (size_t (m), none));

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
        {
            if (! in (i, j))
                continue;
            float sum = 0.0f;
            for (int k = 0; k < a.cols; ++k)
            {
                // b is indexed with a.cols, so both matrices need the same column count. The local
                // cost is the Euclidean distance between the two rows.
                const float diff = a.data[size_t (i * a.cols + k)] - b.data[size_t (j * a.cols + k)];
                sum += diff * diff;
            }
            c[size_t (i)][size_t (j)] = std::sqrt (sum);
            // Past freeRadius columns from the line, each further column adds offPenalty. With
            // freeRadius 2, offPenalty 0.1 and a distance of 5, e is 3 and the cost rises by 0.3.
            // A negative freeRadius skips this.
            const double e = line (i, j) - o.freeRadius;
            if (o.freeRadius >= 0 && e > 0)
                c[size_t (i)][size_t (j)] += float (e * o.offPenalty);
        }

    // Out-of-band cells read as infinity, so no step can come from outside the band.
    const auto D = [&] (int i, int j) { return in (i, j) ? d[size_t (i)][size_t (j)] : inf; };
    const auto C = [&] (int i, int j) { return double (c[size_t (i)][size_t (j)]); };

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
        {
            if (! in (i, j))
                continue;
            double best = inf;
            int step = none;
            // Only a strictly smaller value replaces the best, so among equal candidates the one
            // tried first wins. That makes the order of the checks below part of the result.
            const auto take = [&] (double v, int kind) { if (v < best) { best = v; step = kind; } };

            // A path may start in the first row up to column startFree, or in the first column up
            // to row startFree. A start weighs its cell twice, like a diagonal step, and pays
            // stepPenalty for each column it lies off the line.
            if ((i == 0 && j <= o.startFree) || (j == 0 && i <= o.startFree))
                take (2 * C (i, j) + line (i, j) * o.stepPenalty, start);
            // A diagonal step weighs its cell twice and pays no penalty. A single horizontal or
            // vertical step weighs its cell once and pays stepPenalty.
            if (D (i - 1, j - 1) < inf)
                take (D (i - 1, j - 1) + 2 * C (i, j), diag);
            if (o.slopeConstrained)
            {
                // The in-between cell must itself be in band. It is weighted twice and the end
                // cell once, plus one penalty, which keeps the local slope between 1/2 and 2.
                if (D (i - 1, j - 2) < inf && in (i, j - 1))
                    take (D (i - 1, j - 2) + 2 * C (i, j - 1) + C (i, j) + o.stepPenalty, rowTwo);
                if (D (i - 2, j - 1) < inf && in (i - 1, j))
                    take (D (i - 2, j - 1) + 2 * C (i - 1, j) + C (i, j) + o.stepPenalty, twoRow);
            }
            else
            {
                if (D (i, j - 1) < inf)
                    take (D (i, j - 1) + C (i, j) + o.stepPenalty, horiz);
                if (D (i - 1, j) < inf)
                    take (D (i - 1, j) + C (i, j) + o.stepPenalty, vert);
            }
            d[size_t (i)][size_t (j)] = best;
            s[size_t (i)][size_t (j)] = step;
        }

    int er = -1, ej = -1;
    double bestScore = inf;
    const auto end = [&] (int r, int j)
    {
        if (! (D (r, j) < inf))
            return;
        // The score is the cost divided by r + j + 2, roughly the number of cells weighed, so
        // paths of different lengths compare fairly. An end off the line also pays stepPenalty per
        // column.
        const double score = (D (r, j) + line (r, j) * o.stepPenalty) / (r + j + 2);
        if (score < bestScore) { bestScore = score; er = r; ej = j; }
    };
    // Candidates in order: the corner, then the last row from column m-1-endFree upward, then the
    // last column from row n-1-endFree upward. With m = 5 and endFree 2, the last-row candidates
    // are columns 2 and 3. Ties keep the earlier candidate.
    end (n - 1, m - 1);
    for (int j = std::max (0, m - 1 - o.endFree); j <= m - 2; ++j)
        end (n - 1, j);
    for (int r = std::max (0, n - 1 - o.endFree); r <= n - 2; ++r)
        end (r, m - 1);
    // No end cell was reached, so there is no path.
    if (er < 0)
        return {};

    WarpPath path;
    // The walk runs backwards from the chosen end. Two-cell steps also record their in-between
    // cell, so consecutive cells always differ by at most one in each coordinate. The walk stops
    // at a start cell and reverses the path.
    for (int i = er, j = ej;;)
    {
        path.emplace_back (i, j);
        switch (s[size_t (i)][size_t (j)])
        {
            case start:  std::reverse (path.begin(), path.end()); return path;
            case diag:   --i; --j; break;
            case rowTwo: path.emplace_back (i, j - 1); --i; j -= 2; break;
            case twoRow: path.emplace_back (i - 1, j); i -= 2; --j; break;
            case horiz:  --j; break;
            case vert:   --i; break;
            default:     return {};
        }
    }
}

// 300 trials with sizes 1 to 40 and three columns. Options are drawn from their ranges: freeRadius
// -1 to 3, diagonalOffset -2 to 2. The test requires exact equality, so tie-breaking must match
// too.
TEST (WindowedDtw, FindsThePathOfTheFullDynamicProgrammeInsideAnyBand)
{
    warpedvoice::Random random (99);
    int found = 0;

    for (int trial = 0; trial < 300; ++trial)
    {
        const int n = 1 + int (random.next() % 40);
        const int m = 1 + int (random.next() % 40);
        const auto a = randomMatrix (n, 3, random.next());
        const auto b = randomMatrix (m, 3, random.next());

        // A wandering band, sometimes reaching outside B or leaving a row empty.
        std::vector<int> lo (static_cast<size_t> (n)), hi (static_cast<size_t> (n));
        const double slope = double (m) / n;
        for (int i = 0; i < n; ++i)
        {
            // The centre follows the corner slope m/n, jittered by up to two columns. The
            // half-width is 1 to 9, so lo may go negative and hi may pass m - 1.
            const int centre = int (i * slope) + int (random.next() % 5) - 2;
            const int width = 1 + int (random.next() % 9);
            lo[size_t (i)] = centre - width;
            // About one row in a hundred gets hi = lo - 1, an empty row.
            hi[size_t (i)] = random.next() % 100 == 0 ? lo[size_t (i)] - 1 : centre + width;
        }

        DtwOptions options;
        options.slopeConstrained = random.next() % 2 == 0;
        options.startFree = int (random.next() % 4);
        options.endFree = int (random.next() % 4);
        options.stepPenalty = random.between (0.0, 0.5);
        options.freeRadius = int (random.next() % 5) - 1;
        options.diagonalOffset = int (random.next() % 5) - 2;
        options.offPenalty = random.between (0.0, 0.3);

        const auto expected = referenceDtw (a, b, lo, hi, options);
        const auto path = talign::windowedDtw (a, b, lo, hi, options);
        ASSERT_EQ (path, expected) << "trial " << trial;
        found += path.empty() ? 0 : 1;
    }

    // Runs that return an empty path still check agreement, but at least a third of the trials
    // must yield a path.
    EXPECT_GT (found, 100); // both outcomes are exercised
}

TEST (WindowedDtw, MatchesARowSequenceWithItselfAlongTheDiagonal)
{
    const auto a = randomMatrix (60, 8, 1);
    for (const bool slope : { true, false })
        EXPECT_EQ (fullBandDtw (a, a, plainOptions (slope)), diagonal (60)) << "slope constrained " << slope;
}

TEST (WindowedDtw, FailsWithoutRowsOrWhenTheSlopeCannotBridgeTheLengths)
{
    const auto a = randomMatrix (10, 4, 2);
    const auto b = randomMatrix (40, 4, 3);

    // Either side without rows gives an empty path.
    EXPECT_TRUE (fullBandDtw (zeros (0, 4), b, plainOptions (false)).empty());
    EXPECT_TRUE (fullBandDtw (a, zeros (0, 4), plainOptions (false)).empty());

    // Nine row steps advance at most eighteen columns.
    EXPECT_TRUE (fullBandDtw (a, b, plainOptions (true)).empty());

    const auto path = fullBandDtw (a, b, plainOptions (false));
    ASSERT_FALSE (path.empty());
    expectMonotoneSteps (path);
    // With startFree 1 the path must begin at (0,0), (0,1) or (1,0).
    EXPECT_LE (path.front().first + path.front().second, 1);
    EXPECT_EQ (path.back().first, 9);
    // With endFree 1 the last row ends in column 38 or 39.
    EXPECT_GE (path.back().second, 38);

    // A band that leaves a row empty cuts every path.
    std::vector<int> lo (10, 0), hi (10, 39);
    // hi below lo leaves row 5 with no cell, so no path can cross it.
    hi[5] = -1;
    EXPECT_TRUE (talign::windowedDtw (a, b, lo, hi, plainOptions (false)).empty());
}

// Equal costs everywhere: the earlier candidate wins each tie.
TEST (WindowedDtw, TiesKeepTheEarlierCandidate)
{
    auto options = plainOptions (false);
    options.stepPenalty = 0.0;

    // Start before the other steps: the path starts at (0,1), not at (0,0) by a horizontal step.
    EXPECT_EQ (fullBandDtw (zeros (3, 2), zeros (4, 2), options), (WarpPath { { 0, 1 }, { 1, 2 }, { 2, 3 } }));

    // Without the corner, lower columns of the last row before higher ones and before the last column.
    options.endFree = 2;
    // Row 2's band stops at column 3, so the corner (2,4) is out. The candidates run (2,2), (2,3),
    // then the last column at rows 0 and 1, and (2,2) wins as the first of equals.
    EXPECT_EQ (talign::windowedDtw (zeros (3, 2), zeros (5, 2), { 0, 0, 0 }, { 4, 4, 3 }, options),
               (WarpPath { { 0, 0 }, { 1, 1 }, { 2, 2 } }));

    // Without the last row, lower rows of the last column before higher ones.
    EXPECT_EQ (talign::windowedDtw (zeros (5, 2), zeros (3, 2), { 0, 0, 0, 0, 0 }, { 2, 2, 2, 2, -1 }, options),
               (WarpPath { { 0, 0 }, { 1, 1 }, { 2, 2 } }));
}

//==============================================================================
TEST (Pool2, AveragesPairsOfRowsAndCarriesAnOddLastRow)
{
    // Rows (1,2) and (3,4) average to (2,3). Rows (5,6) and (7,9) average to (6,7.5). The odd
    // fifth row (-1, 0.5) is copied unchanged.
    const FeatureMatrix m { 5, 2, { 1, 2, 3, 4, 5, 6, 7, 9, -1, 0.5f } };
    const auto pooled = talign::pool2 (m);
    EXPECT_EQ (pooled.rows, 3);
    EXPECT_EQ (pooled.cols, 2);
    EXPECT_EQ (pooled.data, (std::vector<float> { 2, 3, 6, 7.5f, -1, 0.5f }));

    EXPECT_EQ (talign::pool2 (FeatureMatrix { 0, 2, {} }).rows, 0);
}

TEST (Pool2, GivesAnEmptyMatrixForOneHoldingFewerValuesThanItsShape)
{
    struct Case { int rows; int cols; size_t values; };
    // Each case has a shape its data cannot fill, such as 3 x 4 needing 12 values but holding 11,
    // or a negative dimension.
    const Case cases[] = { { 1000, 35, 10 }, { 3, 4, 11 }, { -2, 4, 0 }, { 2, -1, 0 } };

    for (const auto& c : cases)
    {
        talign::FeatureMatrix m;
        m.rows = c.rows;
        m.cols = c.cols;
        m.data.assign (c.values, 1.0f);
        const auto halved = talign::pool2 (m);
        EXPECT_EQ (halved.rows, 0) << c.rows << " x " << c.cols;
        EXPECT_TRUE (halved.data.empty()) << c.rows << " x " << c.cols;
    }
}

TEST (Pyramid, HalvesUntilTheLongerFitsUnlessTheShorterIsTooShort)
{
    struct Case { int a, b; std::pair<int, int> top; size_t levels; };
    // Levels halve by rounding up (1501 to 751) until the longer side is at most 1500. Eight rows
    // stop the halving at once, while nine allow one halving to five, which stops it there. The
    // first entry is always the unhalved pair.
    const Case cases[] = {
        { 1500, 1500, { 1500, 1500 }, 1 },
        { 1501, 1501, { 751, 751 }, 2 },
        { 3000, 3100, { 750, 775 }, 3 },
        { 24055, 24055, { 752, 752 }, 6 }, // 60 s at 44.1 kHz: five halvings
        { 8, 100000, { 8, 100000 }, 1 },
        { 9, 3002, { 5, 1501 }, 2 },
        { 0, 0, { 0, 0 }, 1 },
    };

    for (const auto& c : cases)
    {
        const auto rows = talign::pyramidRows (c.a, c.b, 1500);
        EXPECT_EQ (rows.size(), c.levels) << c.a << " and " << c.b;
        EXPECT_EQ (rows.back(), c.top) << c.a << " and " << c.b;
    }
}

TEST (LevelOptions, ScaleWithTheFrameDurationOfTheLevel)
{
    auto params = corvane::dtwParams();
    // A hop of 110 samples at 44.1 kHz, about 2.49 ms per frame.
    params.hopSec = 110.0 / 44100.0;

    const auto fine = talign::refineOptions (params, 0);
    EXPECT_TRUE (fine.slopeConstrained);
    EXPECT_EQ (fine.freeRadius, 60);
    EXPECT_NEAR (fine.offPenalty, 0.015, 0.0005);
    EXPECT_DOUBLE_EQ (fine.stepPenalty, 0.3);
    EXPECT_EQ (fine.startFree, 1);
    EXPECT_EQ (fine.endFree, 1);
    EXPECT_EQ (fine.diagonalOffset, 0);

    // Level 5 frames are 32 times longer. stepPenalty 0.3 times 32 is 9.6, offPenalty 0.015 times
    // 32 is 0.48, and freeRadius 60 / 32 gives 2.
    const auto coarse = talign::coarseOptions (params, 5, 750, 750);
    EXPECT_EQ (coarse.freeRadius, 2);
    EXPECT_NEAR (coarse.offPenalty, 0.48, 0.002);
    EXPECT_DOUBLE_EQ (coarse.stepPenalty, 9.6);
    EXPECT_EQ (talign::coarseBand (params, 5, 750, 750).hi[100], 119); // radius 19

    params.endFreeFrames = 100;
    params.expectedOffsetSec = 0.5;
    // Level 2 frames are 4 times longer, so 100 end frames become 25. At level 7 the 128-fold
    // scale leaves less than one frame, and 1 is kept.
    EXPECT_EQ (talign::refineOptions (params, 2).startFree, 25);
    EXPECT_EQ (talign::refineOptions (params, 2).endFree, 25);
    EXPECT_EQ (talign::refineOptions (params, 7).startFree, 1);
    // 0.5 s over 4 × 2.49 ms frames gives 50 frames of offset.
    EXPECT_EQ (talign::refineOptions (params, 2).diagonalOffset, 50);

    // Separate time lines: no expected line, and the coarsest level drops the slope constraint
    // when the lengths differ too much; finer levels always try it.
    params.sameTimeline = false;
    const auto separate = talign::refineOptions (params, 0);
    EXPECT_TRUE (separate.slopeConstrained);
    EXPECT_EQ (separate.freeRadius, -1);
    EXPECT_EQ (separate.offPenalty, 0.0);
    EXPECT_EQ (separate.diagonalOffset, 0);

    struct Case { int n, m; bool slope; };
    // For 100 rows, 56 to 179 columns keep the slope constraint, while 55 or 180 drop it. Zero
    // rows keep it.
    for (const auto& c : { Case { 100, 200, false }, Case { 100, 180, false }, Case { 100, 179, true },
                           Case { 100, 56, true }, Case { 100, 55, false }, Case { 0, 1, true } })
        EXPECT_EQ (talign::coarseOptions (params, 3, c.n, c.m).slopeConstrained, c.slope) << c.n << " and " << c.m;
}

TEST (CoarseBand, FollowsTheExpectedLineOrTheCornerDiagonal)
{
    talign::DtwParams params = corvane::dtwParams();
    params.hopSec = 0.01;
    params.bandSec = 0.05; // 5 frames: widened to 8
    params.expectedOffsetSec = 0.025;

    // The band centre sits 2.5 frames above the diagonal and reaches 8 frames either side. Row 10
    // spans 4.5 to 20.5, read as 4 to 21. Ends beyond B are clipped to 0 and 29.
    const auto band = talign::coarseBand (params, 0, 20, 30);
    EXPECT_EQ (band.lo[0], 0);
    EXPECT_EQ (band.hi[0], 11);
    EXPECT_EQ (band.lo[10], 4);
    EXPECT_EQ (band.hi[10], 21);
    EXPECT_EQ (band.hi[19], 29);

    // An expected line far outside B leaves every row empty.
    params.expectedOffsetSec = 1e12;
    const auto outside = talign::coarseBand (params, 0, 5, 10);
    for (int i = 0; i < 5; ++i)
        EXPECT_LT (outside.hi[size_t (i)], outside.lo[size_t (i)]);

    params.sameTimeline = false;
    // On separate time lines the centre follows the corner diagonal j = 2i for 11 by 21 rows. Row
    // 5 centres on 10 and spans 2 to 18.
    const auto corner = talign::coarseBand (params, 0, 11, 21);
    EXPECT_EQ (corner.lo[5], 2);
    EXPECT_EQ (corner.hi[5], 18);
    EXPECT_EQ (corner.hi[10], 20);
    EXPECT_EQ (talign::coarseBand (params, 0, 1, 21).hi[0], 8);
}

TEST (RefinedBand, DoublesTheCoarserPathFillsGapsAndDilates)
{
    const WarpPath path { { 0, 0 }, { 1, 1 }, { 1, 2 }, { 2, 3 } };

    // Each coarse cell covers a 2 x 2 block of fine cells. Coarse (1,1) and (1,2) together give
    // fine rows 2 and 3 columns 2 to 5.
    const auto exact = talign::refinedBand (path, 6, 8, 0);
    EXPECT_EQ (exact.lo, (std::vector<int> { 0, 0, 2, 2, 6, 6 }));
    EXPECT_EQ (exact.hi, (std::vector<int> { 1, 1, 5, 5, 7, 7 }));

    // Dilation by 1 takes each row's range over its neighbouring rows and widens it by one column,
    // clipped to 0 to 7. Row 1 reads rows 0 to 2: lo 0 - 1, clipped to 0, and hi 5 + 1 = 6.
    const auto dilated = talign::refinedBand (path, 6, 8, 1);
    EXPECT_EQ (dilated.lo, (std::vector<int> { 0, 0, 0, 1, 1, 5 }));
    EXPECT_EQ (dilated.hi, (std::vector<int> { 2, 6, 6, 7, 7, 7 }));

    // Rows the path misses take the row before; a missing row 0 becomes column 0.
    const auto gaps = talign::refinedBand (WarpPath { { 1, 1 }, { 3, 2 } }, 6, 8, 0);
    EXPECT_EQ (gaps.lo, (std::vector<int> { 0, 0, 2, 2, 2, 2 }));
    EXPECT_EQ (gaps.hi, (std::vector<int> { 0, 0, 3, 3, 3, 3 }));
}

//==============================================================================
struct SungPair
{
    FeatureMatrix guide, dub;
    // Activity of the guide, taken before normalisation.
    std::vector<float> guideActivity;
    // Hop in samples, shared by both takes.
    int hop = 0;
};

// Shared by sungPair, phraseOffsets and the known-warp test, so note times, pauses and rendered
// audio all come from one score.
constexpr uint32_t scoreSeed = 21;

// Features of two takes of one score, the double played through dubMap, normalised together.
SungPair sungPair (double seconds, const warpedvoice::TimeMap& dubMap)
{
    const double sampleRate = 44100.0;
    const auto score = warpedvoice::makeScore (seconds + 1.0, scoreSeed);
    const auto guideAudio = warpedvoice::render (score, {}, seconds, sampleRate, 1);
    const auto dubAudio = warpedvoice::render (score, dubMap, seconds, sampleRate, 2);

    const auto params = corvane::featureParams();
    auto guide = talign::computeFeatures (guideAudio.data(), long (guideAudio.size()), sampleRate, params);
    auto dub = talign::computeFeatures (dubAudio.data(), long (dubAudio.size()), sampleRate, params);
    SungPair pair;
    // Taken before normalizePair, which receives both feature sets by non-const reference.
    pair.guideActivity = talign::activity (guide);
    talign::normalizePair (guide, dub, params);

    pair.guide = { guide.frames, guide.dims, std::move (guide.matrix) };
    pair.dub = { dub.frames, dub.dims, std::move (dub.matrix) };
    pair.hop = guide.hop;
    return pair;
}

// A double that comes in early or late by its own amount in every phrase, moving between the
// amounts during the pauses: the way a double usually differs from its guide.
warpedvoice::TimeMap phraseOffsets (double seconds)
{
    const double offsetsSec[] = { 0.0, 0.06, -0.02, 0.07, 0.0, -0.04, 0.05 };
    const auto score = warpedvoice::makeScore (seconds + 1.0, scoreSeed);

    warpedvoice::TimeMap map;
    size_t phrase = 0;
    for (size_t k = 0; k + 1 < score.size(); ++k)
    {
        // The usable pause begins 0.12 s after a note ends and stops 0.05 s before the next
        // starts. Pauses shorter than 0.1 s after that trimming get no knots.
        const double pauseStart = score[k].endSec + 0.12;
        const double pauseEnd = score[k + 1].startSec - 0.05;
        if (pauseEnd - pauseStart < 0.1)
            continue;

        map.knots.emplace_back (pauseStart + offsetsSec[phrase % 7], pauseStart);
        ++phrase;
        map.knots.emplace_back (pauseEnd + offsetsSec[phrase % 7], pauseEnd);
    }
    return map;
}

talign::DtwParams dtwParamsFor (int hop)
{
    auto params = corvane::dtwParams();
    // Frame duration in seconds for a hop given in samples at 44.1 kHz.
    params.hopSec = hop / 44100.0;
    return params;
}

TEST (MultiscaleDtw, MatchesATakeWithItselfAlongTheExactDiagonal)
{
    const auto pair = sungPair (12.0, {});
    // Requires more than two levels, so the refinement between levels is exercised, not only the
    // coarsest search.
    ASSERT_GT (talign::pyramidRows (pair.guide.rows, pair.guide.rows, 1500).size(), 2u);
    EXPECT_EQ (talign::multiscaleDtw (pair.guide, pair.guide, dtwParamsFor (pair.hop)), diagonal (pair.guide.rows));
}

TEST (MultiscaleDtw, RetriesTheCoarsestLevelWithoutTheSlopeConstraint)
{
    // Ten rows against forty on one time line, unhalved, in a band that holds every cell: the
    // slope constraint cannot bridge the lengths, so the steps of any length must.
    const auto a = randomMatrix (10, 4, 3);
    const auto b = randomMatrix (40, 4, 4);
    auto params = dtwParamsFor (441);
    params.bandSec = 10.0;
    params.endFreeFrames = 0;

    // bandSec of 10 s reaches past all 40 columns, so the coarse band holds every cell.
    const auto band = talign::coarseBand (params, 0, 10, 40);
    auto options = talign::coarseOptions (params, 0, 10, 40);
    ASSERT_TRUE (options.slopeConstrained);
    ASSERT_TRUE (talign::windowedDtw (a, b, band.lo, band.hi, options).empty());

    options.slopeConstrained = false;
    const auto expected = talign::windowedDtw (a, b, band.lo, band.hi, options);
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (talign::multiscaleDtw (a, b, params), expected);
}

TEST (MultiscaleDtw, FailsWithoutRowsOrWithRowsOfDifferentLengths)
{
    const auto params = dtwParamsFor (110);
    EXPECT_TRUE (talign::multiscaleDtw (zeros (0, 4), randomMatrix (10, 4, 1), params).empty());
    EXPECT_TRUE (talign::multiscaleDtw (randomMatrix (10, 4, 1), zeros (0, 4), params).empty());
    // Four columns against three.
    EXPECT_TRUE (talign::multiscaleDtw (randomMatrix (10, 4, 1), randomMatrix (10, 3, 1), params).empty());
}

// The double sings the guide's score through a known time warp. At the finest level the path
// pairs the guide's note onsets with the double's within a frame or two. Inside held notes, whose
// frames hardly change, the path may sit a few frames off the truth.
TEST (MultiscaleDtw, FollowsAKnownTimeWarp)
{
    const double seconds = 18.0;
    warpedvoice::TimeMap stretched; // a few percent faster or slower for seconds on end
    stretched.knots = { { 0.0, 0.0 }, { 3.0, 2.92 }, { 6.0, 6.0 }, { 9.0, 9.1 }, { 12.0, 11.95 }, { 15.0, 15.05 }, { 18.0, 18.0 } };

    struct Case { const char* what; warpedvoice::TimeMap map; };
    const Case cases[] = { { "phrase offsets", phraseOffsets (seconds) }, { "steady stretch", stretched } };
    const auto score = warpedvoice::makeScore (seconds + 1.0, scoreSeed);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto pair = sungPair (seconds, c.map);
        const auto path = talign::multiscaleDtw (pair.guide, pair.dub, dtwParamsFor (pair.hop));
        ASSERT_FALSE (path.empty());
        expectMonotoneSteps (path);
        EXPECT_LE (path.front().first + path.front().second, 1);
        // The path must end within three steps of the corner.
        EXPECT_GE (path.back().first + path.back().second, pair.guide.rows + pair.dub.rows - 3);

        // Mean double frame per guide frame, less the double frame the warp puts there.
        const double frameSec = pair.hop / 44100.0;
        std::vector<double> sum (size_t (pair.guide.rows), 0.0), count (size_t (pair.guide.rows), 0.0);
        for (const auto& [i, j] : path)
        {
            sum[size_t (i)] += j;
            count[size_t (i)] += 1.0;
        }
        // Mean double frame over the path cells in guide row i, minus the frame the warp maps
        // guide time i × frameSec to.
        const auto errorAt = [&] (int i) { return std::abs (sum[size_t (i)] / count[size_t (i)] - c.map.takeAt (i * frameSec) / frameSec); };

        for (const auto& note : score)
            for (const double sec : { note.startSec, note.startSec + 0.01, note.startSec + 0.02, note.startSec + 0.04 })
            {
                const int i = int (std::lround (sec / frameSec));
                if (i < pair.guide.rows)
                {
                    EXPECT_LE (errorAt (i), 2.5) << "note onset at " << note.startSec << " s, guide frame " << i;
                }
            }

        std::vector<double> errors;
        // Only frames with guide activity of at least 0.5 that the path visits are counted. The
        // median error must be at most one frame and the largest at most eight.
        for (int i = 0; i < pair.guide.rows; ++i)
            if (pair.guideActivity[size_t (i)] >= 0.5f && count[size_t (i)] > 0.0)
                errors.push_back (errorAt (i));

        ASSERT_GT (errors.size(), size_t (pair.guide.rows / 3));
        std::sort (errors.begin(), errors.end());
        EXPECT_LE (errors[errors.size() / 2], 1.0);
        EXPECT_LE (errors.back(), 8.0);
    }
}

// The demo double: another voice, level and pitch, every note early or late by its own amount.
// Each guide onset is paired with the double's onset of the same note.
TEST (MultiscaleDtw, PairsTheDemoDoublesNoteOnsetsWithTheGuides)
{
    demotakes::DemoOptions demo;
    demo.durationSec = 20.0;
    const auto takes = demotakes::makeDemoTakes (demo);

    const auto params = corvane::featureParams();
    auto guide = talign::computeFeatures (takes.guide.data(), long (takes.guide.size()), takes.sampleRate, params);
    auto dub = talign::computeFeatures (takes.dub.data(), long (takes.dub.size()), takes.sampleRate, params);
    talign::normalizePair (guide, dub, params);

    const FeatureMatrix a { guide.frames, guide.dims, guide.matrix };
    const FeatureMatrix b { dub.frames, dub.dims, dub.matrix };
    auto dtw = corvane::dtwParams();
    dtw.hopSec = guide.hop / takes.sampleRate;
    const auto path = talign::multiscaleDtw (a, b, dtw);
    ASSERT_FALSE (path.empty());

    std::vector<double> sum (size_t (a.rows), 0.0), count (size_t (a.rows), 0.0);
    for (const auto& [i, j] : path)
    {
        sum[size_t (i)] += j;
        count[size_t (i)] += 1.0;
    }

    std::vector<double> errors;
    for (const auto& note : takes.notes)
    {
        // The guide frame nearest the note's guide onset.
        const int i = int (std::lround (note.guideStartSec / dtw.hopSec));
        if (i < a.rows)
            errors.push_back (std::abs (sum[size_t (i)] / count[size_t (i)] - note.dubStartSec / dtw.hopSec));
    }

    // Nearly all within a frame or two; an onset that the double attacks differently may be off by a few.
    ASSERT_GT (errors.size(), 20u);
    std::sort (errors.begin(), errors.end());
    // The median, the 90th percentile and the worst error each have their own bound.
    EXPECT_LE (errors[errors.size() / 2], 1.0);
    EXPECT_LE (errors[errors.size() * 9 / 10], 2.0);
    EXPECT_LE (errors.back(), 4.0);
}

// Takes on separate time lines, the double twice (or three times) as long: the coarsest level
// follows the corner diagonal without the slope constraint; at three times the length every finer
// level has to fall back to the wide band without it.
TEST (MultiscaleDtw, StretchesAcrossTakesOfDifferentLengthOnSeparateTimeLines)
{
    const auto pair = sungPair (8.0, {});
    auto params = dtwParamsFor (pair.hop);
    params.sameTimeline = false;

    for (const int factor : { 2, 3 })
    {
        // Each guide row is repeated factor times, so the ideal path is j ≈ factor × i.
        FeatureMatrix slow { pair.guide.rows * factor, pair.guide.cols, {} };
        for (int i = 0; i < pair.guide.rows; ++i)
            for (int r = 0; r < factor; ++r)
                slow.data.insert (slow.data.end(), pair.guide.data.begin() + i * pair.guide.cols,
                                  pair.guide.data.begin() + (i + 1) * pair.guide.cols);

        const auto path = talign::multiscaleDtw (pair.guide, slow, params);
        ASSERT_FALSE (path.empty()) << "factor " << factor;
        expectMonotoneSteps (path);

        // Pauses match any pause, so only sung frames have a place to be.
        int sung = 0, far = 0;
        for (const auto& [i, j] : path)
            if (pair.guideActivity[size_t (i)] >= 0.5f)
            {
                ++sung;
                // A sung cell counts as far when it lies more than factor columns from the ideal
                // line. Fewer than one in fifty sung cells may be far.
                far += std::abs (j - factor * i) > factor ? 1 : 0;
            }
        EXPECT_LT (far, sung / 50) << "factor " << factor;
    }
}

} // namespace
