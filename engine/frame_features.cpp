#include "frame_features.h"
#include "parameter_checks.h"
#include "stop_check.h"

#include "dsp/ComplexFft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace talign
{

namespace simd
{
    // Four floats side by side, which GCC and Clang keep in one SIMD register.
    typedef float Float4 __attribute__ ((vector_size (16)));
    typedef int Int4 __attribute__ ((vector_size (16)));

    inline Float4 load (const float* p) noexcept
    {
        Float4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    inline void store (float* p, Float4 v) noexcept
    {
        std::memcpy (p, &v, sizeof (v));
    }
}

namespace
{
    constexpr int cepstra = 12;

    template <typename V>
    struct SplitBins
    {
        V power;  // of bin k
        V mirror; // of bin half - k
    };

    // Powers of bins k and half - k of a real frame's N-point transform, from bin a = Z[k] and the
    // conjugate b of bin Z[half - k] of the half-size transform of its sample pairs, and the
    // twiddle w = e^(-2 pi i k / N). With E = (a + b) / 2 and O = (a - b) / 2i, the transforms of
    // the even and of the odd samples, bin k is E + w O and bin half - k the conjugate of E - w O.
    // V is float, or Float4 for four bins at once.
    template <typename V>
    SplitBins<V> splitBins (V ar, V ai, V br, V bi, V wr, V wi) noexcept
    {
        const V evenRe = 0.5f * (ar + br), evenIm = 0.5f * (ai + bi);
        const V oddRe = 0.5f * (ai - bi), oddIm = -0.5f * (ar - br);
        const V turnedRe = wr * oddRe - wi * oddIm;
        const V turnedIm = wr * oddIm + wi * oddRe;

        const V re = evenRe + turnedRe, im = evenIm + turnedIm;
        const V mirrorRe = evenRe - turnedRe, mirrorIm = evenIm - turnedIm;
        return { re * re + im * im, mirrorRe * mirrorRe + mirrorIm * mirrorIm };
    }
    constexpr int slopeRadiusFrames = 4;
    constexpr double bandFloorDb = -100.0; // lowest band level, so silence does not dominate

    int powerOfTwoAtLeast (int length)
    {
        int size = 1;
        while (size < length)
            size *= 2;
        return size;
    }

    int windowSamples (double seconds, double sampleRate, int least)
    {
        return std::max (least, static_cast<int> (std::lround (seconds * sampleRate)));
    }

    // 10 log10 through the natural logarithm, which the maths library computes faster.
    constexpr double decibelsPerNeper = 10.0 / std::numbers::ln10;

    double decibels (double energy)
    {
        return decibelsPerNeper * std::log (energy + 1e-12);
    }

    // Value at index frames / 10 in ascending order, the floor under which a frame counts as the
    // take's background.
    float lowTenth (std::vector<float>& values)
    {
        const auto index = static_cast<std::ptrdiff_t> (values.size() / 10);
        std::nth_element (values.begin(), values.begin() + index, values.end());
        return values[static_cast<size_t> (index)];
    }

    // Semitone bands m = 0 .. S-1 from E2 upwards: the bins within a quarter tone of each centre.
    struct SemitoneBands
    {
        std::vector<int> lo, hi;

        SemitoneBands (int count, int fftSize, double sampleRate)
        {
            const double below = std::pow (2.0, -1.0 / 24.0);
            const double above = std::pow (2.0, 1.0 / 24.0);
            const int lastBin = fftSize / 2;

            for (int m = 0; m < count; ++m)
            {
                const double hz = 82.41 * std::pow (2.0, m / 12.0);
                auto first = static_cast<long> (std::ceil (hz * below * fftSize / sampleRate));
                auto last = static_cast<long> (std::floor (hz * above * fftSize / sampleRate));

                if (first > last)
                    first = last = std::lround (hz * fftSize / sampleRate);

                // Bands reaching above half the sample rate read the last bin.
                lo.push_back (static_cast<int> (std::clamp (first, 0L, static_cast<long> (lastBin))));
                hi.push_back (static_cast<int> (std::clamp (last, 0L, static_cast<long> (lastBin))));
            }
        }
    };

    // Running means of the floored loudness over windows of +-radius frames, clipped at both ends.
    std::vector<double> levelAverage (const std::vector<double>& prefix, int radius)
    {
        const int frames = static_cast<int> (prefix.size()) - 1;
        std::vector<double> average (static_cast<size_t> (frames));

        for (int i = 0; i < frames; ++i)
        {
            const int lo = std::max (0, i - radius);
            const int hi = std::min (frames - 1, i + radius);
            average[static_cast<size_t> (i)] = (prefix[static_cast<size_t> (hi + 1)] - prefix[static_cast<size_t> (lo)])
                                             / static_cast<double> (hi - lo + 1);
        }

        return average;
    }

    // Slope of a curve over +-radius frames (clipped), scaled by radius.
    double spanSlope (const std::vector<double>& curve, int i, int radius)
    {
        const int frames = static_cast<int> (curve.size());
        const int lo = std::max (0, i - radius);
        const int hi = std::min (frames - 1, i + radius);
        return (curve[static_cast<size_t> (hi)] - curve[static_cast<size_t> (lo)]) / std::max (1, hi - lo) * radius;
    }
}

//==============================================================================
PowerSpectrum::PowerSpectrum (int windowLength)
    : length (windowLength),
      size (powerOfTwoAtLeast (windowLength)),
      half (std::max (1, size / 2)),
      fft (std::make_unique<tplatform::ComplexFft> (half)),
      fullFft (std::make_unique<tplatform::ComplexFft> (size)),
      windowValues (static_cast<size_t> (windowLength)),
      input (static_cast<size_t> (size)),
      output (static_cast<size_t> (size)),
      twiddleRe (static_cast<size_t> (half) + 1),
      twiddleIm (static_cast<size_t> (half) + 1),
      power (static_cast<size_t> (size / 2 + 1))
{
    const double twoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < length; ++i)
        windowValues[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / length));

    for (int k = 0; k <= half; ++k)
    {
        twiddleRe[static_cast<size_t> (k)] = static_cast<float> (std::cos (twoPi * k / size));
        twiddleIm[static_cast<size_t> (k)] = static_cast<float> (-std::sin (twoPi * k / size));
    }
}

