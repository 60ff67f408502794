/*
 * Aligns two feature matrices by dynamic time warping, working from coarse to fine. multiscaleDtw
 * sizes a pyramid with pyramidRows and halves both inputs level by level with pool2. It solves the
 * coarsest level inside a band around an expected line (coarseBand, coarseOptions), then turns
 * each path into a narrow band for the next finer level (refinedBand, refineOptions). At any level
 * that yields no path, it retries with a wider band and then without the slope constraint.
 * windowedDtw keeps three rows of accumulated cost and one step byte per band cell, picks the end
 * cell by cost per path length, and backtracks the steps into (row of A, row of B) pairs. A
 * StopCheck is polled along the way, and any stop gives an empty path.
 */
#include "dtw.h"
#include "parameter_checks.h"
#include "stop_check.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace talign
{

namespace
{
    // Marks cells outside a band or not reachable; the `< infinity` tests skip such predecessors
    // and end cells.
    constexpr double infinity = std::numeric_limits<double>::infinity();

    // Each band cell keeps a one-byte step, so this cap holds the step store to 2^28 bytes, 256
    // MiB.
    constexpr int64_t largestBandCells = int64_t (1) << 28;

    // How the best path enters a cell.
    enum class Step : uint8_t
    {
        // No predecessor was reachable; backtracking that meets it gives up and returns an empty
        // path.
        none,
        // The path begins at this cell, and backtracking stops and reverses here.
        start,
        diagonal,
        rowTwoColumns, // from (i-1, j-2) through (i, j-1)
        twoRowsColumn, // from (i-2, j-1) through (i-1, j)
        horizontal,
        vertical
    };

    // Nearest integer, halves away from zero, kept inside int range (NaN gives 0) so that absurd
    // parameters cannot overflow the band arithmetic.
    int roundToInt (double value)
    {
        if (std::isnan (value))
            return 0;
        return static_cast<int> (std::lround (std::clamp (value, -1e9, 1e9)));
    }

    bool isWellFormed (const FeatureMatrix& matrix)
    {
        // Data may be longer than rows * cols; only the first rows * cols values are read.
        return matrix.rows >= 0 && matrix.cols >= 0
            && matrix.data.size() >= static_cast<size_t> (matrix.rows) * static_cast<size_t> (matrix.cols);
    }

    // Euclidean distance of two rows in single precision. Four running sums let the compiler
    // keep several lanes busy; a row compared with itself still gives exactly 0.
    float rowDistance (const float* x, const float* y, int cols) noexcept
    {
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        int k = 0;
        // With cols = 13 this loop covers 0..11 in three groups, and the tail loop adds column 12
        // to s0.
        for (; k + 4 <= cols; k += 4)
        {
            const float d0 = x[k] - y[k];
            const float d1 = x[k + 1] - y[k + 1];
            const float d2 = x[k + 2] - y[k + 2];
            const float d3 = x[k + 3] - y[k + 3];
            s0 += d0 * d0;
            s1 += d1 * d1;
            s2 += d2 * d2;
            s3 += d3 * d3;
        }
        for (; k < cols; ++k)
        {
            const float d = x[k] - y[k];
            s0 += d * d;
        }
        return std::sqrt ((s0 + s1) + (s2 + s3));
    }

    long long lineDistance (int i, int j, int diagonalOffset)
    {
        // Column distance from the expected line j = i + diagonalOffset; for i = 10, j = 14 and
        // offset 3 it is 1.
        return std::llabs (static_cast<long long> (j) - i - diagonalOffset);
    }

    // The window extreme of values over the rows max(0, i - radius) .. min(n - 1, i + radius), for
    // every row, in linear time (a monotonic queue of candidate rows).
    template <typename Better>
    std::vector<int> slidingExtreme (const std::vector<int>& values, int radius, Better better)
    {
        // Radius must be at least 0 (refinedBand passes max(0, radius)). With that, the newest
        // pushed index is always at or past row i, so the head loop below stops on a valid entry.
        const int n = static_cast<int> (values.size());
        std::vector<int> result (values.size());
        std::vector<int> queue (values.size());
        int head = 0, tail = 0, next = 0;

        for (int i = 0; i < n; ++i)
        {
            const int last = static_cast<int> (std::min<long long> (n - 1, static_cast<long long> (i) + radius));
            for (; next <= last; ++next)
            {
                // Entries no better than the new value are dropped, ties included, so the head
                // always holds the window's extreme. Each index is pushed and popped at most once.
                // For values {5, 3, 7} with radius 1 and std::less, every row gets 3.
                while (tail > head && ! better (values[static_cast<size_t> (queue[static_cast<size_t> (tail - 1)])],
                                                values[static_cast<size_t> (next)]))
                    --tail;
                queue[static_cast<size_t> (tail++)] = next;
            }

            const long long first = static_cast<long long> (i) - radius;
            while (queue[static_cast<size_t> (head)] < first)
                ++head;

            result[static_cast<size_t> (i)] = values[static_cast<size_t> (queue[static_cast<size_t> (head)])];
        }

        return result;
    }

    // Accumulated costs and local costs of one band row; the dynamic programme only ever looks
    // two rows back, so three of these are all it keeps besides the steps.
    struct BandRow
    {
        // The default lo = 0, hi = -1 is an empty row, so before1 and before2 give infinity for
        // every column while i < 2.
        int lo = 0;
        int hi = -1;
        // Both point into windowedDtw's shared stores, indexed by j - lo; the row does not own
        // them.
        double* acc = nullptr;
        float* cost = nullptr;

        bool contains (int j) const noexcept { return lo <= j && j <= hi; }
        double accAt (int j) const noexcept { return contains (j) ? acc[j - lo] : infinity; }
    };
}

//==============================================================================
FeatureMatrix pool2 (const FeatureMatrix& m)
{
    FeatureMatrix result;

    if (! isWellFormed (m))
        return result;

    // An odd row count keeps the last row alone: 5 rows become 3, the means of rows (0,1) and
    // (2,3) plus a copy of row 4.
    result.rows = (m.rows + 1) / 2;
    result.cols = m.cols;
    result.data.resize (static_cast<size_t> (result.rows) * static_cast<size_t> (m.cols));

    const auto cols = static_cast<size_t> (m.cols);
    for (int r = 0; r < result.rows; ++r)
    {
        const float* first = m.data.data() + static_cast<size_t> (2 * r) * cols;
        float* out = result.data.data() + static_cast<size_t> (r) * cols;

        if (2 * r + 1 < m.rows)
        {
            const float* second = first + cols;
            for (size_t k = 0; k < cols; ++k)
                out[k] = 0.5f * (first[k] + second[k]);
        }
        else
        {
            std::copy (first, first + cols, out);
        }
    }

    return result;
}

//==============================================================================
WarpPath windowedDtw (const FeatureMatrix& a, const FeatureMatrix& b,
                      const std::vector<int>& lo, const std::vector<int>& hi,
                      const DtwOptions& options)
{
    // Wraps a default StopQuery in a StopCheck so this overload can share the checked one.
    const StopQuery neverAsked;
    StopCheck check { neverAsked };
    return windowedDtw (a, b, lo, hi, options, check);
}

WarpPath windowedDtw (const FeatureMatrix& a, const FeatureMatrix& b,
                      const std::vector<int>& lo, const std::vector<int>& hi,
                      const DtwOptions& options, StopCheck& check)
{
    const int n = a.rows;
    const int m = b.rows;

    if (n <= 0 || m <= 0)
        return {};

    // lo and hi may be longer than n; entries past row n - 1 are ignored.
    if (! isWellFormed (a) || ! isWellFormed (b) || a.cols != b.cols
        || lo.size() < static_cast<size_t> (n) || hi.size() < static_cast<size_t> (n))
        return {};

    const int cols = a.cols;
    const int offset = options.diagonalOffset;
    const double p = options.stepPenalty;

    // The band, kept inside B, and where each row's cells start in the step store.
    std::vector<int> bandLo (static_cast<size_t> (n)), bandHi (static_cast<size_t> (n));
    std::vector<int64_t> rowStart (static_cast<size_t> (n) + 1, 0);
    int widest = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto ii = static_cast<size_t> (i);
        // The band is clipped to B's columns; for lo = -3 and hi = 2 the row uses 0..2, width 3. A
        // row clipped to nothing gets width 0 and no step cells. rowStart is the prefix sum that
        // places row i's steps at rowStart[i].
        bandLo[ii] = std::max (0, lo[ii]);
        bandHi[ii] = std::min (m - 1, hi[ii]);
        const int width = std::max (0, bandHi[ii] - bandLo[ii] + 1);
        rowStart[ii + 1] = rowStart[ii] + width;
        widest = std::max (widest, width);
    }

    // A band of more cells would take gigabytes and minutes.
    if (rowStart.back() > largestBandCells)
        return {};

    // Backtracking needs the step of every band cell, one byte each. Costs are only ever read up
    // to two rows back, so three rows of accumulated and two of local costs are all that is kept:
    // a long take costs a byte per band cell, not thirteen.
    std::vector<Step> steps (static_cast<size_t> (rowStart.back()), Step::none);
    // Each of the three slots is as wide as the widest row, so any row fits in the slot it rotates
    // into.
    std::vector<double> accStore (3 * static_cast<size_t> (widest));
    std::vector<float> costStore (2 * static_cast<size_t> (widest));

    // D along the last column, for the end cells that leave out the last rows.
    const int firstEndRow = static_cast<int> (std::clamp<long long> (static_cast<long long> (n) - 1 - options.endFree, 0, n - 1));
    std::vector<double> lastColumn (static_cast<size_t> (n - firstEndRow), infinity);

    BandRow before2, before1, current; // rows i-2, i-1 and i

    // A band row of a few hundred cells takes some microseconds.
    constexpr int rowsPerStopCheck = 64;

    for (int i = 0; i < n; ++i)
    {
        if (stopRequestedAt (check, i, rowsPerStopCheck))
            return {};

        const auto ii = static_cast<size_t> (i);
        current.lo = bandLo[ii];
        current.hi = bandHi[ii];
        // Row i takes slot i % 3, the slot of row i - 3, which is no longer read; costs rotate
        // through two slots.
        current.acc = accStore.data() + static_cast<size_t> (i % 3) * static_cast<size_t> (widest);
        current.cost = costStore.data() + static_cast<size_t> (i % 2) * static_cast<size_t> (widest);

        const float* rowA = a.data.data() + ii * static_cast<size_t> (cols);
        for (int j = current.lo; j <= current.hi; ++j)
        {
            float c = rowDistance (rowA, b.data.data() + static_cast<size_t> (j) * static_cast<size_t> (cols), cols);
            // A negative freeRadius turns the off-line charge off. Otherwise each column beyond
            // freeRadius costs offPenalty: distance 7, radius 5 and offPenalty 0.5 add 1.0.
            if (options.freeRadius >= 0)
            {
                const long long e = lineDistance (i, j, offset) - options.freeRadius;
                if (e > 0)
                    c += static_cast<float> (static_cast<double> (e) * options.offPenalty);
            }
            current.cost[j - current.lo] = c;
        }

        Step* rowSteps = steps.data() + rowStart[ii];

        for (int j = current.lo; j <= current.hi; ++j)
        {
            const double c = current.cost[j - current.lo];
            double best = infinity;
            Step step = Step::none;

            const auto consider = [&] (double candidate, Step kind)
            {
                if (candidate < best)
                {
                    best = candidate;
                    step = kind;
                }
            };

            // Start cells lie along the first row or first column, up to startFree cells in. They
            // are weighted 2c like a diagonal step and charged p per column off the expected line.
            if ((i == 0 && j <= options.startFree) || (j == 0 && i <= options.startFree))
                consider (2.0 * c + static_cast<double> (lineDistance (i, j, offset)) * p, Step::start);

            // accAt gives infinity for j - 1 outside the previous row's band, including j = 0.
            const double diagonal = before1.accAt (j - 1);
            if (diagonal < infinity)
                consider (diagonal + 2.0 * c, Step::diagonal);

            // Each constrained move gets there through one diagonal and one straight step, so
            // along either sequence the path moves at most two cells per cell of the other. The
            // middle cell's cost counts twice and the current cell's once, plus p.
            if (options.slopeConstrained)
            {
                const double fromRow = before1.accAt (j - 2);
                // The middle cell (i, j-1) must lie in row i's band, since its local cost is read.
                if (fromRow < infinity && current.contains (j - 1))
                    consider (fromRow + 2.0 * static_cast<double> (current.cost[j - 1 - current.lo]) + c + p, Step::rowTwoColumns);

                const double fromColumn = before2.accAt (j - 1);
                // The middle cell (i-1, j) must lie in row i-1's band; its costs are still in the
                // other cost slot.
                if (fromColumn < infinity && before1.contains (j))
                    consider (fromColumn + 2.0 * static_cast<double> (before1.cost[j - before1.lo]) + c + p, Step::twoRowsColumn);
            }
            else
            {
                // j rises, so current.acc at j - 1 is already final when read here.
                const double left = current.accAt (j - 1);
                if (left < infinity)
                    consider (left + c + p, Step::horizontal);

                const double below = before1.accAt (j);
                if (below < infinity)
                    consider (below + c + p, Step::vertical);
            }

            // A cell with no start and no finite predecessor keeps infinity and Step::none.
            current.acc[j - current.lo] = best;
            rowSteps[j - current.lo] = step;
        }

        // Saved now, since this row's accumulated costs are overwritten three rows later.
        if (i >= firstEndRow)
            lastColumn[static_cast<size_t> (i - firstEndRow)] = current.accAt (m - 1);

        // Row i+1 overwrites the accumulated costs of row i-2 and the local costs of row i-1,
        // neither of which it reads.
        before2 = before1;
        // Only the bounds and pointers are copied; the slots they point to stay valid until the
        // rotation reuses them.
        before1 = current;
    }

    // End cell: the cheapest per unit of path length, with the same charge for distance from the
    // expected line as at the start.
    const BandRow& lastRow = before1;
    // lastRow is row n - 1, whose slot has not been reused.
    int endRow = -1, endColumn = -1;
    double bestScore = infinity;

    const auto considerEnd = [&] (int r, int j, double acc)
    {
        if (! (acc < infinity))
            return;
        // Step weights add up to r + j + 2 along a path that starts at (0,0): 2 for the start, 2
        // per diagonal, 3 per two-cell move, 1 per straight step. For acc 40 ending at (9,9) on
        // the line, the score is 40 / 20 = 2.
        const double score = (acc + static_cast<double> (lineDistance (r, j, offset)) * p) / (static_cast<double> (r) + j + 2.0);
        if (score < bestScore)
        {
            bestScore = score;
            endRow = r;
            endColumn = j;
        }
    };

    // The corner is considered first, and the strict comparison keeps it when another end only
    // ties it.
    considerEnd (n - 1, m - 1, lastRow.accAt (m - 1));
    // Ends on the last row start endFree columns before the corner, clamped at column 0.
    for (int j = static_cast<int> (std::max<long long> (0, static_cast<long long> (m) - 1 - options.endFree)); j <= m - 2; ++j)
        considerEnd (n - 1, j, lastRow.accAt (j));
    for (int r = firstEndRow; r <= n - 2; ++r)
        considerEnd (r, m - 1, lastColumn[static_cast<size_t> (r - firstEndRow)]);

    // No end cell with a finite cost means no path at all.
    if (endRow < 0)
        return {};

    // Walk the steps back to the start.
    const auto stepAt = [&] (int r, int j)
    {
        const auto rr = static_cast<size_t> (r);
        // r is tested before bandLo is indexed; a column outside the row's band reads as
        // Step::none.
        if (r < 0 || j < bandLo[rr] || j > bandHi[rr])
            return Step::none;
        return steps[static_cast<size_t> (rowStart[rr] + (j - bandLo[rr]))];
    };

    WarpPath path;
    int r = endRow, j = endColumn;

    for (;;)
    {
        // Cells are collected from the end backwards and reversed once the start is reached.
        path.emplace_back (r, j);

        switch (stepAt (r, j))
        {
            case Step::start:         std::reverse (path.begin(), path.end()); return path;
            case Step::diagonal:      r -= 1; j -= 1; break;
            // The middle cell of a two-cell move is added too, so the path lists every cell it
            // passes through.
            case Step::rowTwoColumns: path.emplace_back (r, j - 1); r -= 1; j -= 2; break;
            case Step::twoRowsColumn: path.emplace_back (r - 1, j); r -= 2; j -= 1; break;
            case Step::horizontal:    j -= 1; break;
            case Step::vertical:      r -= 1; break;
            case Step::none:          return {};
        }
    }
}

