#include "smoothing.h"

#include <gtest/gtest.h>

TEST (SmoothWeighted, KeepsAConstantAndFillsUntrustedFramesFromTheirNeighbours)
{
    // A constant curve stays constant under any weights.
    const std::vector<double> flat (50, 3.0);
    for (double y : talign::smoothWeighted (flat, std::vector<float> (50, 1.0f), 4.0))
        EXPECT_NEAR (y, 3.0, 1e-12);

    // Two trusted plateaus with an untrusted stretch between: the gap becomes a straight line.
    std::vector<double> x (100, 0.0);
    std::vector<float> w (100, 1.0f);
    for (int i = 60; i < 100; ++i) x[static_cast<size_t> (i)] = 10.0;
    for (int i = 30; i < 70; ++i) w[static_cast<size_t> (i)] = 0.0f;

    const auto y = talign::smoothWeighted (x, w, 1.0);
    EXPECT_NEAR (y[10], 0.0, 1e-9);
    EXPECT_NEAR (y[90], 10.0, 1e-9);
    for (int i = 32; i < 70; ++i)
        EXPECT_LE (y[static_cast<size_t> (i)], y[static_cast<size_t> (i + 1)] + 1e-12);

    // No trusted frame at all: plain Gaussian smoothing.
    const auto plain = talign::smoothWeighted (x, std::vector<float> (100, 0.0f), 1.0);
    EXPECT_EQ (plain, talign::smoothWeighted (x, std::vector<float> (100, 1.0f), 1.0));
}
