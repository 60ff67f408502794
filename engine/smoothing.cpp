#include "smoothing.h"

#include <cmath>

namespace talign
{

namespace
{
    std::vector<double> gaussianKernel (double sigma, int radius)
    {
        std::vector<double> kernel (static_cast<size_t> (2 * radius + 1));
        double sum = 0.0;

        for (int l = 0; l <= 2 * radius; ++l)
        {
            const auto z = (l - radius) / sigma;
            kernel[static_cast<size_t> (l)] = std::exp (-0.5 * z * z);
            sum += kernel[static_cast<size_t> (l)];
        }

        for (auto& g : kernel)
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
}

std::vector<double> smoothWeighted (const std::vector<double>& x, const std::vector<float>& w, double sigmaFrames)
{
    const int n = static_cast<int> (x.size());
    const int radius = std::max (1, static_cast<int> (std::ceil (3.0 * sigmaFrames)));
    const auto kernel = gaussianKernel (sigmaFrames, radius);

    std::vector<double> y (x.size(), 0.0);
    std::vector<char> valid (x.size(), 0);
    int firstValid = -1, lastValid = -1;

    for (int k = 0; k < n; ++k)
    {
        double num = 0.0, den = 0.0;
        const int lFrom = std::max (0, radius - k);
        const int lTo = std::min (2 * radius, n - 1 - k + radius);

        for (int l = lFrom; l <= lTo; ++l)
        {
            const auto i = static_cast<size_t> (k - radius + l);
            const auto gw = kernel[static_cast<size_t> (l)] * static_cast<double> (w[i]);
            num += gw * x[i];
            den += gw;
        }

        if (den > 0.05)
        {
            y[static_cast<size_t> (k)] = num / den;
            valid[static_cast<size_t> (k)] = 1;
            if (firstValid < 0)
                firstValid = k;
            lastValid = k;
        }
    }

    if (firstValid < 0)
        return n > 0 ? smoothWeighted (x, std::vector<float> (x.size(), 1.0f), sigmaFrames) : y;

    fillInvalid (y, valid, firstValid, lastValid);
    return y;
}

} // namespace talign
