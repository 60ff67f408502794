// A document in this process, one playback renderer bound to it, an audio thread to render on,
// and takes whose every sample tells where it came from.
#pragma once

#include "AudioThread.h"
#include "LocalDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace playbacktest
{

using Realtime = juce::AudioProcessor::Realtime;
using AlwaysNonRealtime = ara::ARARenderer::AlwaysNonRealtime;

// Sample i of channel c of take `tag`: an exact float in [0, 1) made of the three numbers, so
// a sample that plays at the wrong position, from the wrong channel or from the wrong take never
// matches, and two takes add up without rounding. Tags 1 to 7, channels 0 to 3, i below 2^18.
inline float marker (int tag, int channel, int64_t i)
{
    return std::ldexp ((float) ((tag << 20) | (channel << 18) | (int) i), -24);
}

inline Audio markerAudio (int tag, int numChannels, int64_t numSamples, double sampleRate)
{
    Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels.resize ((size_t) numChannels);

    for (int c = 0; c < numChannels; ++c)
        for (int64_t i = 0; i < numSamples; ++i)
            audio.channels[(size_t) c].push_back (marker (tag, c, i));

    return audio;
}

inline std::shared_ptr<const juce::AudioBuffer<float>> markerBuffer (int tag, int numChannels, int numSamples)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer->setSample (c, i, marker (tag, c, i));

    return buffer;
}

// What one region is expected to add: take `tag` (with its channel count) from sample
// `firstTakeSample` on, at timeline samples [begin, end).
struct Layer
{
    int tag = 0;
    int takeChannels = 1;
    int64_t begin = 0;
    int64_t end = 0;
    int64_t firstTakeSample = 0;
};

// The output of a span of blocks.
struct Rendered
{
    juce::AudioBuffer<float> audio;
    int64_t start = 0;
    int failedBlocks = 0;
    bool finishedInTime = true;
};

// Every output sample against the sum of the layers that cover it, exactly.
inline ::testing::AssertionResult matches (const Rendered& rendered, const std::vector<Layer>& layers)
{
    for (int c = 0; c < rendered.audio.getNumChannels(); ++c)
    {
        for (int i = 0; i < rendered.audio.getNumSamples(); ++i)
        {
            const auto t = rendered.start + i;
            float expected = 0.0f;

            for (auto& layer : layers)
                if (t >= layer.begin && t < layer.end)
                    expected += marker (layer.tag, std::min (c, layer.takeChannels - 1), layer.firstTakeSample + t - layer.begin);

            if (rendered.audio.getSample (c, i) != expected)
                return ::testing::AssertionFailure() << "channel " << c << ", timeline sample " << t << ": got "
                                                     << rendered.audio.getSample (c, i) << ", expected " << expected;
        }
    }

    return ::testing::AssertionSuccess();
}

inline bool isSilent (const Rendered& rendered)
{
    for (int c = 0; c < rendered.audio.getNumChannels(); ++c)
        if (rendered.audio.findMinMax (c, 0, rendered.audio.getNumSamples()) != juce::Range<float>())
            return false;

    return true;
}

struct Transport
{
    bool playing = true;
    bool hasTime = true;
};

