#include "ReadAheadReader.h"

#include <algorithm>
#include <cstring>

namespace corvane
{

namespace
{
constexpr int blockSamples = 16384;

// With its blocks full the thread looks again this soon: a place marked anew (a locate, a region
// just ahead) is read within about this long, and a block that could not be read is tried again.
constexpr int restMs = 5;

// A read that waits for its blocks looks again at least this often.
constexpr int waitSliceMs = 20;

// Reads that fail in a row, counted from the start of a wait, before the wait ends: the first
// may have begun before access came back; the second began after the wait did.
constexpr uint32_t failuresToGiveUp = 2;

juce::int64 startOfBlockAt (juce::int64 position) noexcept
{
    return juce::jmax ((juce::int64) 0, position) / blockSamples * blockSamples;
}
} // namespace

ReadAheadReader::ReadAheadReader (std::unique_ptr<juce::AudioFormatReader> sourceToRead, juce::TimeSliceThread& readThread,
                                  Reach reach, const std::atomic<juce::int64>& playedSamplesSoFar)
    : juce::AudioFormatReader (nullptr, sourceToRead->getFormatName()),
      source (std::move (sourceToRead)),
      thread (readThread),
      reachOfReads (reach),
      windowBlocks (1 + juce::jmax (0, reach.samplesAhead) / blockSamples),
      historyBlocks ((int) (2 + juce::jmax ((juce::int64) 0, reach.playedSamplesKept) / blockSamples)),
      playedSamples (playedSamplesSoFar),
      marks (std::make_unique<std::atomic<juce::int64>[]> ((size_t) juce::jmax (0, reach.numMarks)))
{
    sampleRate = source->sampleRate;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    bitsPerSample = 32;
    usesFloatingPointData = true;

    for (int i = 0; i < reach.numMarks; ++i)
        marks[(size_t) i] = nowhere;

    places.reserve ((size_t) juce::jmax (0, reach.numMarks) + 2);
    thread.addTimeSliceClient (this);
}

// Waits for a read under way on the read-ahead thread; the source reader then goes here, on the
// message thread.
ReadAheadReader::~ReadAheadReader()
{
    thread.removeTimeSliceClient (this);
}

void ReadAheadReader::expectReadAt (int mark, juce::int64 samplePosition) noexcept
{
    if (juce::isPositiveAndBelow (mark, reachOfReads.numMarks))
        marks[(size_t) mark].store (juce::jmax ((juce::int64) 0, samplePosition), std::memory_order_relaxed);
}

void ReadAheadReader::expectNoRead (int mark) noexcept
{
    if (juce::isPositiveAndBelow (mark, reachOfReads.numMarks))
        marks[(size_t) mark].store (nowhere, std::memory_order_relaxed);
}

juce::int64 ReadAheadReader::numBufferedSamples()
{
    const std::lock_guard lock (blocksLock);
    return (juce::int64) blocks.size() * blockSamples;
}

juce::int64 ReadAheadReader::maximumBufferedSamples() const noexcept
{
    const auto numPlaces = juce::jmax (0, reachOfReads.numMarks) + 2;
    const auto historyShares = juce::jmax (1, reachOfReads.numMarks);
    return (juce::int64) blockSamples * ((juce::int64) numPlaces * windowBlocks + (juce::int64) historyShares * historyBlocks);
}

const ReadAheadReader::Block* ReadAheadReader::blockContaining (juce::int64 position) const noexcept
{
    const auto after = std::upper_bound (blocks.begin(), blocks.end(), position,
                                         [] (juce::int64 p, const auto& block) { return p < block->start; });

    if (after == blocks.begin())
        return nullptr;

    const auto& block = *std::prev (after);
    return position < block->start + blockSamples ? block.get() : nullptr;
}

//==============================================================================
void ReadAheadReader::collectPlaces()
{
    places.clear();
    places.push_back (startOfBlockAt (nextReadPosition.load()));

    if (const auto missed = lastMissedPosition.load(); missed != nowhere)
        places.push_back (startOfBlockAt (missed));

    for (int i = 0; i < reachOfReads.numMarks; ++i)
        if (const auto mark = marks[(size_t) i].load (std::memory_order_relaxed); mark != nowhere)
            places.push_back (startOfBlockAt (mark));

    std::sort (places.begin(), places.end());
    places.erase (std::unique (places.begin(), places.end()), places.end());
}

// Nearest first across the places: each place's own block before the second block of any, so
// that a region about to start is not kept waiting behind the far end of another's window.
ReadAheadReader::MissingBlock ReadAheadReader::mostUrgentMissingBlock() const noexcept
{
    for (int distance = 0; distance < windowBlocks; ++distance)
        for (const auto place : places)
            if (const auto start = place + (juce::int64) distance * blockSamples;
                start < lengthInSamples && blockContaining (start) == nullptr)
                return { start, distance };

    return {};
}

bool ReadAheadReader::isInWindow (const Block& block) const noexcept
{
    return std::any_of (places.begin(), places.end(), [&] (juce::int64 place)
    {
        return block.start >= place && block.start < place + (juce::int64) windowBlocks * blockSamples;
    });
}

bool ReadAheadReader::wasReadRecently (const Block& block, juce::int64 playedNow) const noexcept
{
    const auto lastRead = block.lastReadAt.load (std::memory_order_relaxed);
    return lastRead != neverRead && lastRead >= playedNow - reachOfReads.playedSamplesKept;
}

// The bound holds even for a host that jumps about within the time kept: beyond it, the blocks
// read longest ago go first.
size_t ReadAheadReader::historyLimit() const noexcept
{
    return (size_t) juce::jmax (1, reachOfReads.numMarks) * (size_t) historyBlocks;
}

bool ReadAheadReader::anyBlockToLetGo (juce::int64 playedNow) const noexcept
{
    size_t history = 0;

    for (const auto& block : blocks)
    {
        if (isInWindow (*block))
            continue;

        if (! wasReadRecently (*block, playedNow))
            return true;

        ++history;
    }

    return history > historyLimit();
}

std::vector<std::shared_ptr<const ReadAheadReader::Block>> ReadAheadReader::blocksToKeep (juce::int64 playedNow) const
{
    std::vector<std::shared_ptr<const Block>> kept, history;

    for (const auto& block : blocks)
    {
        if (isInWindow (*block))
            kept.push_back (block);
        else if (wasReadRecently (*block, playedNow))
            history.push_back (block);
    }

    if (const auto limit = historyLimit(); history.size() > limit)
    {
        std::nth_element (history.begin(), history.begin() + (std::ptrdiff_t) limit, history.end(),
                          [] (const auto& a, const auto& b) { return a->lastReadAt.load() > b->lastReadAt.load(); });
        history.resize (limit);
    }

    kept.insert (kept.end(), history.begin(), history.end());
    std::sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a->start < b->start; });
    return kept;
}

