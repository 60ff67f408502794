#include "CorvanePlaybackRenderer.h"

#include "CorvaneDocumentController.h"
#include "ReadAheadReader.h"
#include "RegionResult.h"

#include <algorithm>
#include <cmath>

namespace corvane
{

namespace
{
constexpr int scratchChannels = 8;
constexpr double readAheadSeconds = 2.0;
constexpr int readAheadBlocks = 4;

// Rates this close count as the same rate.
constexpr double rateToleranceHz = 0.5;

juce::int64 samplePosition (double seconds, double rate) noexcept
{
    return (juce::int64) std::floor (seconds * rate + 0.5);
}

// A reader reads the audio that its source had when the reader was made; once the host gives the
// source audio of another shape, the reader must go.
bool readsShapeOf (const juce::AudioFormatReader& reader, const ara::ARAAudioSource& source) noexcept
{
    return reader.sampleRate == source.getSampleRate() && reader.lengthInSamples == source.getSampleCount()
        && (juce::int64) reader.numChannels == (juce::int64) juce::jmax (0, (int) source.getChannelCount());
}

// The source reader lets go of its source for good once the source's samples change in place.
bool readsCurrentAudioOf (const juce::AudioFormatReader& reader, const ara::ARAAudioSource& source) noexcept
{
    const auto* readAhead = dynamic_cast<const ReadAheadReader*> (&reader);
    const auto* sourceReader = readAhead != nullptr ? &readAhead->sourceReader()
                                                    : dynamic_cast<const ara::ARAAudioSourceReader*> (&reader);

    return readsShapeOf (reader, source) && sourceReader != nullptr && sourceReader->isValid();
}

// Adds the part of a result buffer (sample 0 at playStart) that falls into [from, to) of the block.
void addResultAudio (const juce::AudioBuffer<float>& source, juce::int64 playStart, juce::AudioBuffer<float>& output,
                     juce::int64 blockStart, juce::int64 from, juce::int64 to) noexcept
{
    const auto sourceChannels = source.getNumChannels();
    const auto first = juce::jmax (from, playStart);
    const auto last = juce::jmin (to, playStart + source.getNumSamples());

    if (sourceChannels == 0 || last <= first)
        return;

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        output.addFrom (channel, (int) (first - blockStart), source, juce::jmin (channel, sourceChannels - 1),
                        (int) (first - playStart), (int) (last - first));
}
} // namespace

//==============================================================================
CorvanePlaybackRenderer::SharedReadThread::SharedReadThread()
    : juce::TimeSliceThread ("TANDRIX read-ahead")
{
    startThread (juce::Thread::Priority::normal);
}

CorvanePlaybackRenderer::SharedReadThread::~SharedReadThread()
{
    stopThread (2000);
}

//==============================================================================
CorvanePlaybackRenderer::CorvanePlaybackRenderer (ara_sdk::PlugIn::DocumentController* documentController)
    : ara::ARAPlaybackRenderer (documentController)
{
    controller().playbackRenderers.push_back (this);
}

CorvaneDocumentController& CorvanePlaybackRenderer::controller() const noexcept
{
    return *ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<CorvaneDocumentController> (
        getDocumentController());
}

// The readers go before the share of the read-ahead thread that they are registered with.
CorvanePlaybackRenderer::~CorvanePlaybackRenderer()
{
    auto& renderers = controller().playbackRenderers;
    renderers.erase (std::remove (renderers.begin(), renderers.end(), this), renderers.end());
}

void CorvanePlaybackRenderer::prepareToPlay (double newSampleRate, int newMaximumSamplesPerBlock, int /*numChannels*/,
                                             juce::AudioProcessor::ProcessingPrecision,
                                             AlwaysNonRealtime alwaysNonRealtime)
{
    useBufferedReaders = alwaysNonRealtime == AlwaysNonRealtime::no;
    sampleRate = newSampleRate;
    maximumSamplesPerBlock = newMaximumSamplesPerBlock;

    const auto scratchSamples = juce::jmax (0, maximumSamplesPerBlock);

    if (scratch.getNumChannels() != scratchChannels || scratch.getNumSamples() != scratchSamples)
        scratch.setSize (scratchChannels, scratchSamples);

    readers.clear();

    for (auto* region : getPlaybackRegions())
    {
        auto* source = region->getAudioModification()->getAudioSource();

        if (readers.count (source) == 0)
            readers[source] = makeReader (source);
    }
}

std::unique_ptr<juce::AudioFormatReader> CorvanePlaybackRenderer::makeReader (ara::ARAAudioSource* source)
{
    auto sourceReader = std::make_unique<ara::ARAAudioSourceReader> (source);

    if (! useBufferedReaders)
        return sourceReader;

    // Enough that real-time reads normally find their samples buffered.
    const auto readAheadSamples = juce::jmax (juce::roundToInt (readAheadSeconds * sampleRate),
                                              readAheadBlocks * maximumSamplesPerBlock);

    return std::make_unique<ReadAheadReader> (std::move (sourceReader), *readThread, readAheadSamples);
}

void CorvanePlaybackRenderer::renewReaders()
{
    // The old reader is destroyed here on the message thread, where it unregisters from its source
    // and from the read-ahead thread.
    for (auto& [source, reader] : readers)
        if (! readsCurrentAudioOf (*reader, *source))
            reader = makeReader (source);
}

void CorvanePlaybackRenderer::releaseResources()
{
    readers.clear();
}

//==============================================================================
bool CorvanePlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                            const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    buffer.clear();

