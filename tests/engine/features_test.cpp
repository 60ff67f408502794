/*
 * Tests frame feature extraction: the frame grid, silence handling, the power spectrum and its
 * window, cepstra against a double-precision reference, mel filter shapes, loudness levels and
 * floor, onset fluxes, and the row layout. The tests read the row layout as follows. Columns 0 to
 * 11 hold cepstra and 12 to 23 their slopes. Column 24 is floored loudness and 25 its slope.
 * Columns 26 to 31 hold six group fluxes and 32 to 34 hold level averages and slopes. With 24
 * semitone bins, semitones take 32 to 55 and the level block moves to 56 to 58.
 */
#include "frame_features.h"

#include "EngineSettings.h"
#include "warped_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace
{

constexpr double twoPi = 2.0 * std::numbers::pi;

// The sample count truncates seconds × sampleRate.
std::vector<float> sine (double hz, double amplitude, double seconds, double sampleRate)
{
    std::vector<float> x (static_cast<size_t> (seconds * sampleRate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (amplitude * std::sin (twoPi * hz * static_cast<double> (i) / sampleRate));
    return x;
}

// Uses the engine's default feature parameters unless a test passes its own.
talign::Features features (const std::vector<float>& x, double sampleRate, talign::FeatureParams params = corvane::featureParams())
{
    return talign::computeFeatures (x.data(), static_cast<long> (x.size()), sampleRate, params);
}

// Start of frame i in the row-major matrix of f.dims columns.
const float* row (const talign::Features& f, int i)
{
    return f.matrix.data() + static_cast<size_t> (i) * static_cast<size_t> (f.dims);
}

//==============================================================================
TEST (FrameGrid, CountsFramesFromTheHopAndLaysOutTheRows)
{
    struct Case { long samples; double sampleRate; int semitones; int frames; int hop; int dims; };
    // Frames equal samples / hop rounded down, plus one: 989 / 110 gives 9 frames and 990 gives
    // 10. Zero samples still give one frame. Twenty-four semitone bins add 24 columns to the 35.
    const Case cases[] = {
        { 0, 44100, 0, 1, 110, 35 },
        { 989, 44100, 0, 9, 110, 35 },
        { 990, 44100, 0, 10, 110, 35 },
        { 1000, 44100, 0, 10, 110, 35 },
        { 1200, 48000, 0, 11, 120, 35 },
        { 1000, 44100, 24, 10, 110, 59 },
    };

    for (const auto& c : cases)
    {
        auto params = corvane::featureParams();
        params.semitoneBins = c.semitones;
        const std::vector<float> x (static_cast<size_t> (c.samples), 0.0f);
        const auto f = features (x, c.sampleRate, params);

        SCOPED_TRACE (testing::Message() << c.samples << " samples at " << c.sampleRate << " Hz");
        EXPECT_EQ (f.frames, c.frames);
        EXPECT_EQ (f.hop, c.hop);
        EXPECT_EQ (f.dims, c.dims);
        EXPECT_EQ (f.sampleRate, c.sampleRate);
        EXPECT_EQ (f.matrix.size(), static_cast<size_t> (c.frames * c.dims));
        EXPECT_EQ (f.loudnessDb.size(), static_cast<size_t> (c.frames));
        EXPECT_EQ (f.onset.size(), static_cast<size_t> (c.frames));
    }
}

TEST (FrameGrid, EmptyAndSilentSignalsReadAsSilence)
{
    // Null input of length zero still yields one frame, at the -120 dB floor with no onset.
    const auto empty = talign::computeFeatures (nullptr, 0, 44100.0, corvane::featureParams());
    ASSERT_EQ (empty.frames, 1);
    EXPECT_EQ (empty.loudnessDb, std::vector<float> { -120.0f });
    EXPECT_EQ (empty.onset, std::vector<float> { 0.0f });
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR (row (empty, 0)[k], 0.0f, 1e-4f) << "cepstrum " << k + 1;

    const auto silent = features (std::vector<float> (44100, 0.0f), 44100.0);
    for (int i = 0; i < silent.frames; ++i)
    {
        ASSERT_EQ (silent.loudnessDb[static_cast<size_t> (i)], -120.0f) << "frame " << i;
        ASSERT_EQ (silent.onset[static_cast<size_t> (i)], 0.0f) << "frame " << i;
        for (int g = 0; g < 6; ++g)
            ASSERT_EQ (row (silent, i)[26 + g], 0.0f) << "frame " << i;
    }
}

//==============================================================================
TEST (PowerSpectrum, UsesTheNextPowerOfTwoAndAHannWindowWithoutZeroEnds)
{
    struct Case { int length; int size; };
    // The FFT size is the next power of two at or above the window length; 32 stays 32 and 514
    // becomes 1024.
    for (const auto& c : { Case { 32, 32 }, Case { 472, 512 }, Case { 514, 1024 }, Case { 1764, 2048 },
                           Case { 1920, 2048 }, Case { 3749, 4096 }, Case { 4080, 4096 } })
    {
        const talign::PowerSpectrum analyser (c.length);
        EXPECT_EQ (analyser.fftSize(), c.size) << "window " << c.length;
        EXPECT_EQ (analyser.bins(), c.size / 2 + 1);
    }

    const talign::PowerSpectrum analyser (472);
    const auto& w = analyser.window();
    ASSERT_EQ (w.size(), 472u);
    EXPECT_GT (w.front(), 0.0f);
    EXPECT_EQ (w.front(), w.back());
    // The Hann window is sampled at half-sample offsets, (j + 0.5) / N, so both ends are nonzero
    // and equal.
    EXPECT_FLOAT_EQ (w[100], static_cast<float> (0.5 - 0.5 * std::cos (twoPi * 100.5 / 472)));
}

// The spectrum of frames inside and at both ends of a signal, against a direct DFT of the
// windowed samples (zeros outside the signal).
TEST (PowerSpectrum, MatchesADirectTransformOfTheWindowedFrame)
{
    const int length = 50; // not a power of two: the frame is zero-padded to 64
    warpedvoice::Random random (3);
    std::vector<float> x (300);
    for (auto& v : x)
        v = static_cast<float> (random.between (-1.0, 1.0));

    talign::PowerSpectrum analyser (length);
    const int size = analyser.fftSize();

    // Centres 0, 7, 299 and 320 put part or all of the frame outside the signal, where samples
    // count as zero.
    for (const long centre : { 0L, 7L, 150L, 290L, 299L, 320L })
    {
        const float* power = analyser.compute (x.data(), static_cast<long> (x.size()), centre);

        for (int k = 0; k <= size / 2; ++k)
        {
            std::complex<double> sum;
            for (int j = 0; j < length; ++j)
            {
                // The frame starts length / 2 samples before the centre.
                const long index = centre - length / 2 + j;
                if (index >= 0 && index < static_cast<long> (x.size()))
                    sum += static_cast<double> (x[static_cast<size_t> (index)]) * analyser.window()[static_cast<size_t> (j)]
                         * std::polar (1.0, -twoPi * j * k / size);
            }
            // The tolerance grows with the power, so large bins are checked relatively.
            ASSERT_NEAR (power[k], std::norm (sum), 1e-4 * (1.0 + std::norm (sum))) << "centre " << centre << " bin " << k;
        }
    }
}

TEST (PowerSpectrum, InfiniteInputGivesInfinitePower)
{
    std::vector<float> x (64, 0.0f);
    x[32] = HUGE_VALF;
    talign::PowerSpectrum analyser (64);
    const float* power = analyser.compute (x.data(), 64, 32);
    EXPECT_TRUE (std::isinf (power[1]) && power[1] > 0.0f);
}

// The cepstra of one frame, computed here from the definitions in double precision: a direct DFT
// of the windowed frame, triangles on the mel scale from 60 Hz to min(11 kHz, 0.95 of Nyquist),
// band levels floored at -100 dB, and a cosine transform over the bands.
std::vector<double> referenceCepstra (const std::vector<float>& x, long centre, double sampleRate, int bands)
{
    const auto params = corvane::featureParams();
    // The window is melWindowSec long, never under 64 samples, zero-padded to a power of two.
    const int length = std::max (64, static_cast<int> (std::lround (params.melWindowSec * sampleRate)));
    int size = 1;
    while (size < length)
        size *= 2;

    // Twiddle factors for one size. The index (j × k) mod size picks the right one for each term.
    std::vector<std::complex<double>> turn (static_cast<size_t> (size));
    for (int m = 0; m < size; ++m)
        turn[static_cast<size_t> (m)] = std::polar (1.0, -twoPi * m / size);

    std::vector<double> frame (static_cast<size_t> (size), 0.0);
    for (int j = 0; j < length; ++j)
    {
        const long index = centre - length / 2 + j;
        if (index >= 0 && index < static_cast<long> (x.size()))
            frame[static_cast<size_t> (j)] = x[static_cast<size_t> (index)] * (0.5 - 0.5 * std::cos (twoPi * (j + 0.5) / length));
    }

    std::vector<double> power (static_cast<size_t> (size / 2 + 1));
    for (int k = 0; k <= size / 2; ++k)
    {
        std::complex<double> sum;
        for (int j = 0; j < size; ++j)
            sum += frame[static_cast<size_t> (j)] * turn[static_cast<size_t> ((static_cast<long> (j) * k) % size)];
        power[static_cast<size_t> (k)] = std::norm (sum);
    }

    const auto mel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    const double melLow = mel (60.0), melHigh = mel (std::min (11000.0, 0.95 * sampleRate / 2.0));
    // Band edges lie evenly on the mel scale in bands + 1 steps. Band b uses edges b, b + 1 and b
    // + 2 as its lower end, peak and upper end.
    const auto edge = [&] (int j) { return 700.0 * (std::pow (10.0, (melLow + j * (melHigh - melLow) / (bands + 1)) / 2595.0) - 1.0); };

    std::vector<double> levels (static_cast<size_t> (bands));
    for (int b = 0; b < bands; ++b)
    {
        const double lower = edge (b), centreHz = edge (b + 1), upper = edge (b + 2);
        double energy = 0.0;
        for (int k = 0; k <= size / 2; ++k)
        {
            const double u = k * sampleRate / size;
            // Bins exactly on the lower edge weigh zero and bins on the centre weigh one.
            if (lower < u && u <= centreHz)
                energy += (u - lower) / (centreHz - lower) * power[static_cast<size_t> (k)];
            else if (centreHz < u && u < upper)
                energy += (upper - u) / (upper - centreHz) * power[static_cast<size_t> (k)];
        }
        // The 1e-12 keeps an empty band from taking the log of zero.
        levels[static_cast<size_t> (b)] = 10.0 * std::log10 (energy + 1e-12);
    }

    std::vector<double> cepstra;
    for (int k = 1; k <= 12; ++k)
    {
        double sum = 0.0;
        for (int i = 0; i < bands; ++i)
            sum += std::max (-100.0, levels[static_cast<size_t> (i)]) * std::cos (std::numbers::pi * k * (i + 0.5) / bands);
        cepstra.push_back (sum / bands);
    }

    return cepstra;
}

TEST (Cepstra, MatchAReferenceComputedFromTheirDefinition)
{
    // Two quiet tones: the bands near them read tens of dB above the floor, those far from them
    // fall below -100 dB, so the floor shapes the cepstra as much as the band edges do.
    for (const double sampleRate : { 44100.0, 16000.0 })
    {
        std::vector<float> x (static_cast<size_t> (0.2 * sampleRate));
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            x[i] = static_cast<float> (1e-3 * std::sin (twoPi * 300.0 * t) + 1e-3 * std::sin (twoPi * 2500.0 * t + 1.0));
        }

        const auto f = features (x, sampleRate);
        // Frame 40 is centred on sample 40 × hop.
        const long centre = 40L * f.hop;
        const auto expected = referenceCepstra (x, centre, sampleRate, corvane::featureParams().melBands);

        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR (row (f, 40)[k], expected[static_cast<size_t> (k)], 2e-3) << "cepstrum " << k + 1 << " at " << sampleRate << " Hz";
    }
}

//==============================================================================
TEST (MelFilters, AreTrianglesOnTheMelScaleThatEachReadSomething)
{
    const double sampleRate = 44100.0;
    const int fftSize = 2048;
    // At 44.1 kHz a 2048-point FFT has bins about 21.5 Hz wide.
    const auto filters = talign::melFilters (40, fftSize, sampleRate, 60.0, 11000.0);
    ASSERT_EQ (filters.size(), 40u);

    int previousPeak = -1;
    for (const auto& filter : filters)
    {
        ASSERT_EQ (filter.size(), static_cast<size_t> (fftSize / 2 + 1));
        const auto peak = std::max_element (filter.begin(), filter.end());
        EXPECT_GT (*peak, 0.0f);
        EXPECT_LE (*peak, 1.0f);

        // One contiguous run of weights that rises to the peak and falls after it.
        const auto first = std::find_if (filter.begin(), filter.end(), [] (float w) { return w > 0.0f; });
        const auto end = std::find_if (first, filter.end(), [] (float w) { return w == 0.0f; });
        EXPECT_TRUE (std::all_of (end, filter.end(), [] (float w) { return w == 0.0f; }));
        EXPECT_TRUE (std::is_sorted (first, peak + 1));
        EXPECT_TRUE (std::is_sorted (peak, end, std::greater<float>()));

        const int peakBin = static_cast<int> (peak - filter.begin());
        EXPECT_GT (peakBin, previousPeak);
        previousPeak = peakBin;
    }

    // Above 60 Hz up to 11 kHz: nothing below the first edge or beyond the last.
    EXPECT_EQ (filters.front()[static_cast<size_t> (60.0 * fftSize / sampleRate)], 0.0f);
    EXPECT_EQ (filters.back()[static_cast<size_t> (11000.0 * fftSize / sampleRate) + 1], 0.0f);
}

TEST (MelFilters, ATriangleBetweenTwoBinsReadsTheBinNearestItsCentre)
{
    // 24 filters over 60 .. 1000 Hz with 1378 Hz bins: every triangle falls between bins 0 and 1.
    const double sampleRate = 44100.0;
    const int fftSize = 32;
    const auto filters = talign::melFilters (24, fftSize, sampleRate, 60.0, 1000.0);

    const auto mel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    for (size_t b = 0; b < filters.size(); ++b)
    {
        // Filter b peaks at the (b + 1)-th of 25 equal mel steps from 60 Hz to 1000 Hz.
        const double centreMel = mel (60.0) + (static_cast<double> (b) + 1.0) * (mel (1000.0) - mel (60.0)) / 25.0;
        const double centreHz = 700.0 * (std::pow (10.0, centreMel / 2595.0) - 1.0);
        const auto bin = static_cast<size_t> (std::lround (centreHz * fftSize / sampleRate));

        for (size_t j = 0; j < filters[b].size(); ++j)
            EXPECT_EQ (filters[b][j], j == bin ? 1.0f : 0.0f) << "filter " << b << " bin " << j;
    }
}

//==============================================================================
TEST (Loudness, AFullScaleSineReadsAboutMinusThreeDecibels)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        // A full-scale sine has RMS 1/√2, which is 20 log10 (0.707) ≈ -3.01 dB. Ten frames are
        // skipped at each end, away from the signal edges.
        const auto f = features (sine (1000.0, 1.0, 1.0, sampleRate), sampleRate);
        for (int i = 10; i < f.frames - 10; ++i)
            ASSERT_NEAR (f.loudnessDb[static_cast<size_t> (i)], -3.01f, 0.05f) << "frame " << i << " at " << sampleRate;

        // Half an amplitude is 6 dB less.
        const auto half = features (sine (1000.0, 0.5, 1.0, sampleRate), sampleRate);
        EXPECT_NEAR (half.loudnessDb[200], -9.03f, 0.05f);
    }
}

