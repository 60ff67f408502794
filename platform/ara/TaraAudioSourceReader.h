// Reads an audio source's samples through the host's audio access, as a juce::AudioFormatReader.
#pragma once

#include "TaraModelObjects.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace tara
{

// Valid until its audio source is destroyed, or until the source's sample rate, sample count or
// channel count changes; an invalid reader stays invalid (make a new one). While the host keeps
// sample access off, the reader stays valid but its reads fail and give zeros; when access comes
// back it reads again. Samples outside the source read as zeros.
//
// It listens to its audio source, so it is made and destroyed on the message thread (a reader
// made or destroyed elsewhere is reported to the host as a broken rule). It may be read on any
// one thread at a time; a read never waits: while the message thread switches sample access or
// invalidates the reader, the read fails.
class ARAAudioSourceReader : public juce::AudioFormatReader,
                             private ARAAudioSource::Listener
{
public:
    explicit ARAAudioSourceReader (ARAAudioSource* audioSource);
    ~ARAAudioSourceReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    bool isValid() const { return audioSourceBeingRead.load() != nullptr; }

    // Lets go of the source for good. Message thread only.
    void invalidate();

    void willUpdateAudioSourceProperties (ARAAudioSource*, ARAAudioSource::PropertiesPtr newProperties) override;
    void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes scopeFlags) override;
    void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void willDestroyAudioSource (ARAAudioSource*) override;

private:
    void checkThread (const char* what) const;

    std::atomic<ARAAudioSource*> audioSourceBeingRead;
    std::unique_ptr<sdk::PlugIn::HostAudioReader> hostReader;
    std::shared_mutex lock; // readers only try it
    std::vector<float*> channelPointers;

    JUCE_DECLARE_NON_COPYABLE (ARAAudioSourceReader)
};

} // namespace tara
