// The plug-in binary as the simulated host plays it: loaded through its exported entry, and one
// block of a playing host passed to an instance's Audio Unit entry.
#pragma once

#include "LocalDocument.h"
#include "TaraHost.h"
#include "loaded_plugin.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace playbacktest
{

inline tarahost::PlugIn& plugIn()
{
    return testsupport::loadedPlugIn (TANDRIX_AU_PLUGIN);
}

inline tarahost::Audio hostAudio (const Audio& audio)
{
    tarahost::Audio converted;
    converted.sampleRate = audio.sampleRate;
    converted.channels = audio.channels;
    return converted;
}

// Renders numSamples of block at timeInSamples of a host that plays, or whose playhead stands
// there. The block arrives full of a constant that the output replaces, so a span the instance
// leaves alone shows as 0.5.
inline void renderHostBlock (tarahost::Instance& instance, juce::AudioBuffer<float>& block, int64_t timeInSamples,
                             int numSamples, bool playing)
{
    TandrixAUPlayHeadState position {};
    position.hasPosition = 1;
    position.isPlaying = playing ? 1 : 0;
    position.hasTimeInSamples = 1;
    position.timeInSamples = timeInSamples;

    for (int c = 0; c < block.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, numSamples);

    instance.entry().render (instance.auInstance(), block.getArrayOfWritePointers(), block.getNumChannels(), numSamples,
                             &position);
}

inline void renderPlayingBlock (tarahost::Instance& instance, juce::AudioBuffer<float>& block, int64_t timeInSamples,
                                int numSamples)
{
    renderHostBlock (instance, block, timeInSamples, numSamples, true);
}

} // namespace playbacktest
