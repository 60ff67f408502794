/*
 * Tests for talign::smoothWeighted. The first test checks three things: a constant curve is kept,
 * an untrusted stretch between two trusted plateaus is bridged by a rising curve, and all-zero
 * weights give exactly the all-one result. The second test checks that a single frame, and sigma
 * values of zero, NaN, negative, huge or infinite, still give a defined curve.
 */
#include "smoothing.h"

#include <gtest/gtest.h>

#include <limits>

TEST (SmoothWeighted, KeepsAConstantAndFillsUntrustedFramesFromTheirNeighbours)
{
    // A constant curve stays constant under any weights.
    const std::vector<double> flat (50, 3.0);
    for (double y : talign::smoothWeighted (flat, std::vector<float> (50, 1.0f), 4.0))
        EXPECT_NEAR (y, 3.0, 1e-12);

    // Two trusted plateaus with an untrusted stretch between: the gap becomes a straight line.
    std::vector<double> x (100, 0.0);
    std::vector<float> w (100, 1.0f);
    // Frames 0 to 59 hold 0 and frames 60 to 99 hold 10, so the step falls inside the untrusted
    // gap set next.
    for (int i = 60; i < 100; ++i) x[static_cast<size_t> (i)] = 10.0;
    // This leaves frames 0 to 29 trusted at 0 and frames 70 to 99 trusted at 10.
    for (int i = 30; i < 70; ++i) w[static_cast<size_t> (i)] = 0.0f;

    const auto y = talign::smoothWeighted (x, w, 1.0);
    EXPECT_NEAR (y[10], 0.0, 1e-9);
    EXPECT_NEAR (y[90], 10.0, 1e-9);
    // Only a non-decreasing run across the gap is required, within 1e-12, not an exact straight
    // line.
    for (int i = 32; i < 70; ++i)
        EXPECT_LE (y[static_cast<size_t> (i)], y[static_cast<size_t> (i + 1)] + 1e-12);

    // No trusted frame at all: plain Gaussian smoothing.
    const auto plain = talign::smoothWeighted (x, std::vector<float> (100, 0.0f), 1.0);
    // EXPECT_EQ compares bit for bit, so zero weights must behave exactly like uniform ones.
    EXPECT_EQ (plain, talign::smoothWeighted (x, std::vector<float> (100, 1.0f), 1.0));
}

TEST (SmoothWeighted, EndsWithADefinedCurveWhereNoFrameGathersEnoughWeight)
{
    // A curve of 40 frames rising from 0 to 39, half of it untrusted.
    std::vector<double> ramp (40);
    std::vector<float> halfTrusted (40, 1.0f);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<double> (i);
    std::fill (halfTrusted.begin(), halfTrusted.begin() + 20, 0.0f);
    // The mean of 0 to 39 over all 40 frames, untrusted ones included: 780 / 40 = 19.5.
    const double mean = 19.5;

    // Without smoothing the untrusted half takes the first trusted value.
    std::vector<double> held (ramp);
    // Frames 0 to 19 take 20, the value of frame 20, the first trusted frame.
    std::fill (held.begin(), held.begin() + 20, 20.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        std::vector<double> x;
        std::vector<float> w;
        double sigma;
        std::vector<double> expected;
        double tolerance;
        const char* what;
    };
    const Case cases[] = {
        { { 7.5 }, { 0.0f }, 12.0, { 7.5 }, 0.0, "one untrusted frame" },
        { { 7.5 }, { 1.0f }, 1.6, { 7.5 }, 0.0, "one frame, narrow kernel" },
        { ramp, halfTrusted, 0.0, held, 0.0, "sigma 0 does not smooth" },
        { ramp, halfTrusted, nan, held, 0.0, "sigma NaN likewise" },
        { ramp, std::vector<float> (40, 1.0f), -3.0, ramp, 0.0, "a negative sigma likewise" },
        { ramp, halfTrusted, 1000.0, std::vector<double> (40, mean), 0.05, "a kernel far wider than the curve: the mean" },
        { ramp, halfTrusted, 1e300, std::vector<double> (40, mean), 1e-9, "an absurdly wide one" },
        { ramp, halfTrusted, infinity, std::vector<double> (40, mean), 1e-9, "an infinitely wide one" },
    };

    for (const auto& c : cases)
    {
        const auto y = talign::smoothWeighted (c.x, c.w, c.sigma);
        ASSERT_EQ (y.size(), c.expected.size()) << c.what;
        // ASSERT_NEAR returns from the test, so the first failing frame ends every remaining case.
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR (y[i], c.expected[i], c.tolerance) << c.what << ", frame " << i;
    }
}
