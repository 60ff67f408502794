#include "samples.h"

#include <algorithm>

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

} // namespace talign
