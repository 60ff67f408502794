// Internal pieces of the pitch plan, open to the tests.
#pragma once

#include <utility>
#include <vector>

namespace talign::pitchplan
{

// Splits a median-smoothed guide pitch curve (cents, NaN where unvoiced) into notes, as inclusive
// frame ranges in time order: a note ends at its third unvoiced frame in a row, or where four
// voiced frames in a row lie farther than splitCents from its running mean (the next note then
// starts at the first of them).
std::vector<std::pair<int, int>> findNotes (const std::vector<double>& smoothedGuide, double splitCents);

} // namespace talign::pitchplan