PowerSpectrum::~PowerSpectrum() = default;

const float* PowerSpectrum::compute (const float* x, long n, long centre) noexcept
{
    const long first = centre - length / 2;

    // Only the part of the window that overlaps the signal is read; the rest of the frame is zero.
    // The frame's N real samples are the N/2 complex inputs, read as plain floats.
    const long from = std::clamp (-first, 0L, static_cast<long> (length));
    const long to = std::clamp (n - first, from, static_cast<long> (length));
    float* frame = reinterpret_cast<float*> (input.data());
    const float* w = windowValues.data();

    std::fill (frame, frame + from, 0.0f);
    long k = from;
    for (; k + 4 <= to; k += 4)
        simd::store (frame + k, simd::load (x + first + k) * simd::load (w + k));
    for (; k < to; ++k)
        frame[k] = x[first + k] * w[k];
    std::fill (frame + to, frame + size, 0.0f);

    if (size == 1 || ! splitHalfTransform())
        fullTransform();

    return power.data();
}

bool PowerSpectrum::splitHalfTransform() noexcept
{
    fft->forward (input.data(), output.data());

    const float* z = reinterpret_cast<const float*> (output.data());
    float* p = power.data();

    p[0] = (z[0] + z[1]) * (z[0] + z[1]);
    p[half] = (z[0] - z[1]) * (z[0] - z[1]);
    bool finite = std::isfinite (p[0]) && std::isfinite (p[half]);

    // Four bins k .. k+3 at a time with their mirrors, while the two groups stay apart.
    int k = 1;
    simd::Int4 finiteLanes = simd::Int4 {} - 1;
    const simd::Float4 largest = simd::Float4 {} + std::numeric_limits<float>::max();

    for (; 2 * k + 6 < half; k += 4)
    {
        const float* ahead = z + 2 * k;
        const float* behind = z + 2 * (half - k - 3);
        const simd::Float4 a0 = simd::load (ahead), a1 = simd::load (ahead + 4);
        const simd::Float4 b0 = simd::load (behind), b1 = simd::load (behind + 4);

        const auto bins = splitBins (__builtin_shufflevector (a0, a1, 0, 2, 4, 6),
                                     __builtin_shufflevector (a0, a1, 1, 3, 5, 7),
                                     __builtin_shufflevector (b0, b1, 6, 4, 2, 0),
                                     -__builtin_shufflevector (b0, b1, 7, 5, 3, 1),
                                     simd::load (twiddleRe.data() + k),
                                     simd::load (twiddleIm.data() + k));

        simd::store (p + k, bins.power);
        simd::store (p + half - k - 3, __builtin_shufflevector (bins.mirror, bins.mirror, 3, 2, 1, 0));
        finiteLanes &= (bins.power <= largest) & (bins.mirror <= largest); // false for NaN and infinity
    }

    for (int lane = 0; lane < 4; ++lane)
        finite &= finiteLanes[lane] != 0;

    for (; k <= half - k; ++k)
    {
        const auto bins = splitBins (z[2 * k], z[2 * k + 1], z[2 * (half - k)], -z[2 * (half - k) + 1],
                                     twiddleRe[static_cast<size_t> (k)], twiddleIm[static_cast<size_t> (k)]);
        p[half - k] = bins.mirror;
        p[k] = bins.power;
        finite = finite && bins.power <= std::numeric_limits<float>::max() && bins.mirror <= std::numeric_limits<float>::max();
    }

    return finite;
}

