// Stand-in for the platform's complex FFT (on macOS, vDSP behind the Signalsmith FFT templates):
// a forward complex transform of power-of-two size, unscaled, X[k] = sum z[j] e^(-2 pi i jk/N).
// Each instance owns its set-up and buffers; different instances may run at once on different
// threads. Construction is serialised internally, since FFTW's planner is not thread-safe.
#pragma once

#include <complex>
#include <memory>

namespace tplatform
{

class ComplexFft
{
public:
    explicit ComplexFft (int size);
    ~ComplexFft();

    ComplexFft (const ComplexFft&) = delete;
    ComplexFft& operator= (const ComplexFft&) = delete;

    int size() const noexcept { return size_; }

    // Transforms size() values from input to output. The two may be the same array.
    void forward (const std::complex<float>* input, std::complex<float>* output) noexcept;

private:
    struct Plan;
    int size_;
    std::unique_ptr<Plan> plan;
};

} // namespace tplatform