class PlaybackFixture : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;

    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        renderer = std::make_unique<Renderer> (doc);
        ASSERT_NE (renderer->get(), nullptr) << "the controller makes no CorvanePlaybackRenderer";
    }

    void TearDown() override
    {
        audio.waitUntilIdle();
        renderer.reset();
        EXPECT_TRUE (doc.violations.empty()) << doc.violations.front();
    }

    // A source holding take `tag`, its own modification and a region of it on the track.
    ara::ARAPlaybackRegion* addTake (ara::ARARegionSequence* track, int tag, int numChannels, int64_t numSamples,
                                     Placement placement, double sourceRate = rate)
    {
        const auto id = std::to_string (++takes);
        doc.beginEdit();
        auto* source = doc.addSource (("source-" + id).c_str(), markerAudio (tag, numChannels, numSamples, sourceRate));
        auto* modification = doc.addModification (source, ("modification-" + id).c_str());
        auto* region = doc.addRegion (modification, track, placement);
        doc.endEdit();
        renderer->add (region);
        return region;
    }

    // Seconds of the timeline at the renderer's rate for a sample position.
    static double seconds (int64_t samples, double sampleRate = rate) { return (double) samples / sampleRate; }

    void prepare (int maximumBlock = 512, AlwaysNonRealtime mode = AlwaysNonRealtime::no, double sampleRate = rate)
    {
        renderer->get()->prepareToPlay (sampleRate, maximumBlock, 2, juce::AudioProcessor::singlePrecision, mode);
    }

    // Renders [start, start + numSamples) block after block on the audio thread. The blocks arrive
    // full of a constant, as a host's input would, so whatever is not written shows. A real-time
    // span that has not finished within 2 s has waited for something.
    Rendered render (int64_t start, int numSamples, Realtime realtime, int blockSize = 512, int numChannels = 2,
                     Transport transport = {})
    {
        Rendered out;
        out.start = start;
        out.audio.setSize (numChannels, numSamples);
        juce::AudioBuffer<float> block (numChannels, blockSize);
        auto& target = *renderer->get();

        out.finishedInTime = audio.run ([&]
        {
            for (int done = 0; done < numSamples; done += blockSize)
            {
                const auto n = std::min (blockSize, numSamples - done);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, n);

                for (int c = 0; c < numChannels; ++c)
                    juce::FloatVectorOperations::fill (view.getWritePointer (c), 0.5f, n);

                juce::AudioPlayHead::PositionInfo position;
                position.setIsPlaying (transport.playing);

                if (transport.hasTime)
                    position.setTimeInSamples (start + done);

                if (! target.processBlock (view, realtime, position))
                    ++out.failedBlocks;

                for (int c = 0; c < numChannels; ++c)
                    out.audio.copyFrom (c, done, view, c, 0, n);
            }
        }, realtime == Realtime::yes ? 2000 : 20000);

        if (! out.finishedInTime)
            audio.waitUntilIdle();

        return out;
    }

    // Real-time blocks over the span until one pass succeeds, as the read-ahead thread catches up.
    Rendered renderWhenBuffered (int64_t start, int numSamples, int blockSize = 512)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        for (;;)
        {
            auto out = render (start, numSamples, Realtime::yes, blockSize);

            if (out.failedBlocks == 0 || ! out.finishedInTime || juce::Time::getMillisecondCounter() > deadline)
                return out;

            juce::Thread::sleep (2);
        }
    }

    // Changes the controller's results or track sets under its state lock and publishes them to
    // the renderers, as the message thread does.
    template <typename Change>
    void changeState (Change&& change)
    {
        auto& controller = doc.controller();

        {
            const corvane::StateLock::ScopedLockType lock (controller.stateLock);
            change (controller);
        }

        controller.publishPlaybackState();
    }

    // The region's track becomes a double: aligned audio plays only there.
    void publish (const ara::ARAPlaybackRegion* region, std::shared_ptr<const corvane::RegionResult> result)
    {
        auto* modification = region->getAudioModification<corvane::CorvaneAudioModification>();
        modification->trackRoles.entries[region->getRegionSequence()].role = corvane::Role::Double;
        changeState ([&] (corvane::CorvaneDocumentController& controller) { controller.results[region] = std::move (result); });
    }

    // A result whose rendered audio is take `renderedTag` and whose unaligned audio is take
    // `unalignedTag`, both numSamples long, sample 0 playing at playStart.
    static std::shared_ptr<const corvane::RegionResult> result (int renderedTag, int unalignedTag, int numChannels,
                                                                int numSamples, int64_t playStart, double sampleRate = rate)
    {
        auto made = std::make_shared<corvane::RegionResult>();
        made->renderedAudio = markerBuffer (renderedTag, numChannels, numSamples);
        made->unalignedAudio = markerBuffer (unalignedTag, numChannels, numSamples);
        made->guideAudio = markerBuffer (7, 1, numSamples);
        made->playStart = playStart;
        made->sampleRate = sampleRate;
        return made;
    }

    LocalDocument doc;
    AudioThread audio;
    std::unique_ptr<Renderer> renderer;
    int takes = 0;
};

} // namespace playbacktest