void PowerSpectrum::fullTransform() noexcept
{
    // Spread the real frame into complex values; backwards, since the frame aliases the buffer.
    const float* frame = reinterpret_cast<const float*> (input.data());
    for (int k = size - 1; k >= 0; --k)
        input[static_cast<size_t> (k)] = { frame[k], 0.0f };

    fullFft->forward (input.data(), output.data());

    for (int k = 0; k <= size / 2; ++k)
    {
        const float re = output[static_cast<size_t> (k)].real();
        const float im = output[static_cast<size_t> (k)].imag();
        power[static_cast<size_t> (k)] = (std::isinf (re) || std::isinf (im)) ? HUGE_VALF : re * re + im * im;
    }
}

//==============================================================================
std::vector<std::vector<float>> melFilters (int count, int fftSize, double sampleRate, double lowHz, double highHz)
{
    const auto mel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    const double melLow = mel (lowHz);
    const double melHigh = mel (highHz);

    std::vector<double> edges (static_cast<size_t> (std::max (0, count + 2)));
    for (int j = 0; j < count + 2; ++j)
        edges[static_cast<size_t> (j)] = 700.0 * (std::pow (10.0, (melLow + j * (melHigh - melLow) / (count + 1)) / 2595.0) - 1.0);

    const int lastBin = fftSize / 2;
    std::vector<std::vector<float>> filters (static_cast<size_t> (std::max (0, count)),
                                             std::vector<float> (static_cast<size_t> (lastBin + 1), 0.0f));

    for (int b = 0; b < count; ++b)
    {
        const double lower = edges[static_cast<size_t> (b)];
        const double centre = edges[static_cast<size_t> (b + 1)];
        const double upper = edges[static_cast<size_t> (b + 2)];
        auto& filter = filters[static_cast<size_t> (b)];
        float sum = 0.0f;

        for (int j = 0; j <= lastBin; ++j)
        {
            const double u = j * sampleRate / fftSize;
            double weight = 0.0;

            if (lower < u && u <= centre)
                weight = (u - lower) / (centre - lower);
            else if (centre < u && u < upper)
                weight = (upper - u) / (upper - centre);

            filter[static_cast<size_t> (j)] = static_cast<float> (weight);
            sum += static_cast<float> (weight);
        }

        // A triangle narrower than the bin spacing still has to read something.
        if (sum <= 0.0f)
        {
            const auto bin = std::clamp (std::lround (centre * fftSize / sampleRate), 0L, static_cast<long> (lastBin));
            filter[static_cast<size_t> (bin)] = 1.0f;
        }
    }

    return filters;
}

FilterBank::FilterBank (const std::vector<std::vector<float>>& dense)
{
    start.push_back (0);

    for (const auto& filter : dense)
    {
        const auto nonzero = [] (float w) { return w != 0.0f; };
        const auto firstIt = std::find_if (filter.begin(), filter.end(), nonzero);
        const auto lastIt = std::find_if (filter.rbegin(), filter.rend(), nonzero).base();

        firstBin.push_back (static_cast<int> (firstIt - filter.begin()));
        if (firstIt < lastIt)
            weights.insert (weights.end(), firstIt, lastIt);
        start.push_back (static_cast<int> (weights.size()));
    }
}

