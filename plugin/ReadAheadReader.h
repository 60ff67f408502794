// A source's audio read ahead of the playhead, in blocks, on the shared read-ahead thread. A
// real-time read copies what is buffered and never waits; an offline read waits for its blocks.
// A block that could not be read (the host's sample access was off) is not kept but read again,
// so one reader serves a source across any number of pauses of its sample access: only new audio
// behind the source needs a new reader.
#pragma once

#include "ARA.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane
{

class ReadAheadReader : public juce::AudioFormatReader,
                        private juce::TimeSliceClient
{
public:
    // Message thread, as the source reader listens to its audio source. Buffers at least
    // samplesToBuffer samples from the last position read on.
    ReadAheadReader (std::unique_ptr<ara::ARAAudioSourceReader> source, juce::TimeSliceThread& thread,
                     int samplesToBuffer);
    ~ReadAheadReader() override;

    // What it reads through: invalid once the source's audio is no longer what it was.
    const ara::ARAAudioSourceReader& sourceReader() const noexcept { return *source; }

    // The reading thread, before it reads. A read that waits returns only once its blocks are
    // buffered, or once the source could not be read twice in a row since it began (the host's
    // sample access is off). One that does not wait fails at once where a block is missing.
    void setWaitsForSamples (bool waits) noexcept { waitsForSamples = waits; }

    // One thread at a time. Zeros where nothing could be read.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    struct Block
    {
        juce::int64 start = 0;
        juce::AudioBuffer<float> audio;
    };

    int useTimeSlice() override;

    // Copies what the blocks hold of [start, start + numSamples) from `done` on; returns how far
    // it got.
    int copyBuffered (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples, int done);
    const Block* blockContaining (juce::int64 position) const noexcept;

    std::unique_ptr<ara::ARAAudioSourceReader> source; // read on the read-ahead thread only
    juce::TimeSliceThread& thread;
    const int numBlocks;

    // Only the read-ahead thread changes the list, and only under the lock, for the time of a
    // swap; readers copy under it.
    std::mutex blocksLock;
    std::vector<std::shared_ptr<const Block>> blocks;

    std::atomic<juce::int64> nextReadPosition { 0 };
    std::atomic<uint32_t> failedReads { 0 };
    juce::WaitableEvent blockReadOrFailed;
    bool waitsForSamples = false;

    JUCE_DECLARE_NON_COPYABLE (ReadAheadReader)
};

} // namespace corvane
