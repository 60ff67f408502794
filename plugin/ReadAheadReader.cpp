#include "ReadAheadReader.h"

#include <algorithm>
#include <cstring>

namespace corvane
{

namespace
{
constexpr int blockSamples = 16384;

// With its blocks full the thread looks again this soon, so a jump of the playhead is read
// within a few blocks of audio; a block that could not be read is tried again as soon.
constexpr int restMs = 20;

// A read that waits for its blocks looks again at least this often.
constexpr int waitSliceMs = 20;

// Reads that fail in a row, counted from the start of a wait, before the wait ends: the first
// may have begun before access came back; the second began after the wait did.
constexpr uint32_t failuresToGiveUp = 2;
} // namespace

ReadAheadReader::ReadAheadReader (std::unique_ptr<ara::ARAAudioSourceReader> sourceToRead, juce::TimeSliceThread& readThread,
                                  int samplesToBuffer)
    : juce::AudioFormatReader (nullptr, sourceToRead->getFormatName()),
      source (std::move (sourceToRead)),
      thread (readThread),
      numBlocks (1 + juce::jmax (0, samplesToBuffer) / blockSamples)
{
    sampleRate = source->sampleRate;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    bitsPerSample = 32;
    usesFloatingPointData = true;

    thread.addTimeSliceClient (this);
}

// Waits for a read under way on the read-ahead thread; the source reader then goes here, on the
// message thread.
ReadAheadReader::~ReadAheadReader()
{
    thread.removeTimeSliceClient (this);
}

const ReadAheadReader::Block* ReadAheadReader::blockContaining (juce::int64 position) const noexcept
{
    for (const auto& block : blocks)
        if (block->start <= position && position < block->start + blockSamples)
            return block.get();

    return nullptr;
}

int ReadAheadReader::useTimeSlice()
{
    // The blocks from the one read last on, then the block before it, so that a span played again
    // and again (a loop, a host that plays the same blocks twice) finds its start buffered.
    const auto current = juce::jmax ((juce::int64) 0, nextReadPosition.load()) / blockSamples * blockSamples;
    const auto first = juce::jmax ((juce::int64) 0, current - blockSamples);
    const auto end = juce::jmin (lengthInSamples, current + (juce::int64) numBlocks * blockSamples);
    const auto inWindow = [first, end] (const Block& block) { return block.start >= first && block.start < end; };

    // Only this thread changes the list, so it looks at it without the lock.
    auto missing = (juce::int64) -1;

    for (auto start = current; start < end && missing < 0; start += blockSamples)
        if (blockContaining (start) == nullptr)
            missing = start;

    if (missing < 0 && first < current && blockContaining (first) == nullptr)
        missing = first;

    const bool anyOutside = std::any_of (blocks.begin(), blocks.end(), [&] (const auto& block) { return ! inWindow (*block); });

    if (missing < 0 && ! anyOutside)
        return restMs;

    std::shared_ptr<Block> fresh;
    bool failed = false;

    if (missing >= 0)
    {
        fresh = std::make_shared<Block>();
        fresh->start = missing;
        fresh->audio.setSize ((int) numChannels, blockSamples);

        if (! source->read (fresh->audio.getArrayOfWritePointers(), (int) numChannels, missing, blockSamples))
        {
            fresh.reset();
            failed = true;
        }
    }

    std::vector<std::shared_ptr<const Block>> next;
    next.reserve ((size_t) numBlocks + 1);

    for (const auto& block : blocks)
        if (inWindow (*block))
            next.push_back (block);

    if (fresh != nullptr)
        next.push_back (std::move (fresh));

    {
        const std::lock_guard lock (blocksLock);
        blocks.swap (next);
    }

    // The blocks that left the window are freed here, outside the lock.
    next.clear();

    if (failed)
        failedReads.fetch_add (1);

    blockReadOrFailed.signal();
    return failed ? restMs : 1;
}

int ReadAheadReader::copyBuffered (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples, int done)
{
    const std::lock_guard lock (blocksLock);

    while (done < numSamples)
    {
        const auto position = startSampleInFile + done;
        const auto* block = blockContaining (position);

        if (block == nullptr)
            break;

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
            break;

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
