// Channel adapters between the engine's sample vectors and the library stretcher's
// pointer-per-channel interface.
#pragma once

#include "talign.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talign
{

// One read-only sample pointer per input channel, all at the same sample index.
class ConstChannelPointers
{
public:
    explicit ConstChannelPointers (const Channels& channels);

    // Points every channel at sample index (which may be the channel's end).
    void pointAt (int64_t index);

    const float* operator[] (size_t channel) const { return pointers[channel]; }
    const float* const* data() const { return pointers.data(); }
    size_t size() const { return pointers.size(); }

private:
    const Channels& source;
    std::vector<const float*> pointers;
};

// One writable sample pointer per output channel, each at the channel's first sample.
class ChannelPointers
{
public:
    explicit ChannelPointers (Channels& channels);

    float* operator[] (size_t channel) const { return pointers[channel]; }
    float* const* data() const { return pointers.data(); }
    size_t size() const { return pointers.size(); }

private:
    std::vector<float*> pointers;
};

} // namespace talign
