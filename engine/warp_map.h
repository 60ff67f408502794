// Internal companions of the warp map, shared with its tests.
#pragma once

#include "talign.h"

#include <vector>

namespace talign
{

// Stretches the ends of a position curve, in place, so that the double's sound (from its first to
// its last sounding frame, with 10 ms to spare) is not cut off by the output's ends.
void keepSoundInside (std::vector<double>& positions, const Analysis& analysis, const AlignParams& params);

} // namespace talign