//==============================================================================
std::vector<std::pair<int, int>> pyramidRows (int rowsA, int rowsB, int maxFrames)
{
    std::vector<std::pair<int, int>> levels { { rowsA, rowsB } };

    // For (1000, 600) with maxFrames 200 the levels are (500, 300), (250, 150) and (125, 75). The
    // halving rounds up like pool2, so level sizes match the pooled matrices.
    while (std::max (levels.back().first, levels.back().second) > maxFrames
           && std::min (levels.back().first, levels.back().second) >= 9)
        levels.emplace_back ((levels.back().first + 1) / 2, (levels.back().second + 1) / 2);

    return levels;
}

DtwOptions refineOptions (const DtwParams& params, int level)
{
    // Frame length at this level, hopSec * 2^level.
    const double frameSec = std::ldexp (params.hopSec, level);

    DtwOptions options {};
    options.slopeConstrained = true;
    // Free frames halve per level but never fall below 1: 20 at level 3 gives 2. Start and end get
    // the same count.
    options.startFree = std::max (1, params.endFreeFrames >> level);
    options.endFree = options.startFree;
    // The step penalty doubles per level, along with the frame length.
    options.stepPenalty = std::ldexp (params.stepPenalty, level);

    if (params.sameTimeline)
    {
        // Seconds become frames of this level, rounded and kept in int range.
        options.freeRadius = roundToInt (params.freeSec / frameSec);
        options.offPenalty = params.offLinePenalty * frameSec / 0.1;
        options.diagonalOffset = roundToInt (params.expectedOffsetSec / frameSec);
    }
    else
    {
        // A negative freeRadius makes windowedDtw skip the off-line charge.
        options.freeRadius = -1;
        options.offPenalty = 0.0;
        options.diagonalOffset = 0;
    }

    return options;
}

