#include "samples.h"

#include <algorithm>
#include <cmath>

namespace talign
{
namespace
{
    // Whether any of the n samples meets the predicate. Every take is scanned so before a stage
    // starts: blocks without an early exit inside them let the compiler test several samples at
    // once, some ten times faster than stopping at the first hit.
    template <typename Predicate>
    bool anyOf (const float* x, int64_t n, Predicate predicate)
    {
        constexpr int64_t block = 1024;

        for (int64_t from = 0; from < n; from += block)
        {
            const int64_t to = std::min (n, from + block);
            bool found = false;

            for (int64_t k = from; k < to; ++k)
                found |= predicate (x[k]);

            if (found)
                return true;
        }

        return false;
    }

    template <typename Predicate>
    const float* silencedWhere (const float* x, int64_t n, std::vector<float>& store, Predicate silenced)
    {
        if (x == nullptr || n <= 0 || ! anyOf (x, n, silenced))
            return x;

        store.assign (x, x + n);
        std::replace_if (store.begin(), store.end(), silenced, 0.0f);
        return store.data();
    }
}

const float* withUnusableSamplesSilenced (const float* x, int64_t n, std::vector<float>& store)
{
    return silencedWhere (x, n, store, isUnusableSample);
}

const float* withStraySamplesSilenced (const float* x, int64_t n, std::vector<float>& store)
{
    const float loudest = loudestSoundLevel (1);
    return silencedWhere (x, n, store, [loudest] (float sample) { return ! isWithinSoundLevel (sample, loudest); });
}

const Channels& withUnusableSamplesSilenced (const Channels& channels, Channels& store)
{
    const auto hasUnusable = [] (const std::vector<float>& channel)
    {
        return anyOf (channel.data(), (int64_t) channel.size(), isUnusableSample);
    };

    if (std::none_of (channels.begin(), channels.end(), hasUnusable))
        return channels;

    store = channels;

    for (auto& channel : store)
        std::replace_if (channel.begin(), channel.end(), isUnusableSample, 0.0f);

    return store;
}

void silenceNonFinite (Channels& channels)
{
    for (auto& channel : channels)
        std::replace_if (channel.begin(), channel.end(), [] (float x) { return ! std::isfinite (x); }, 0.0f);
}

} // namespace talign