int ReadAheadReader::useTimeSlice()
{
    // Only this thread changes the list, so it looks at it without the lock.
    collectPlaces();
    const auto missing = mostUrgentMissingBlock();

    if (missing.start == nowhere && ! anyBlockToLetGo (playedSamples.load()))
        return restMs;

    const auto read = readAndKeep (missing.start);

    // A place's own block was missing (a start, a jump): the block after it may be played within
    // a few blocks of audio, so it is read now rather than a turn later, when a busy machine may
    // let this thread run again too late.
    if (read && missing.distance == 0)
        if (const auto following = mostUrgentMissingBlock(); following.start != nowhere && following.distance <= 1)
            readAndKeep (following.start);

    blockReadOrFailed.signal();
    return read ? 1 : restMs;
}

bool ReadAheadReader::readAndKeep (juce::int64 blockStart)
{
    auto next = blocksToKeep (playedSamples.load());
    bool failed = false;

    if (blockStart != nowhere)
    {
        auto fresh = std::make_shared<Block>();
        fresh->start = blockStart;
        fresh->audio.setSize ((int) numChannels, blockSamples);

        if (source->read (fresh->audio.getArrayOfWritePointers(), (int) numChannels, blockStart, blockSamples))
            next.insert (std::upper_bound (next.begin(), next.end(), blockStart,
                                           [] (juce::int64 p, const auto& block) { return p < block->start; }),
                         std::move (fresh));
        else
            failed = true;
    }

    {
        const std::lock_guard lock (blocksLock);
        blocks.swap (next);
    }

    // The blocks that were let go are freed here, outside the lock.
    next.clear();

    if (failed)
        failedReads.fetch_add (1);

    return ! failed;
}

//==============================================================================
int ReadAheadReader::copyBuffered (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples, int done)
{
    const auto playedNow = playedSamples.load (std::memory_order_relaxed);
    const std::lock_guard lock (blocksLock);

    while (done < numSamples)
    {
        const auto position = startSampleInFile + done;
        const auto* block = blockContaining (position);

        if (block == nullptr)
            break;

        block->lastReadAt.store (playedNow, std::memory_order_relaxed);

        const auto offset = (int) (position - block->start);
        const auto count = juce::jmin (numSamples - done, blockSamples - offset);

        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destSamples[c] == nullptr)
                continue;

            auto* dest = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + done;

            if (c < (int) numChannels)
                std::memcpy (dest, block->audio.getReadPointer (c, offset), sizeof (float) * (size_t) count);
            else
                std::memset (dest, 0, sizeof (float) * (size_t) count);
        }

        done += count;
    }

    return done;
}

bool ReadAheadReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    // Samples past the end read as zeros and need no block.
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    nextReadPosition = startSampleInFile;
    const auto failedBefore = failedReads.load();
    int done = 0;

    for (;;)
    {
        done = copyBuffered (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, done);

        if (done == numSamples)
            return true;

        if (! waitsForSamples || failedReads.load() - failedBefore >= failuresToGiveUp)
        {
            // Read ahead from here even if the reads move on before the read-ahead thread looks.
            lastMissedPosition = startSampleInFile + done;
            break;
        }

        thread.moveToFrontOfQueue (this);
        blockReadOrFailed.wait (waitSliceMs);
    }

    for (int c = 0; c < numDestChannels; ++c)
        if (destSamples[c] != nullptr)
            std::memset (reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + done, 0,
                         sizeof (float) * (size_t) (numSamples - done));

    return false;
}

} // namespace corvane