double FilterBank::energy (int b, const float* power) const noexcept
{
    const float* w = weights.data() + start[static_cast<size_t> (b)];
    const float* p = power + firstBin[static_cast<size_t> (b)];
    const int count = start[static_cast<size_t> (b + 1)] - start[static_cast<size_t> (b)];

    // Four running sums, so the additions need not wait for each other.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        s0 += static_cast<double> (w[k]) * static_cast<double> (p[k]);
        s1 += static_cast<double> (w[k + 1]) * static_cast<double> (p[k + 1]);
        s2 += static_cast<double> (w[k + 2]) * static_cast<double> (p[k + 2]);
        s3 += static_cast<double> (w[k + 3]) * static_cast<double> (p[k + 3]);
    }
    for (; k < count; ++k)
        s0 += static_cast<double> (w[k]) * static_cast<double> (p[k]);
    return (s0 + s1) + (s2 + s3);
}

//==============================================================================
namespace
{
    // The analysers, filter banks and tables of one call, built once and used for every frame.
    class FrameAnalysis
    {
    public:
        FrameAnalysis (const FeatureParams& params, double sampleRate)
            : melBands (params.melBands),
              semitones (std::max (0, params.semitoneBins)),
              melAnalyser (windowSamples (params.melWindowSec, sampleRate, 64)),
              shortAnalyser (windowSamples (params.shortWindowSec, sampleRate, 32)),
              semitoneAnalyser (semitones > 0 ? std::make_unique<PowerSpectrum> (windowSamples (params.semitoneWindowSec, sampleRate, 256)) : nullptr),
              semitoneBands (semitones, semitoneAnalyser != nullptr ? semitoneAnalyser->fftSize() : 0, sampleRate),
              melBank (melFilters (melBands, melAnalyser.fftSize(), sampleRate, 60.0, std::min (11000.0, 0.95 * sampleRate / 2.0))),
              onsetBank (melFilters (4 * std::max (0, params.onsetGroups), shortAnalyser.fftSize(), sampleRate,
                                     80.0, std::min (16000.0, 0.95 * sampleRate / 2.0))),
              cosines (static_cast<size_t> (cepstra * std::max (0, melBands))),
              melDb (static_cast<size_t> (std::max (0, melBands))),
              semitoneDb (static_cast<size_t> (semitones))
        {
            // Stored band by band, so that the twelve cepstra accumulate side by side.
            for (int k = 1; k <= cepstra; ++k)
                for (int i = 0; i < melBands; ++i)
                    cosines[static_cast<size_t> (i * cepstra + k - 1)] = static_cast<float> (std::cos (std::numbers::pi * k * (i + 0.5) / melBands));

            double windowEnergy = 0.0;
            for (float w : shortAnalyser.window())
                windowEnergy += static_cast<double> (w) * static_cast<double> (w);
            loudnessDivisor = static_cast<double> (shortAnalyser.fftSize()) * windowEnergy;
        }

        int onsetBands() const noexcept { return onsetBank.size(); }

        // The frame centred on sample centre: its cepstra into row[0 .. 11], its semitone block
        // into row[semitoneDim ..], its onset band levels (not yet floored) into bands; returns its
        // loudness in dB.
        float analyse (const float* x, long n, long centre, float* row, int semitoneDim, float* bands) noexcept
        {
            writeCepstra (melAnalyser.compute (x, n, centre), row);

            if (semitoneAnalyser != nullptr)
                writeSemitones (semitoneAnalyser->compute (x, n, centre), row + semitoneDim);

            const float* power = shortAnalyser.compute (x, n, centre);
            for (int b = 0; b < onsetBank.size(); ++b)
                bands[b] = static_cast<float> (std::max (bandFloorDb, decibels (onsetBank.energy (b, power))));

            return loudness (power);
        }

    private:
        void writeCepstra (const float* power, float* row) noexcept
        {
            for (int b = 0; b < melBands; ++b)
                melDb[static_cast<size_t> (b)] = static_cast<float> (std::max (bandFloorDb, decibels (melBank.energy (b, power))));

            double cepstrum[cepstra] = {};
            for (int b = 0; b < melBands; ++b)
            {
                const float* d = cosines.data() + static_cast<size_t> (b * cepstra);
                const float level = melDb[static_cast<size_t> (b)];
                for (int k = 0; k < cepstra; ++k)
                    cepstrum[k] += static_cast<double> (level * d[k]);
            }

            for (int k = 0; k < cepstra; ++k)
                row[k] = static_cast<float> ((1.0 / melBands) * cepstrum[k]);
        }

