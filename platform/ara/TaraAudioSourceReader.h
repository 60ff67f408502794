// Reads an audio source's samples through the host's audio access, as a juce::AudioFormatReader.
#pragma once

#include "TaraModelObjects.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tara
{

// Valid while the source exists and the host allows sample access; reads fail (and give zeros)
// while it is not. Samples outside the source read as zeros. Make it on the message thread (or any
// thread while the source surely exists); read it on one thread at a time; destroy it on any thread.
// Reading never blocks: while the message thread switches sample access, a read fails.
class ARAAudioSourceReader : public juce::AudioFormatReader
{
public:
    explicit ARAAudioSourceReader (ARAAudioSource* audioSource);
    ~ARAAudioSourceReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    bool isValid() const noexcept;

private:
    std::shared_ptr<detail::SourceReaderState> state;
    std::vector<float*> channelPointers;

    JUCE_DECLARE_NON_COPYABLE (ARAAudioSourceReader)
};

} // namespace tara
