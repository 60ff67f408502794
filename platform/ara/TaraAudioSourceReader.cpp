/*
 * Adapts the host's sample reading to juce::AudioFormatReader. The constructor copies the source's
 * rate, length and channel count once, and opens a HostAudioReader if sample access is already on.
 * As a listener of its source, the reader drops that host reader when access is switched off and
 * reopens it when access returns. It gives up the source for good (invalidate) when the source is
 * destroyed, when its samples change, or just before its rate, length or channel count change.
 * Message-thread callbacks take the shared_mutex exclusively, while readSamples only tries it
 * shared, so a read that overlaps a switch fails with zeroed output instead of waiting.
 */
#include "TaraAudioSourceReader.h"
#include "TaraDocumentController.h"

#include <algorithm>
#include <cstring>

namespace tara
{

ARAAudioSourceReader::ARAAudioSourceReader (ARAAudioSource* audioSource)
    : juce::AudioFormatReader (nullptr, "ARAAudioSourceReader"),
      audioSourceBeingRead (audioSource)
{
    jassert (audioSource != nullptr);

    sampleRate = audioSource->getSampleRate();
    // A negative channel count from the source clamps to 0, so the unsigned cast cannot wrap to a
    // huge channel count.
    numChannels = (unsigned int) juce::jmax (0, audioSource->getChannelCount());
    lengthInSamples = audioSource->getSampleCount();
    bitsPerSample = 32;
    usesFloatingPointData = true;
    // Sized once here and reused by every readSamples call, so a read on the audio side does not
    // allocate.
    channelPointers.resize (numChannels, nullptr);

    // A wrong thread is only reported; construction and listener registration still go ahead.
    checkThread ("ARAAudioSourceReader");
    audioSource->addListener (this);

    // With access off at this point hostReader stays null, and reads fail until
    // didEnableAudioSourceSamplesAccess opens one.
    if (audioSource->isSampleAccessEnabled())
        hostReader = std::make_unique<sdk::PlugIn::HostAudioReader> (audioSource->getDocumentController()->host,
                                                                     audioSource->getHostRef());
}

ARAAudioSourceReader::~ARAAudioSourceReader()
{
    // Once invalid, the reader no longer touches its source, so only a live one has a thread to keep.
    if (isValid())
        checkThread ("~ARAAudioSourceReader");

    // Runs after the thread check so the listener is removed from the source before this object's
    // memory goes, and the source is never left calling back into a dead reader.
    invalidate();
}

void ARAAudioSourceReader::checkThread (const char* what) const
{
    if (auto* source = audioSourceBeingRead.load())
        source->getDocumentController()->violates (what, checks::checkReaderThread (sdk::PlugIn::DocumentController::onMessageThread()));
}

void ARAAudioSourceReader::invalidate()
{
    // The exclusive lock waits for any read holding the shared lock to finish before the host
    // reader it is using is destroyed.
    const std::unique_lock scopedLock (lock);
    // The exchange makes invalidate idempotent: a second call, for instance from the destructor
    // after willDestroyAudioSource, finds null and returns.
    auto* source = audioSourceBeingRead.exchange (nullptr);

    if (source == nullptr)
        return;

    hostReader.reset();
    source->removeListener (this);
}

void ARAAudioSourceReader::willUpdateAudioSourceProperties (ARAAudioSource* audioSource, ARAAudioSource::PropertiesPtr newProperties)
{
    // Compares the current values with the ones about to be applied; if any differ, the fields
    // copied in the constructor would no longer describe the source.
    if (audioSource->getSampleCount() != newProperties->sampleCount
        || audioSource->getSampleRate() != newProperties->sampleRate
        || audioSource->getChannelCount() != newProperties->channelCount)
        invalidate();
}

void ARAAudioSourceReader::doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes scopeFlags)
{
    if (scopeFlags.affectSamples())
        invalidate();
}

void ARAAudioSourceReader::willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable)
{
    // Only the host reader goes; the source pointer stays, so the reader remains valid and can
    // reopen once access comes back.
    if (! enable)
    {
        const std::unique_lock scopedLock (lock);
        hostReader.reset();
    }
}

void ARAAudioSourceReader::didEnableAudioSourceSamplesAccess (ARAAudioSource* audioSource, bool enable)
{
    // An invalidated reader does not reopen, since it has let go of its source.
    if (enable && isValid())
    {
        const std::unique_lock scopedLock (lock);
        hostReader = std::make_unique<sdk::PlugIn::HostAudioReader> (audioSource->getDocumentController()->host,
                                                                     audioSource->getHostRef());
    }
}

void ARAAudioSourceReader::willDestroyAudioSource (ARAAudioSource*)
{
    invalidate();
}

bool ARAAudioSourceReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples <= 0)
        return true;

    // Zeroing happens before any early return, so each failure path and each part outside the
    // source leaves silence. The buffers are written as floats, matching usesFloatingPointData.
    for (int c = 0; c < numDestChannels; ++c)
        if (destSamples[c] != nullptr)
            std::memset (destSamples[c] + startOffsetInDestBuffer, 0, sizeof (float) * (size_t) numSamples);

    // try_to_lock keeps the reading thread from ever blocking; if the message thread holds the
    // lock exclusively, the read fails and the zeros remain.
    const std::shared_lock readLock (lock, std::try_to_lock);

    if (! readLock.owns_lock() || hostReader == nullptr || ! hostReader->isValid())
        return false;

    // Clamps the request to the source. Example: startSampleInFile -10, numSamples 100,
    // lengthInSamples 50 gives first 0 and end 50; offset is then startOffsetInDestBuffer + 10, so
    // 50 samples land 10 frames into each destination.
    const auto first = std::max ((juce::int64) 0, startSampleInFile);
    const auto end = std::min (startSampleInFile + numSamples, lengthInSamples);

    if (end <= first)
        return true;

    const auto offset = startOffsetInDestBuffer + (int) (first - startSampleInFile);

    for (size_t c = 0; c < channelPointers.size(); ++c)
    {
        // Source channels beyond numDestChannels, or whose destination is null, get a null pointer
        // in the host call.
        auto* dest = (int) c < numDestChannels ? destSamples[c] : nullptr;
        channelPointers[c] = dest != nullptr ? reinterpret_cast<float*> (dest) + offset : nullptr;
    }

    return hostReader->readAudioSamples (first, end - first, channelPointers.data());
}

} // namespace tara