DtwOptions coarseOptions (const DtwParams& params, int level, int n, int m)
{
    auto options = refineOptions (params, level);

    if (! params.sameTimeline)
    {
        const double ratio = static_cast<double> (m) / std::max (1, n);
        // Slope-constrained paths move each input between half and twice as fast as the other.
        // Between lengths of other ratios that constraint stays off.
        options.slopeConstrained = 0.55 < ratio && ratio < 1.8;
    }

    return options;
}

DtwBand coarseBand (const DtwParams& params, int level, int n, int m)
{
    const double frameSec = std::ldexp (params.hopSec, level);
    // The band half-width in frames, at least 8 cells.
    const int radius = std::max (8, roundToInt (params.bandSec / frameSec));

    DtwBand band;
    band.lo.resize (static_cast<size_t> (std::max (0, n)));
    band.hi.resize (band.lo.size());

    for (int i = 0; i < n; ++i)
    {
        double centre;
        if (params.sameTimeline)
            centre = i + params.expectedOffsetSec / frameSec;
        else
            centre = n == 1 ? 0.0 : i * static_cast<double> (m - 1) / (n - 1);

        // Clamped in double first: an expected line far outside B leaves the row empty.
        const double first = std::clamp (std::floor (centre) - radius, 0.0, static_cast<double> (m));
        const double last = std::clamp (std::ceil (centre) + radius, -1.0, static_cast<double> (m - 1));
        band.lo[static_cast<size_t> (i)] = static_cast<int> (first);
        band.hi[static_cast<size_t> (i)] = static_cast<int> (last);
    }

    return band;
}