// With fewer than ten frames the floor index is 0: the floored loudness is at least the quietest
// frame plus 6 dB.
TEST (Loudness, FewFramesFloorAtTheirQuietestPlusSixDecibels)
{
    auto x = sine (1000.0, 0.5, 0.0125, 44100.0); // 551 samples: 6 frames
    // Zeroing the first 250 samples makes at least one frame read the -120 dB floor.
    std::fill (x.begin(), x.begin() + 250, 0.0f);
    const auto f = features (x, 44100.0);
    ASSERT_EQ (f.frames, 6);

    const float quietest = *std::min_element (f.loudnessDb.begin(), f.loudnessDb.end());
    EXPECT_EQ (quietest, -120.0f);
    for (int i = 0; i < f.frames; ++i)
        EXPECT_EQ (row (f, i)[24], std::max (quietest + 6.0f, f.loudnessDb[static_cast<size_t> (i)])) << "frame " << i;
}

//==============================================================================
TEST (Onsets, PeakWhereAToneStartsAfterSilence)
{
    const double sampleRate = 44100.0;
    auto x = sine (440.0, 0.3, 1.0, sampleRate);
    std::fill (x.begin(), x.begin() + 22050, 0.0f); // the tone starts at 0.5 s: frame 200.45

    const auto f = features (x, sampleRate);
    EXPECT_EQ (f.onset[0], 0.0f);

    // The frame with the strongest onset must lie within four frames of the true start.
    const auto peak = std::max_element (f.onset.begin(), f.onset.end()) - f.onset.begin();
    EXPECT_NEAR (static_cast<double> (peak), 200.5, 4.0);
    EXPECT_GT (f.onset[static_cast<size_t> (peak)], 10.0f);

    // Onset strength is the sum of the group fluxes; each group dimension is log1p (flux / 6).
    for (int i = 0; i < f.frames; ++i)
    {
        ASSERT_GE (f.onset[static_cast<size_t> (i)], 0.0f);
        float sum = 0.0f;
        for (int g = 0; g < 6; ++g)
            sum += std::expm1 (row (f, i)[26 + g]) * 6.0f;
        ASSERT_NEAR (sum, f.onset[static_cast<size_t> (i)], 1e-3f * (1.0f + f.onset[static_cast<size_t> (i)])) << "frame " << i;
    }

    // Silence gives no onsets at all, a steady tone far less than its start.
    EXPECT_EQ (f.onset[100], 0.0f);
    EXPECT_LT (f.onset[300], 0.25f * f.onset[static_cast<size_t> (peak)]);
}

