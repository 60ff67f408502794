#include "TaraAudioSourceReader.h"
#include "TaraDocumentController.h"
#include "TaraReaderState.h"

#include <algorithm>
#include <cstring>

namespace tara
{

ARAAudioSourceReader::ARAAudioSourceReader (ARAAudioSource* audioSource)
    : juce::AudioFormatReader (nullptr, "ARAAudioSourceReader"),
      state (std::make_shared<detail::SourceReaderState> (*audioSource, audioSource->getDocumentController()->host))
{
    sampleRate = audioSource->getSampleRate();
    numChannels = (unsigned int) juce::jmax (0, audioSource->getChannelCount());
    lengthInSamples = audioSource->getSampleCount();
    bitsPerSample = 32;
    usesFloatingPointData = true;
    channelPointers.resize (numChannels, nullptr);

    // Registered before the first refresh, so a change of sample access on the message thread
    // cannot slip between the two.
    audioSource->registerReader (state);
    state->refresh (false);
}

ARAAudioSourceReader::~ARAAudioSourceReader()
{
    state->detach();
}

bool ARAAudioSourceReader::isValid() const noexcept
{
    return state->valid.load();
}

bool ARAAudioSourceReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;

    for (int c = 0; c < numDestChannels; ++c)
        if (destSamples[c] != nullptr)
            std::memset (destSamples[c] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

    std::shared_lock lock (state->mutex, std::try_to_lock);

    if (! lock.owns_lock() || state->hostReader == nullptr)
        return false;

    const auto first = std::max ((juce::int64) 0, startSampleInFile);
    const auto end = std::min (startSampleInFile + numSamples, lengthInSamples);

    if (end <= first)
        return true;

    const auto offset = startOffsetInDestBuffer + (int) (first - startSampleInFile);

    for (size_t c = 0; c < channelPointers.size(); ++c)
    {
        auto* dest = (int) c < numDestChannels ? destSamples[c] : nullptr;
        channelPointers[c] = dest != nullptr ? reinterpret_cast<float*> (dest) + offset : nullptr;
    }

    return state->hostReader->readAudioSamples (first, end - first, channelPointers.data());
}

} // namespace tara