        // Each semitone band's level relative to the loudest, down to -40 dB.
        void writeSemitones (const float* power, float* block) noexcept
        {
            double loudest = -1e9;
            for (int m = 0; m < semitones; ++m)
            {
                double e = 0.0;
                for (int k = semitoneBands.lo[static_cast<size_t> (m)]; k <= semitoneBands.hi[static_cast<size_t> (m)]; ++k)
                    e += power[k];
                semitoneDb[static_cast<size_t> (m)] = decibels (e);
                loudest = std::max (loudest, semitoneDb[static_cast<size_t> (m)]);
            }

            for (int m = 0; m < semitones; ++m)
                block[m] = static_cast<float> (std::max (-40.0, semitoneDb[static_cast<size_t> (m)] - loudest));
        }

        // The window-weighted mean square of the frame in dB: every bin but DC and Nyquist stands
        // for two bins of the full spectrum, whose powers sum to N times the windowed energy.
        float loudness (const float* power) const noexcept
        {
            const int lastBin = shortAnalyser.fftSize() / 2;
            double inner[4] = {};
            int k = 1;
            for (; k + 4 <= lastBin; k += 4)
                for (int lane = 0; lane < 4; ++lane)
                    inner[lane] += power[k + lane];
            for (; k < lastBin; ++k)
                inner[0] += power[k];

            const double energy = power[0] + 2.0 * ((inner[0] + inner[1]) + (inner[2] + inner[3])) + power[lastBin];
            return static_cast<float> (std::max (static_cast<double> (silenceDb), decibelsPerNeper * std::log (energy / loudnessDivisor + 1e-14)));
        }

        const int melBands;
        const int semitones;
        PowerSpectrum melAnalyser, shortAnalyser;
        std::unique_ptr<PowerSpectrum> semitoneAnalyser; // only with a semitone block
        const SemitoneBands semitoneBands;
        const FilterBank melBank, onsetBank;
        std::vector<float> cosines;
        double loudnessDivisor = 1.0;
        std::vector<float> melDb;
        std::vector<double> semitoneDb;
    };

    // Raises every onset band to its quietest tenth plus 8 dB, so that noise does not flicker
    // into onsets. False when check asked it to stop part-way.
    bool floorOnsetBands (std::vector<float>& bandDb, size_t frames, int bands, StopCheck& check)
    {
        std::vector<float> values (frames);
        for (size_t b = 0; b < static_cast<size_t> (bands); ++b)
        {
            if (stopRequested (check))
                return false;

            for (size_t i = 0; i < frames; ++i)
                values[i] = bandDb[i * static_cast<size_t> (bands) + b];

            const float floorDb = lowTenth (values) + 8.0f;
            for (size_t i = 0; i < frames; ++i)
            {
                float& v = bandDb[i * static_cast<size_t> (bands) + b];
                v = std::max (v, floorDb);
            }
        }

        return true;
    }

    // The loudness raised to the quietest tenth plus 6 dB.
    std::vector<double> flooredLoudness (const std::vector<float>& loudnessDb)
    {
        std::vector<float> values (loudnessDb);
        const float floorDb = lowTenth (values) + 6.0f;

        std::vector<double> floored (loudnessDb.size());
        for (size_t i = 0; i < floored.size(); ++i)
            floored[i] = std::max (floorDb, loudnessDb[i]);
        return floored;
    }

    // Frames of the passes after the spectra between two looks at the stop query.
    constexpr int framesPerStopCheckAfterSpectra = 4096;

    // Onsets: rises of the floored band levels against the frame two hops back (frame 0 for the
    // first three), summed per group of four bands. False when check asked it to stop part-way.
    bool writeOnsets (Features& f, const std::vector<float>& bandDb, int groups, StopCheck& check)
    {
        const auto bands = static_cast<size_t> (4 * groups);

        for (int i = 0; i < f.frames; ++i)
        {
            if (stopRequestedAt (check, i, framesPerStopCheckAfterSpectra))
                return false;

            const float* now = bandDb.data() + static_cast<size_t> (i) * bands;
            const float* before = bandDb.data() + static_cast<size_t> (std::max (0, i - 2)) * bands;
            float* row = f.matrix.data() + static_cast<size_t> (i) * static_cast<size_t> (f.dims);
            float total = 0.0f;

            for (int g = 0; g < groups; ++g)
            {
                float flux = 0.0f;
                for (int b = 4 * g; b < 4 * g + 4; ++b)
                    flux += std::max (0.0f, now[b] - before[b]);

                row[26 + g] = std::log1p (flux / 6.0f);
                total += flux;
            }

            f.onset[static_cast<size_t> (i)] = total;
        }

        return true;
    }

