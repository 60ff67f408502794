#include "samples.h"

#include <algorithm>
#include <cmath>

namespace talign
{

const float* withUnusableSamplesSilenced (const float* x, int64_t n, std::vector<float>& store)
{
    if (x == nullptr || n <= 0 || std::none_of (x, x + n, isUnusableSample))
        return x;

    store.assign (x, x + n);
    std::replace_if (store.begin(), store.end(), isUnusableSample, 0.0f);
    return store.data();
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