DtwBand refinedBand (const WarpPath& coarserPath, int n, int m, int radius)
{
    if (n <= 0)
        return {};

    // INT_MAX and -1 mark rows the coarser path never reaches.
    std::vector<int> projectedLo (static_cast<size_t> (n), INT_MAX);
    std::vector<int> projectedHi (static_cast<size_t> (n), -1);

    for (const auto& [p, q] : coarserPath)
    {
        // Each coarser cell (p, q) covers finer rows 2p, 2p+1 and columns 2q, 2q+1, each clipped
        // to n - 1 and m - 1.
        if (p < 0 || 2LL * p >= n)
            continue;

        const int column = static_cast<int> (std::min<long long> (2LL * q, m - 1));
        const int nextColumn = static_cast<int> (std::min<long long> (2LL * q + 1, m - 1));
        for (const int row : { 2 * p, std::min (2 * p + 1, n - 1) })
        {
            const auto rr = static_cast<size_t> (row);
            projectedLo[rr] = std::min (projectedLo[rr], column);
            projectedHi[rr] = std::max (projectedHi[rr], nextColumn);
        }
    }

    // Row 0 with no coverage falls back to column 0, so the gap fill below always has a row to
    // copy from.
    if (projectedHi[0] < 0)
        projectedLo[0] = projectedHi[0] = 0;

    for (size_t i = 1; i < projectedHi.size(); ++i)
        if (projectedHi[i] < 0)
        {
            projectedLo[i] = projectedLo[i - 1];
            projectedHi[i] = projectedHi[i - 1];
        }

    const int reach = std::max (0, radius);
    DtwBand band;
    // Sliding minimum of lo and maximum of hi over reach rows either side; each side then widens
    // by reach columns.
    band.lo = slidingExtreme (projectedLo, reach, std::less<int>());
    band.hi = slidingExtreme (projectedHi, reach, std::greater<int>());

    for (size_t i = 0; i < band.lo.size(); ++i)
    {
        band.lo[i] = static_cast<int> (std::max<long long> (0, static_cast<long long> (band.lo[i]) - reach));
        band.hi[i] = static_cast<int> (std::min<long long> (m - 1, static_cast<long long> (band.hi[i]) + reach));
    }

    return band;
}

