#include "ComplexFft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace tplatform
{

namespace
{
    std::mutex& plannerMutex()
    {
        static std::mutex m;
        return m;
    }
}

struct ComplexFft::Plan
{
    fftwf_plan plan = nullptr;
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
};

ComplexFft::ComplexFft (int size) : size_ (std::max (0, size)), plan (std::make_unique<Plan>())
{
    if (size_ == 0)
        return; // an empty transform: nothing to plan, forward() does nothing

    std::lock_guard<std::mutex> lock (plannerMutex());
    plan->in = fftwf_alloc_complex (static_cast<size_t> (size));
    plan->out = fftwf_alloc_complex (static_cast<size_t> (size));
    plan->plan = fftwf_plan_dft_1d (size, plan->in, plan->out, FFTW_FORWARD, FFTW_ESTIMATE);
}

ComplexFft::~ComplexFft()
{
    if (plan->plan == nullptr)
        return;

    std::lock_guard<std::mutex> lock (plannerMutex());
    fftwf_destroy_plan (plan->plan);
    fftwf_free (plan->in);
    fftwf_free (plan->out);
}

void ComplexFft::forward (const std::complex<float>* input, std::complex<float>* output) noexcept
{
    if (plan->plan == nullptr)
        return;

    // Executing an existing plan on new arrays is thread-safe; our own aligned buffers keep the
    // plan's alignment assumptions true whatever the caller passes.
    auto* in = reinterpret_cast<std::complex<float>*> (plan->in);
    if (input != in)
        std::copy (input, input + size_, in);

    fftwf_execute (plan->plan);

    auto* out = reinterpret_cast<const std::complex<float>*> (plan->out);
    std::copy (out, out + size_, output);
}

} // namespace tplatform