    // Slopes of the cepstra and the loudness over +-4 frames, the loudness itself and the level
    // block (short average, its slope, the long average's slope). False when check asked it to
    // stop part-way.
    bool writeSlopesAndLevels (Features& f, const std::vector<double>& flooredDb, int levelDim, double hopSec, StopCheck& check)
    {
        const int frames = f.frames;
        const auto dims = static_cast<size_t> (f.dims);

        const int shortRadius = std::max (1, static_cast<int> (std::lround (0.05 / hopSec)));
        const int longRadius = std::max (1, static_cast<int> (std::lround (0.15 / hopSec)));
        std::vector<double> prefix (flooredDb.size() + 1, 0.0);
        for (size_t i = 0; i < flooredDb.size(); ++i)
            prefix[i + 1] = prefix[i] + flooredDb[i];
        const auto shortAverage = levelAverage (prefix, shortRadius);
        const auto longAverage = levelAverage (prefix, longRadius);

        for (int i = 0; i < frames; ++i)
        {
            if (stopRequestedAt (check, i, framesPerStopCheckAfterSpectra))
                return false;

            const int lo4 = std::max (0, i - slopeRadiusFrames);
            const int hi4 = std::min (frames - 1, i + slopeRadiusFrames);
            const auto s4 = static_cast<float> (std::max (1, hi4 - lo4));
            float* row = f.matrix.data() + static_cast<size_t> (i) * dims;
            const float* rowLo = f.matrix.data() + static_cast<size_t> (lo4) * dims;
            const float* rowHi = f.matrix.data() + static_cast<size_t> (hi4) * dims;

            for (int k = 0; k < cepstra; ++k)
                row[cepstra + k] = (rowHi[k] - rowLo[k]) / s4;

            row[24] = static_cast<float> (flooredDb[static_cast<size_t> (i)]);
            row[25] = static_cast<float> (flooredDb[static_cast<size_t> (hi4)] - flooredDb[static_cast<size_t> (lo4)]) / s4;

            row[levelDim] = static_cast<float> (shortAverage[static_cast<size_t> (i)]);
            row[levelDim + 1] = static_cast<float> (spanSlope (shortAverage, i, shortRadius));
            row[levelDim + 2] = static_cast<float> (spanSlope (longAverage, i, longRadius));
        }

        return true;
    }

    Features stoppedFeatures()
    {
        Features stopped;
        stopped.stopped = true;
        return stopped;
    }
}

Features computeFeatures (const float* x, long n, double sampleRate, const FeatureParams& params,
                          const StopQuery& stop)
{
    if (! isUsableSampleRate (sampleRate) || badFeatureParameter (params, sampleRate) != nullptr
        || ! fitsFeatures (x, n, sampleRate, params))
        return {};

    const int groups = std::max (0, params.onsetGroups);
    const int semitones = std::max (0, params.semitoneBins);

    Features result;
    result.hop = std::max (1, static_cast<int> (std::lround (params.hopSec * sampleRate)));
    result.frames = static_cast<int> (n / result.hop + 1);
    result.dims = 29 + groups + semitones;
    result.sampleRate = sampleRate;

    const auto frames = static_cast<size_t> (result.frames);
    const auto dims = static_cast<size_t> (result.dims);
    StopCheck check { stop };

    if (! fillInPieces (result.matrix, frames * dims, 0.0f, check))
        return stoppedFeatures();

    result.loudnessDb.assign (frames, silenceDb);
    result.onset.assign (frames, 0.0f);

    FrameAnalysis analysis (params, sampleRate);
    const auto bands = static_cast<size_t> (analysis.onsetBands());
    std::vector<float> bandDb;

    if (! fillInPieces (bandDb, frames * bands, 0.0f, check))
        return stoppedFeatures();

    // A frame costs three spectra; a few hundred of them take about a millisecond.
    constexpr int64_t framesPerStopCheck = 256;

    for (size_t i = 0; i < frames; ++i)
    {
        if (stopRequestedAt (check, static_cast<int64_t> (i), framesPerStopCheck))
            return stoppedFeatures();

        result.loudnessDb[i] = analysis.analyse (x, n, static_cast<long> (i) * result.hop, result.matrix.data() + i * dims,
                                                 26 + groups, bandDb.data() + i * bands);
    }

    if (! floorOnsetBands (bandDb, frames, analysis.onsetBands(), check)
        || ! writeOnsets (result, bandDb, groups, check)
        || ! writeSlopesAndLevels (result, flooredLoudness (result.loudnessDb), 26 + groups + semitones, params.hopSec, check))
        return stoppedFeatures();

    return result;
}

} // namespace talign