//==============================================================================
// Slopes and averages of a sung phrase against the values they are built from.
TEST (RowLayout, SlopesAndLevelAveragesFollowTheirOwnColumns)
{
    const auto score = warpedvoice::makeScore (3.0, 5);
    const auto x = warpedvoice::render (score, {}, 3.0, 44100.0, 1);
    const auto f = features (x, 44100.0);
    const int n = f.frames;
    const int r1 = 20, r2 = 60;

    // Centred means of floored loudness over ±20 and ±60 frames, clipped at the signal ends.
    std::vector<double> shortAvg (static_cast<size_t> (n)), longAvg (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        for (const auto& [r, avg] : { std::pair { r1, &shortAvg }, std::pair { r2, &longAvg } })
        {
            double sum = 0.0;
            const int lo = std::max (0, i - r), hi = std::min (n - 1, i + r);
            for (int t = lo; t <= hi; ++t)
                sum += row (f, t)[24];
            (*avg)[static_cast<size_t> (i)] = sum / (hi - lo + 1);
        }
    }

    for (int i = 0; i < n; ++i)
    {
        // Slopes span ±4 frames, clipped at the ends. The span divides the difference, so frame 0
        // divides by 4 and an interior frame by 8.
        const int lo4 = std::max (0, i - 4), hi4 = std::min (n - 1, i + 4);
        const float s4 = static_cast<float> (std::max (1, hi4 - lo4));
        for (int k = 0; k < 12; ++k)
            ASSERT_FLOAT_EQ (row (f, i)[12 + k], (row (f, hi4)[k] - row (f, lo4)[k]) / s4) << "frame " << i;
        ASSERT_FLOAT_EQ (row (f, i)[25], (row (f, hi4)[24] - row (f, lo4)[24]) / s4) << "frame " << i;

        const auto slope = [&] (const std::vector<double>& avg, int r)
        {
            const int lo = std::max (0, i - r), hi = std::min (n - 1, i + r);
            // The slope of a level average is its difference across the clipped span per frame,
            // scaled by the radius.
            return (avg[static_cast<size_t> (hi)] - avg[static_cast<size_t> (lo)]) / std::max (1, hi - lo) * r;
        };
        ASSERT_NEAR (row (f, i)[32], shortAvg[static_cast<size_t> (i)], 1e-3) << "frame " << i;
        ASSERT_NEAR (row (f, i)[33], slope (shortAvg, r1), 1e-3) << "frame " << i;
        ASSERT_NEAR (row (f, i)[34], slope (longAvg, r2), 1e-3) << "frame " << i;
        // Flooring never lowers the loudness.
        ASSERT_GE (row (f, i)[24], f.loudnessDb[static_cast<size_t> (i)]);
    }
}

TEST (SemitoneBlock, ReadsTheSungNoteRelativeToTheLoudestBand)
{
    auto params = corvane::featureParams();
    params.semitoneBins = 24;

    // A3 (220 Hz) is semitone band 17 above E2 (82.41 Hz).
    const auto f = features (sine (220.0, 0.5, 1.0, 44100.0), 44100.0, params);
    ASSERT_EQ (f.dims, 59);

    for (int i = 20; i < f.frames - 20; ++i)
    {
        const float* semitones = row (f, i) + 32;
        // Semitone values are relative to the loudest band, which reads 0, and floored at -40.
        EXPECT_EQ (*std::max_element (semitones, semitones + 24), 0.0f);
        EXPECT_EQ (semitones[17], 0.0f) << "frame " << i;
        for (int m = 0; m < 24; ++m)
            EXPECT_GE (semitones[m], -40.0f);
    }

    // The level block moves behind the semitone block.
    const auto without = features (sine (220.0, 0.5, 1.0, 44100.0), 44100.0);
    // With semitones on, the three level columns move from 32 to 56 unchanged.
    for (int i = 0; i < f.frames; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ (row (f, i)[56 + k], row (without, i)[32 + k]);
}

} // namespace
