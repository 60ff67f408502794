// Confidence-weighted Gaussian smoothing, shared by the analysis and the warp map.
#pragma once

#include <vector>

namespace talign
{

// Smooths x with a Gaussian of sigma frames, each value weighted by w. Frames where the local
// weight is too small to trust are filled from their trusted neighbours.
std::vector<double> smoothWeighted (const std::vector<double>& x, const std::vector<float>& w, double sigmaFrames);

} // namespace talign
