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

// Audio read within this much play stays buffered: a loop of up to 30 s finds its start again.
constexpr double keptSeconds = 32.0;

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
    const auto* sourceReader = dynamic_cast<const ara::ARAAudioSourceReader*> (readAhead != nullptr ? &readAhead->sourceReader()
                                                                                                      : &reader);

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
    readAheadMarks.clear();

    // Enough that real-time reads normally find their samples buffered.
    readAheadSamples = juce::jmax (juce::roundToInt (readAheadSeconds * sampleRate), readAheadBlocks * maximumSamplesPerBlock);

    // Each region announces its next read through a mark of its own in its source's reader.
    std::map<ara::ARAAudioSource*, int> regionsOfSource;

    for (auto* region : getPlaybackRegions())
    {
        auto* source = region->getAudioModification()->getAudioSource();
        readAheadMarks[region] = { source, regionsOfSource[source]++ };
    }

    for (const auto& [source, numRegions] : regionsOfSource)
        readers[source] = makeReader (source, numRegions);
}

std::unique_ptr<juce::AudioFormatReader> CorvanePlaybackRenderer::makeReader (ara::ARAAudioSource* source, int numMarks)
{
    auto sourceReader = std::make_unique<ara::ARAAudioSourceReader> (source);

    if (! useBufferedReaders)
        return sourceReader;

    ReadAheadReader::Reach reach;
    reach.samplesAhead = readAheadSamples;
    reach.playedSamplesKept = (juce::int64) std::ceil (keptSeconds * sampleRate);
    reach.numMarks = numMarks;

    return std::make_unique<ReadAheadReader> (std::move (sourceReader), *readThread, reach, playedSamples);
}

void CorvanePlaybackRenderer::renewReaders()
{
    // The old reader is destroyed here on the message thread, where it unregisters from its source
    // and from the read-ahead thread.
    for (auto& [source, reader] : readers)
    {
        if (! readsCurrentAudioOf (*reader, *source))
        {
            const auto* readAhead = dynamic_cast<const ReadAheadReader*> (reader.get());
            reader = makeReader (source, readAhead != nullptr ? readAhead->reach().numMarks : 0);
        }
    }
}

void CorvanePlaybackRenderer::releaseResources()
{
    readers.clear();
    readAheadMarks.clear();
}

//==============================================================================
bool CorvanePlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                                            const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    buffer.clear();

    auto& controller = this->controller();

    // The host holds the write side for the whole of an edit: the regions may be half-made.
    const EditLock::ScopedTryRead documentLock (controller.editLock);
    const auto playing = positionInfo.getIsPlaying();
    const auto time = positionInfo.getTimeInSamples();

    if (! documentLock.isLocked() || (! playing && ! time.hasValue()))
        return true;

    BlockSpan block;
    block.start = time.orFallback (0);
    block.end = juce::jmax (block.start, block.start + buffer.getNumSamples());

    // Results, BEFORE, mute and solo as last published: this read never fails and never waits,
    // and what it sees stays alive until the block ends.
    const PublishedValue<PlaybackState>::ScopedRead state (controller.playbackState);

    // Played or standing, the playhead says where the regions read next.
    for (auto* region : getPlaybackRegions())
        markNextRead (*state, *region, block.start);

    if (! playing)
        return true;

    playedSamples.fetch_add (block.end - block.start, std::memory_order_relaxed);

    // Offline, a block waits for the source audio that it plays.
    const auto reads = realtime == juce::AudioProcessor::Realtime::yes ? SourceReads::withoutWaiting
                                                                      : SourceReads::waitingForSamples;
    bool success = true;

    for (auto* region : getPlaybackRegions())
        if (! renderRegion (*state, *region, buffer, block, reads))
            success = false;

    return success;
}

CorvanePlaybackRenderer::BlockSpan CorvanePlaybackRenderer::spanOf (const ara::ARAPlaybackRegion& region) const noexcept
{
    const auto start = region.getStartInPlaybackTime();
    const auto regionStart = samplePosition (start, sampleRate);
    const auto regionEnd = juce::jmax (regionStart,
                                       samplePosition (juce::jmax (start + region.getDurationInPlaybackTime(), start),
                                                       sampleRate));
    return { regionStart, regionEnd };
}

// The aligned rendering that the region plays in place of its source audio, if any.
const RegionResult* CorvanePlaybackRenderer::playableResult (const PlaybackState& state,
                                                             const ara::ARAPlaybackRegion& region) const noexcept
{
    const auto* result = state.resultFor (&region);

    if (result != nullptr && result->renderedAudio != nullptr && std::abs (result->sampleRate - sampleRate) < rateToleranceHz)
        return result;

    return nullptr;
}

// A region that will read its source soon: where the playhead is in it, or its start when it
// begins within the read-ahead length. Muted regions are read ahead too, so that one unmuted
// while playing is heard at once.
void CorvanePlaybackRenderer::markNextRead (const PlaybackState& state, const ara::ARAPlaybackRegion& region,
                                            juce::int64 playhead) noexcept
{
    const auto found = readAheadMarks.find (&region);
    auto* source = region.getAudioModification()->getAudioSource();

    if (found == readAheadMarks.end() || found->second.source != source)
        return;

    const auto reader = readers.find (source);
    auto* readAhead = reader != readers.end() ? dynamic_cast<ReadAheadReader*> (reader->second.get()) : nullptr;

    if (readAhead == nullptr)
        return;

    const auto span = spanOf (region);
    const auto readsSource = playableResult (state, region) == nullptr
                          && std::abs (readAhead->sampleRate - sampleRate) <= rateToleranceHz;
    const auto near = playhead < span.end && span.start - playhead <= (juce::int64) readAheadSamples;

    if (! readsSource || ! near)
    {
        readAhead->expectNoRead (found->second.mark);
        return;
    }

    const auto next = samplePosition (region.getStartInAudioModificationTime(), readAhead->sampleRate)
                    + juce::jmax ((juce::int64) 0, playhead - span.start);
    readAhead->expectReadAt (found->second.mark, next);
}

bool CorvanePlaybackRenderer::renderRegion (const PlaybackState& state, const ara::ARAPlaybackRegion& region,
                                            juce::AudioBuffer<float>& output, BlockSpan block, SourceReads reads) noexcept
{
    const auto span = spanOf (region);
    const auto regionStart = span.start;
    const auto from = juce::jmax (span.start, block.start);
    const auto to = juce::jmin (span.end, block.end);

    if (to <= from)
        return true;

    // Each region answers to its own track, never to the instance's.
    const auto* track = region.getRegionSequence();

    if (state.isSilenced (track))
        return true;

    if (const auto* result = playableResult (state, region))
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
