// Buffers, overviews and the request for one double region of the demo takes, shared by the
// lane-painting tests and the lane-view paint benchmark (no test framework in here).
#pragma once

#include "Overview.h"
#include "RegionRendering.h"
#include "demo_takes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace lanepainttest
{

// A made-up identity of a host object: compared, never read through.
template <typename Pointer>
Pointer fakeIdentity (juce::int64 value)
{
    return reinterpret_cast<Pointer> (static_cast<std::uintptr_t> (value));
}

inline std::shared_ptr<juce::AudioBuffer<float>> bufferOf (const std::vector<float>& samples, int channels)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, static_cast<int> (samples.size()));
    for (int c = 0; c < channels; ++c)
        buffer->copyFrom (c, 0, samples.data(), static_cast<int> (samples.size()));
    return buffer;
}

// The controller's overview of a region's audio, by its own rule: per 64 samples, the extremes of
// the channel mean.
inline std::shared_ptr<const corvane::Overview> overviewOf (const juce::AudioBuffer<float>& audio, juce::int64 playStart, double sampleRate)
{
    auto o = std::make_shared<corvane::Overview>();
    o->playStart = playStart;
    o->numSamples = audio.getNumSamples();
    o->sampleRate = sampleRate;
    const auto buckets = static_cast<size_t> ((audio.getNumSamples() + 63) / 64);
    o->minima.assign (buckets, 0.0f);
    o->maxima.assign (buckets, 0.0f);

    for (int j = 0; j < audio.getNumSamples(); ++j)
    {
        auto sum = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            sum += audio.getSample (c, j);
        const auto m = sum / static_cast<float> (audio.getNumChannels());
        const auto b = static_cast<size_t> (j / 64);
        o->minima[b] = std::min (o->minima[b], m);
        o->maxima[b] = std::max (o->maxima[b], m);
    }
    return o;
}

// The demo double (stereo) against the demo guide (mono), placed at playStart.
inline corvane::RegionRequest demoRequest (const demotakes::DemoTakes& takes, juce::int64 playStart, double pitchAmount)
{
    corvane::RegionRequest request;
    request.unaligned = bufferOf (takes.dub, 2);
    request.guideMix = bufferOf (takes.guide, 1);
    request.sampleRate = takes.sampleRate;
    request.playStart = playStart;
    request.pitchAmount = pitchAmount;
    return request;
}

} // namespace lanepainttest
