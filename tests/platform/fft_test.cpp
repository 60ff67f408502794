// The FFT stand-in: unscaled forward transform, so bin powers follow Parseval with a factor N.
#include "dsp/ComplexFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Samples amplitude·e^(i·2π·bin·j/n). A whole-number bin puts all of its energy in one output bin,
// while a fractional bin such as 2.5 spreads it over every bin.
std::vector<std::complex<float>> exponential (int n, double bin, double amplitude = 1.0)
{
    std::vector<std::complex<float>> z ((size_t) n);
    for (int j = 0; j < n; ++j)
        z[(size_t) j] = std::polar ((float) amplitude, (float) (2.0 * pi * bin * j / n));
    return z;
}

// Squared magnitude, summed in double so that adding up large bins keeps precision.
double power (std::complex<float> c) { return (double) std::norm (c); }
} // namespace

class FftSizes : public testing::TestWithParam<int>
{
};

TEST_P (FftSizes, ComplexExponentialLandsInOneBinWithPowerNSquared)
{
    const int n = GetParam();
    // For n = 8 this is bin 2, and for 64 it is bin 9: never the DC bin and always inside the
    // spectrum. Without scaling that bin holds n, so its power is n².
    const int bin = n / 8 + 1;
    tplatform::ComplexFft fft (n);
    const auto input = exponential (n, bin);
    std::vector<std::complex<float>> output ((size_t) n);
    fft.forward (input.data(), output.data());

    const double n2 = (double) n * n;
    // The tolerance scales with n² because float rounding grows with the transform size.
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR (power (output[(size_t) k]), k == bin ? n2 : 0.0, 1e-6 * n2) << "bin " << k;
}

TEST_P (FftSizes, RealCosineSplitsIntoTwoBinsAndParsevalHolds)
{
    const int n = GetParam();
    const int bin = 3;
    std::vector<std::complex<float>> input ((size_t) n);
    double sumSquares = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double x = 0.8 * std::cos (2.0 * pi * bin * j / n + 0.4);
        input[(size_t) j] = { (float) x, 0.0f };
        sumSquares += x * x;
    }

    tplatform::ComplexFft fft (n);
    std::vector<std::complex<float>> output ((size_t) n);
    fft.forward (input.data(), output.data());

    // A 0.8 cosine splits into bins k and n−k with magnitude 0.4n each, so 0.16n² each. Together
    // that is 0.32n², which equals n times the sum of squares (0.32n), as Parseval with factor N
    // requires.
    const double expected = 0.16 * (double) n * n; // (amplitude n / 2)^2 in each of the two bins
    double sumPower = 0.0;
    for (int k = 0; k < n; ++k)
    {
        sumPower += power (output[(size_t) k]);
        const bool lit = k == bin || k == n - bin;
        EXPECT_NEAR (power (output[(size_t) k]), lit ? expected : 0.0, 1e-5 * expected) << "bin " << k;
    }
    EXPECT_NEAR (sumPower, n * sumSquares, 1e-5 * n * sumSquares);
}

TEST_P (FftSizes, InPlaceEqualsOutOfPlace)
{
    const int n = GetParam();
    // Bin 2.5 fills every output bin, so any overlap between reading input and writing output in
    // place would show as a mismatch, which the exact comparison catches.
    auto data = exponential (n, 2.5, 0.3);
    const auto copy = data;
    tplatform::ComplexFft fft (n);
    std::vector<std::complex<float>> separate ((size_t) n);
    fft.forward (copy.data(), separate.data());
    fft.forward (data.data(), data.data());
    for (int k = 0; k < n; ++k)
        EXPECT_EQ (data[(size_t) k], separate[(size_t) k]);
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, FftSizes, testing::Values (8, 64, 1024, 4096));

TEST (FftThreads, TwoThreadsCreateAndTransformAtOnce)
{
    // Each thread builds its own transforms (plans are made under a lock) and runs them while
    // the other does the same; every result must still be exact.
    auto work = [] (int bin, int& failures)
    {
        for (int round = 0; round < 200; ++round)
        {
            // Sizes cycle through 256, 512 and 1024, so both threads keep making plans for the
            // same sizes at the same time.
            const int n = 256 << (round % 3);
            tplatform::ComplexFft fft (n);
            const auto input = exponential (n, bin);
            std::vector<std::complex<float>> output ((size_t) n);
            fft.forward (input.data(), output.data());
            for (int k = 0; k < n; ++k)
                if (std::abs (power (output[(size_t) k]) - (k == bin ? (double) n * n : 0.0)) > 1e-6 * n * n)
                    ++failures;
        }
    };

    int failuresA = 0, failuresB = 0;
    // std::ref is needed because std::thread copies its arguments. Each thread writes only its own
    // counter.
    std::thread a (work, 5, std::ref (failuresA));
    std::thread b (work, 17, std::ref (failuresB));
    a.join();
    b.join();
    EXPECT_EQ (failuresA, 0);
    EXPECT_EQ (failuresB, 0);
}

TEST (FftEdges, EmptyAndNegativeSizesDoNothing)
{
    for (const int n : { 0, -4 })
    {
        tplatform::ComplexFft fft (n);
        // A size of zero or below gives an empty transform, and forward leaves even the aliased
        // buffer untouched.
        EXPECT_EQ (fft.size(), 0);
        std::complex<float> untouched { 1.0f, 2.0f };
        fft.forward (&untouched, &untouched);
        EXPECT_EQ (untouched, std::complex<float> (1.0f, 2.0f));
    }
}
