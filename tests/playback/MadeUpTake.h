// A stereo take made as it is read, however long it is: the read-ahead's tests and its benchmark
// read hours of audio without holding any of it.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace playbacktest
{

// Sample i of channel c: c plus i modulo 2^21 over 2^21, exact as a float, so a sample from the
// wrong place or channel never matches within 43 s of audio at 48 kHz.
inline float madeUpSample (int channel, juce::int64 i)
{
    return (float) channel + (float) (i % (1 << 21)) * (1.0f / (float) (1 << 21));
}

class MadeUpTake : public juce::AudioFormatReader
{
public:
    MadeUpTake (juce::int64 numSamples, double rateHz) : juce::AudioFormatReader (nullptr, "made up")
    {
        sampleRate = rateHz;
        lengthInSamples = numSamples;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (auto* dest = reinterpret_cast<float*> (destSamples[c]))
                for (int i = 0; i < numSamples; ++i)
                    dest[startOffsetInDestBuffer + i] = madeUpSample (c, startSampleInFile + i);

        return true;
    }
};

} // namespace playbacktest