//==============================================================================
WarpPath multiscaleDtw (const FeatureMatrix& a, const FeatureMatrix& b, const DtwParams& params,
                        const StopQuery& stop)
{
    StopCheck check { stop };
    return multiscaleDtw (a, b, params, check);
}

WarpPath multiscaleDtw (const FeatureMatrix& a, const FeatureMatrix& b, const DtwParams& params, StopCheck& check)
{

    // A non-null badDtwParameter result rejects the parameters.
    if (a.rows <= 0 || b.rows <= 0 || ! isWellFormed (a) || ! isWellFormed (b) || a.cols != b.cols
        || badDtwParameter (params) != nullptr)
        return {};

    const auto rows = pyramidRows (a.rows, b.rows, params.maxFrames);
    const int top = static_cast<int> (rows.size()) - 1;

    // Level 0 is read straight from the inputs; only the halved levels are stored.
    std::vector<FeatureMatrix> halvedA, halvedB;
    for (int level = 1; level <= top; ++level)
    {
        // Each halved level pools the one before it, so level k holds rows of the input pooled k
        // times.
        halvedA.push_back (pool2 (level == 1 ? a : halvedA.back()));
        halvedB.push_back (pool2 (level == 1 ? b : halvedB.back()));

        if (stopRequested (check))
            return {};
    }

    const auto levelA = [&] (int level) -> const FeatureMatrix& { return level == 0 ? a : halvedA[static_cast<size_t> (level - 1)]; };
    const auto levelB = [&] (int level) -> const FeatureMatrix& { return level == 0 ? b : halvedB[static_cast<size_t> (level - 1)]; };

    const auto [topRowsA, topRowsB] = rows.back();
    const auto band = coarseBand (params, top, topRowsA, topRowsB);
    auto options = coarseOptions (params, top, topRowsA, topRowsB);
    auto path = windowedDtw (levelA (top), levelB (top), band.lo, band.hi, options, check);

    // A constrained search that found nothing is retried unconstrained, unless a stop was
    // requested.
    if (path.empty() && options.slopeConstrained && ! check.stopped)
    {
        options.slopeConstrained = false;
        path = windowedDtw (levelA (top), levelB (top), band.lo, band.hi, options, check);
    }

    for (int level = top - 1; level >= 0 && ! path.empty(); --level)
    {
        // The coarser matrices are done with; freeing them keeps the peak down at the finest level.
        halvedA.resize (static_cast<size_t> (level));
        halvedB.resize (static_cast<size_t> (level));

        const auto [n, m] = rows[static_cast<size_t> (level)];
        const auto& rowsA = levelA (level);
        const auto& rowsB = levelB (level);
        options = refineOptions (params, level);

        // Up to three attempts run at each level: refineRadius, then four times it, then four
        // times it without the slope constraint.
        const auto narrow = refinedBand (path, n, m, params.refineRadius);
        auto refined = windowedDtw (rowsA, rowsB, narrow.lo, narrow.hi, options, check);

        if (refined.empty() && ! check.stopped)
        {
            const auto wide = refinedBand (path, n, m, 4 * params.refineRadius);
            refined = windowedDtw (rowsA, rowsB, wide.lo, wide.hi, options, check);

            if (refined.empty() && ! check.stopped)
            {
                options.slopeConstrained = false;
                refined = windowedDtw (rowsA, rowsB, wide.lo, wide.hi, options, check);
            }
        }

        // An empty refined path ends the loop, and an empty path is returned.
        path = std::move (refined);
    }

    return path;
}

} // namespace talign
