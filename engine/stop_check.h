// How the long stages look at their StopQuery: at points of their outer loops, not on every
// sample, so that a query that is never answered true costs next to nothing.
#pragma once

#include "talign.h"

#include <cstdint>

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

} // namespace talign
