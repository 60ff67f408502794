// The shared measurements are themselves checked against signals of known pitch, onset and level,
// since every other suite trusts them.
#include "measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;

// Harmonic tone with a -12 dB/octave tilt and a starting phase per harmonic.
std::vector<float> harmonicTone (double hz, double seconds, int harmonics)
{
    // Harmonics stop below 0.45 of the rate, so none alias. Harmonic k has amplitude 0.3/k², which
    // is -12 dB per octave, and a phase of 0.7k so the waveform is not a plain sum of sines
    // starting at zero.
    std::vector<float> x ((size_t) (seconds * rate));
    for (int k = 1; k <= harmonics && k * hz < 0.45 * rate; ++k)
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += (float) (0.3 / (k * k) * std::sin (2.0 * pi * k * hz * (double) i / rate + 0.7 * k));
    return x;
}
} // namespace

class PitchEstimate : public testing::TestWithParam<double>
{
};

TEST_P (PitchEstimate, HarmonicToneWithinOneCent)
{
    const double hz = GetParam();
    for (const int harmonics : { 1, 12 })
    {
        // Both the pure sine and the twelve-harmonic tone must land within one cent. Only 0.1 s
        // (4410 samples) is given, even at 82.41 Hz.
        const auto x = harmonicTone (hz, 0.1, harmonics);
        const double measured = testsupport::estimatePitchHz (x.data(), x.size(), rate);
        EXPECT_NEAR (testsupport::centsBetween (measured, hz), 0.0, 1.0) << hz << " Hz, " << harmonics << " harmonics";
    }
}

INSTANTIATE_TEST_SUITE_P (Tones, PitchEstimate, testing::Values (82.41, 110.0, 196.0, 233.08, 311.13, 440.0, 587.33, 880.0));

TEST (PitchEstimateEdges, NoiseSilenceAndShortInputGiveZero)
{
    std::vector<float> noise (4096);
    uint32_t state = 12345;
    for (auto& s : noise)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state, scaled to [-0.5, 0.5).
        s = (float) ((double) (state >> 8) / 16777216.0 - 0.5);
    }
    const std::vector<float> silence (4096, 0.0f);
    // 10 ms is 441 samples, a single period of 100 Hz, which counts as too short and must give 0.
    const auto shortTone = harmonicTone (100.0, 0.01, 5);

    EXPECT_EQ (testsupport::estimatePitchHz (noise.data(), noise.size(), rate), 0.0);
    EXPECT_EQ (testsupport::estimatePitchHz (silence.data(), silence.size(), rate), 0.0);
    EXPECT_EQ (testsupport::estimatePitchHz (shortTone.data(), shortTone.size(), rate), 0.0);
}

TEST (OnsetDetector, FindsBurstsAtTheirHalfAmplitudePoint)
{
    // Bursts with a 20 ms linear attack at different levels: the half-amplitude point lies 10 ms
    // after each burst starts, whatever its level.
    const std::vector<double> startsSec { 0.3, 0.9, 1.35, 2.2 };
    const std::vector<double> levels { 0.5, 0.1, 0.3, 0.08 };
    std::vector<float> x ((size_t) (3.0 * rate), 0.0f);
    for (size_t b = 0; b < startsSec.size(); ++b)
    {
        const auto start = (size_t) (startsSec[b] * rate);
        for (size_t i = 0; i < (size_t) (0.3 * rate); ++i)
        {
            // The attack rises linearly over 882 samples (20 ms), so half amplitude is reached 10
            // ms after the start. Levels differ by up to about 16 dB (0.5 against 0.08), and the
            // detector must still place every burst at that point.
            const double attack = std::min (1.0, (double) i / (0.02 * rate));
            x[start + i] = (float) (levels[b] * attack * std::sin (2.0 * pi * 220.0 * (double) i / rate));
        }
    }

    const auto onsets = testsupport::detectOnsetsSec (x.data(), x.size(), rate);
    ASSERT_EQ (onsets.size(), startsSec.size());
    for (size_t b = 0; b < onsets.size(); ++b)
        EXPECT_NEAR (onsets[b], startsSec[b] + 0.01, 0.002) << "burst " << b;
}

TEST (OnsetErrors, NearestWithinToleranceElseNaN)
{
    // 1.0 against 1.01 gives -0.01 and 2.02 against 2.0 gives +0.02. For 5.0 the nearest truth,
    // 3.0, is 2 s away, beyond 0.05, so it gives NaN. The result has one entry per detected onset.
    const auto errors = testsupport::onsetErrorsSec ({ 1.0, 2.02, 5.0 }, { 1.01, 2.0, 3.0 }, 0.05);
    ASSERT_EQ (errors.size(), 3u);
    EXPECT_NEAR (errors[0], -0.01, 1e-12);
    EXPECT_NEAR (errors[1], 0.02, 1e-12);
    EXPECT_TRUE (std::isnan (errors[2]));
}

TEST (RmsDb, SineAndSilence)
{
    const auto sine = harmonicTone (1000.0, 1.0, 1);
    std::vector<float> fullScale (sine.size());
    // Dividing by 0.3 undoes harmonicTone's amplitude. A full-scale sine has an RMS of 1/√2, which
    // is -3.0103 dB.
    for (size_t i = 0; i < sine.size(); ++i)
        fullScale[i] = sine[i] / 0.3f;
    EXPECT_NEAR (testsupport::rmsDb (fullScale.data(), fullScale.size()), -3.0103, 0.01);

    const std::vector<float> silence (100, 0.0f);
    // Silence and an empty null input both return the floor of -200 dB instead of minus infinity.
    EXPECT_EQ (testsupport::rmsDb (silence.data(), silence.size()), -200.0);
    EXPECT_EQ (testsupport::rmsDb (nullptr, 0), -200.0);
}
