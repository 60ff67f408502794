// Internal pieces of the frame features and the pair normalisation: the spectrum analyser, the
// triangular filter banks and the per-frame activity. Not part of the engine's public header.
#pragma once

#include "talign.h"

#include <complex>
#include <memory>
#include <vector>

namespace tplatform
{
class ComplexFft;
}

namespace talign
{

// The loudness of digital silence, the lowest a frame reads.
inline constexpr float silenceDb = -120.0f;

inline bool isAboveSilence (float loudnessDb) noexcept
{
    return loudnessDb > silenceDb;
}

// Power spectrum of one windowed frame. The window (a Hann shape shifted by half a sample, so
// neither end is zero), the FFT set-up and every buffer are made once, so analysing a frame
// allocates nothing. The real frame of N samples goes through a complex transform of N/2 points
// (even samples as real parts, odd ones as imaginary parts), which is then split into the N/2 + 1
// bins of the full transform: half the work of transforming the frame with zero imaginary parts.
// A frame whose split gives a NaN or infinite bin (infinite or NaN samples, or overflow) goes
// through the full-size transform instead, whose infinite bins stay infinite.
class PowerSpectrum
{
public:
    explicit PowerSpectrum (int windowLength);
    ~PowerSpectrum();

    PowerSpectrum (const PowerSpectrum&) = delete;
    PowerSpectrum& operator= (const PowerSpectrum&) = delete;

    int windowLength() const noexcept { return length; }
    int fftSize() const noexcept { return size; }
    int bins() const noexcept { return size / 2 + 1; }
    const std::vector<float>& window() const noexcept { return windowValues; }

    // Power of bins 0 .. fftSize/2 for the frame centred on sample centre of x[0 .. n-1]; samples
    // outside the signal count as zeros. Valid until the next call on this analyser.
    const float* compute (const float* x, long n, long centre) noexcept;

private:
    bool splitHalfTransform() noexcept;
    void fullTransform() noexcept;

    int length;
    int size;
    int half;
    std::unique_ptr<tplatform::ComplexFft> fft;     // of half points
    std::unique_ptr<tplatform::ComplexFft> fullFft; // of size points, for frames that are not finite
    std::vector<float> windowValues;
    std::vector<std::complex<float>> input, output; // size values each; the split uses half of them
    std::vector<float> twiddleRe, twiddleIm;        // e^(-2 pi i k / N), k = 0 .. half
    std::vector<float> power;
};

// count triangular filters over the bins 0 .. fftSize/2, their edges equally spaced on the mel
// scale from lowHz to highHz. Triangles peak at 1; one that catches no bin gets weight 1 at the
// bin nearest its centre.
std::vector<std::vector<float>> melFilters (int count, int fftSize, double sampleRate, double lowHz, double highHz);

// The same filters holding only each one's run of bins from its first to its last nonzero weight,
// which is all a frame needs to visit.
struct FilterBank
{
    std::vector<int> firstBin;        // per filter
    std::vector<int> start;           // per filter, index of its first weight; one extra entry at the end
    std::vector<float> weights;       // the runs, one after the other

    explicit FilterBank (const std::vector<std::vector<float>>& dense);

    int size() const noexcept { return static_cast<int> (firstBin.size()); }

    // Sum of weight times power over filter b's bins, in double.
    double energy (int b, const float* power) const noexcept;
};

// Per frame 0 .. 1: how far the frame's loudness lies above the take's activity floor (20 dB
// under its loudest frames, lower for a quiet take, never more than 50 dB under them), reaching 1
// at 15 dB above the floor.
std::vector<float> activity (const Features& features);

} // namespace talign
