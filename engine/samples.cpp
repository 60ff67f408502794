#include "samples.h"

#include <algorithm>
#include <cmath>

namespace talign
{
namespace
{
    template <typename Predicate>
    const float* silencedWhere (const float* x, int64_t n, std::vector<float>& store, Predicate silenced)
    {
        if (x == nullptr || n <= 0 || std::none_of (x, x + n, silenced))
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
        return std::any_of (channel.begin(), channel.end(), isUnusableSample);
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
