// How the long stages look at their StopQuery: at points of their outer loops, not on every
// sample, so that a query that is never answered true costs next to nothing.
#pragma once

#include "talign.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talign
{

// A stage's hold on its stop query. Once the query has answered true the stage stays stopped
// and the query is not asked again.
struct StopCheck
{
    const StopQuery& query;
    bool stopped = false;
};

// Asks the query now (an empty query never asks to stop); true once the stage is to stop.
inline bool stopRequested (StopCheck& check)
{
    if (! check.stopped && check.query)
        check.stopped = check.query();

    return check.stopped;
}

// Asks only on every interval-th step of a loop, step 0 included: loops of short steps would
// otherwise pay for a call on each of them.
inline bool stopRequestedAt (StopCheck& check, int64_t step, int64_t interval)
{
    return step % interval == 0 ? stopRequested (check) : check.stopped;
}

// The first touch of a long take's buffers is slow enough to hold a stop back (tens of megabytes
// of fresh pages), so they are filled a few megabytes at a time with a look in between.
constexpr size_t valuesPerStopCheck = size_t { 1 } << 20;

// values := count copies of value; false, with values incomplete, once the stage is to stop.
template <typename T>
bool fillInPieces (std::vector<T>& values, size_t count, const T& value, StopCheck& check)
{
    values.clear();
    values.reserve (count);

    while (values.size() < count)
    {
        if (stopRequested (check))
            return false;

        values.insert (values.end(), std::min (valuesPerStopCheck, count - values.size()), value);
    }

    return true;
}

// values := the range first .. last; as fillInPieces.
template <typename T, typename Iterator>
bool copyInPieces (std::vector<T>& values, Iterator first, Iterator last, StopCheck& check)
{
    values.clear();
    values.reserve (static_cast<size_t> (last - first));

    while (first != last)
    {
        if (stopRequested (check))
            return false;

        const auto piece = std::min (static_cast<std::ptrdiff_t> (valuesPerStopCheck), last - first);
        values.insert (values.end(), first, first + piece);
        first += piece;
    }

    return true;
}

} // namespace talign
