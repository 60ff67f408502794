#include "smoothing.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace talign
{

namespace
{
    // The Gaussian's taps for the offsets -reach .. reach: as they are, and divided by the sum of
    // its full 2 radius + 1 taps. A kernel wider than the curve is only ever read within the
    // curve's length, so that is all that is built, whatever the sigma.
    struct Kernel
    {
        std::vector<double> raw, normalised; // 2 reach + 1 values each
        int reach = 0;
    };

    // Beyond this many taps the kernel's sum is taken from the Gaussian's integral, which the
    // sum of so many taps matches to within rounding.
    constexpr double summedTapsLimit = 1 << 22;

    double tapAt (double offset, double sigma)
    {
        const auto z = offset / sigma;
        return std::exp (-0.5 * z * z);
    }

    double kernelSum (double sigma, double radius, const std::vector<double>& taps)
    {
        if (2.0 * radius + 1.0 > summedTapsLimit)
            return sigma * std::sqrt (2.0 * std::numbers::pi) * std::erf ((radius + 0.5) / (sigma * std::numbers::sqrt2));

        const auto reach = static_cast<long> (taps.size() / 2);
        const auto r = static_cast<long> (radius);
        double sum = 0.0;

        for (long l = 0; l <= 2 * r; ++l)
        {
            const long offset = l - r;
            sum += std::labs (offset) <= reach ? taps[static_cast<size_t> (offset + reach)] : tapAt (static_cast<double> (offset), sigma);
        }

        return sum;
    }

    // A sigma that is not a positive number gives a single tap: the limit of an ever narrower
    // Gaussian, which leaves the curve as it is.
    Kernel gaussianKernel (double sigma, int curveLength)
    {
        Kernel kernel;

        if (! (sigma > 0.0))
        {
            kernel.raw = kernel.normalised = { 1.0 };
            return kernel;
        }

        const double radius = std::max (1.0, std::ceil (3.0 * sigma));
        kernel.reach = static_cast<int> (std::min (radius, static_cast<double> (curveLength - 1)));
        kernel.raw.resize (static_cast<size_t> (2 * kernel.reach + 1));

        for (int l = 0; l <= 2 * kernel.reach; ++l)
            kernel.raw[static_cast<size_t> (l)] = tapAt (l - kernel.reach, sigma);

        const double sum = kernelSum (sigma, radius, kernel.raw);
        kernel.normalised = kernel.raw;

        for (auto& g : kernel.normalised)
            g /= sum;

        return kernel;
    }

    // Invalid frames take the line between their valid neighbours, or the nearest valid value at the ends.
    void fillInvalid (std::vector<double>& y, const std::vector<char>& valid, int firstValid, int lastValid)
    {
        const int n = static_cast<int> (y.size());

        for (int k = 0; k < firstValid; ++k)
            y[static_cast<size_t> (k)] = y[static_cast<size_t> (firstValid)];

        for (int k = lastValid + 1; k < n; ++k)
            y[static_cast<size_t> (k)] = y[static_cast<size_t> (lastValid)];

        int a = firstValid;

        for (int b = firstValid + 1; b <= lastValid; ++b)
        {
            if (! valid[static_cast<size_t> (b)])
                continue;

            for (int t = a + 1; t < b; ++t)
                y[static_cast<size_t> (t)] = y[static_cast<size_t> (a)]
                                           + (y[static_cast<size_t> (b)] - y[static_cast<size_t> (a)]) * (t - a) / (b - a);
            a = b;
        }
    }

    // One smoothing pass with the taps and weights given (all 1 when w is null). A frame is valid
    // where the kernel mass it gathers exceeds leastMass; returns false when no frame is.
    bool smoothingPass (const std::vector<double>& x, const std::vector<float>* w, const std::vector<double>& taps,
                        int reach, double leastMass, std::vector<double>& y)
    {
        const int n = static_cast<int> (x.size());
        std::vector<char> valid (x.size(), 0);
        int firstValid = -1, lastValid = -1;

        for (int k = 0; k < n; ++k)
        {
            double num = 0.0, den = 0.0;
            const int lFrom = std::max (0, reach - k);
            const int lTo = std::min (2 * reach, n - 1 - k + reach);

            for (int l = lFrom; l <= lTo; ++l)
            {
                const auto i = static_cast<size_t> (k - reach + l);
                const auto gw = taps[static_cast<size_t> (l)] * (w != nullptr ? static_cast<double> ((*w)[i]) : 1.0);
                num += gw * x[i];
                den += gw;
            }

            if (den > leastMass)
            {
                y[static_cast<size_t> (k)] = num / den;
                valid[static_cast<size_t> (k)] = 1;
                if (firstValid < 0)
                    firstValid = k;
                lastValid = k;
            }
        }

        if (firstValid < 0)
            return false;

        fillInvalid (y, valid, firstValid, lastValid);
        return true;
    }
}

std::vector<double> smoothWeighted (const std::vector<double>& x, const std::vector<float>& w, double sigmaFrames)
{
    std::vector<double> y (x.size(), 0.0);

    if (x.empty())
        return y;

    const auto kernel = gaussianKernel (sigmaFrames, static_cast<int> (x.size()));
    constexpr double leastMass = 0.05;

    // Without a trusted frame every frame counts alike. A kernel so wide that even then no frame
    // gathers enough of its mass (it reaches far beyond the curve) still smooths, over the part
    // of it that lies on the curve; its own tap of 1 keeps every frame valid there.
    if (smoothingPass (x, &w, kernel.normalised, kernel.reach, leastMass, y)
        || smoothingPass (x, nullptr, kernel.normalised, kernel.reach, leastMass, y))
        return y;

    smoothingPass (x, nullptr, kernel.raw, kernel.reach, 0.0, y);
    return y;
}

} // namespace talign