    auto& controller = this->controller();

    // The host holds the write side for the whole of an edit: the regions may be half-made.
    const EditLock::ScopedTryRead documentLock (controller.editLock);

    if (! documentLock.isLocked() || ! positionInfo.getIsPlaying())
        return true;

    BlockSpan block;
    block.start = positionInfo.getTimeInSamples().orFallback (0);
    block.end = juce::jmax (block.start, block.start + buffer.getNumSamples());

    // Offline, a block waits for the source audio that it plays.
    const auto reads = realtime == juce::AudioProcessor::Realtime::yes ? SourceReads::withoutWaiting
                                                                      : SourceReads::waitingForSamples;
    bool success = true;

    // Results, BEFORE, mute and solo as last published: this read never fails and never waits,
    // and what it sees stays alive until the block ends.
    const PublishedValue<PlaybackState>::ScopedRead state (controller.playbackState);

    for (auto* region : getPlaybackRegions())
        if (! renderRegion (*state, *region, buffer, block, reads))
            success = false;

    return success;
}

bool CorvanePlaybackRenderer::renderRegion (const PlaybackState& state, const ara::ARAPlaybackRegion& region,
                                            juce::AudioBuffer<float>& output, BlockSpan block, SourceReads reads) noexcept
{
    const auto start = region.getStartInPlaybackTime();
    const auto regionStart = samplePosition (start, sampleRate);
    const auto regionEnd = juce::jmax (regionStart,
                                       samplePosition (juce::jmax (start + region.getDurationInPlaybackTime(), start),
                                                       sampleRate));
    const auto from = juce::jmax (regionStart, block.start);
    const auto to = juce::jmin (regionEnd, block.end);

    if (to <= from)
        return true;

    // Each region answers to its own track, never to the instance's.
    const auto* track = region.getRegionSequence();

    if (state.isSilenced (track))
        return true;

    const auto* result = state.resultFor (&region);

    if (result != nullptr && result->renderedAudio != nullptr
        && std::abs (result->sampleRate - sampleRate) < rateToleranceHz)
    {
        const auto& source = state.isBypassed (track) && result->unalignedAudio != nullptr ? *result->unalignedAudio
                                                                                            : *result->renderedAudio;
        addResultAudio (source, result->playStart, output, block.start, from, to);
        return true;
    }

    return addSourceAudio (region, output, block, regionStart, from, to - from, reads);
}

bool CorvanePlaybackRenderer::addSourceAudio (const ara::ARAPlaybackRegion& region, juce::AudioBuffer<float>& output,
                                              BlockSpan block, juce::int64 regionStart, juce::int64 from,
                                              juce::int64 numSamples, SourceReads reads) noexcept
{
    const auto found = readers.find (region.getAudioModification()->getAudioSource());

    if (found == readers.end())
        return false;

    // The shape of the audio that the reader reads, which its source had when the reader was made.
    auto& reader = *found->second;

    if (std::abs (reader.sampleRate - sampleRate) > rateToleranceHz)
        return false;

    const auto channels = juce::jmin (scratchChannels, (int) reader.numChannels);

    if (channels < 1)
        return true;

    if (auto* readAhead = dynamic_cast<ReadAheadReader*> (&reader))
        readAhead->setWaitsForSamples (reads == SourceReads::waitingForSamples);

    const auto readStart = samplePosition (region.getStartInAudioModificationTime(), reader.sampleRate)
                         + (from - regionStart);

    // A block longer than the prepared maximum is read in scratch-sized pieces.
    for (juce::int64 done = 0; done < numSamples;)
    {
        const auto count = (int) juce::jmin (numSamples - done, (juce::int64) scratch.getNumSamples());

        if (count <= 0 || ! reader.read (scratch.getArrayOfWritePointers(), channels, readStart + done, count))
            return false;

        const auto outputStart = (int) (from - block.start + done);

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            output.addFrom (channel, outputStart, scratch, juce::jmin (channel, channels - 1), 0, count);

        done += count;
    }

    return true;
}

} // namespace corvane
